// Checks windows-1251 encoding of any bytes as UTF-8: never longer than its input, no ASCII
// byte lost or made up (a broken sequence never swallows the byte after it), and what it
// gives comes back the same through UTF-8.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "codepage/Cp1251.h"

namespace {

std::string AsciiBesidesQuestionMarks(std::string_view text)
{
    std::string ascii;
    for (const char byte : text)
        if (static_cast<unsigned char>(byte) < 0x80 && byte != '?')
            ascii += byte;
    return ascii;
}

std::string Utf8Of(std::string_view cp1251)
{
    std::string utf8;
    for (const char byte : cp1251) {
        const char16_t character = codepage::FromCp1251(static_cast<unsigned char>(byte));
        if (character < 0x80) {
            utf8 += static_cast<char>(character);
        } else if (character < 0x800) {
            utf8 += static_cast<char>(0xC0 | (character >> 6));
            utf8 += static_cast<char>(0x80 | (character & 0x3F));
        } else {
            utf8 += static_cast<char>(0xE0 | (character >> 12));
            utf8 += static_cast<char>(0x80 | ((character >> 6) & 0x3F));
            utf8 += static_cast<char>(0x80 | (character & 0x3F));
        }
    }
    return utf8;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::string encoded = codepage::ToCp1251(input);
    if (encoded.size() > input.size())
        std::abort();
    if (AsciiBesidesQuestionMarks(encoded) != AsciiBesidesQuestionMarks(input))
        std::abort();
    if (codepage::ToCp1251(Utf8Of(encoded)) != encoded)
        std::abort();
    return 0;
}
