/*
 * Converts UTF-8 to single bytes one character at a time: ToCp1251 decodes each sequence to a code
 * point and Encode maps that to one byte.
 */
#include "tools/Cp1251.h"

#include <cstdint>

namespace demo {

namespace {

struct TMapping {
    std::uint32_t CodePoint;
    char Byte;
};

// The punctuation and extra letters of the code page that the demo text uses.
constexpr TMapping Extras[] = {
    {0x00A0, '\xA0'},
    {0x00AB, '\xAB'},
    {0x00BB, '\xBB'},
    {0x0401, '\xA8'},
    {0x0451, '\xB8'},
    {0x2013, '\x96'},
    {0x2014, '\x97'},
    {0x2018, '\x91'},
    {0x2019, '\x92'},
    {0x201C, '\x93'},
    {0x201D, '\x94'},
    {0x201E, '\x84'},
    {0x2026, '\x85'},
    {0x2116, '\xB9'},
    {0x00B7, '\xB7'},
};

// Below 0x80 the byte is the code point; in the run from 0x0410 it is 0xC0 plus the distance, so
// 0x0415 gives 0xC5; the table is searched last.
char Encode(std::uint32_t codePoint)
{
    if (codePoint < 0x80)
        return static_cast<char>(codePoint);
    if (codePoint >= 0x0410 && codePoint <= 0x044F)
        return static_cast<char>(0xC0 + (codePoint - 0x0410));
    for (const TMapping& mapping : Extras)
        if (mapping.CodePoint == codePoint)
            return mapping.Byte;
    return '?';
}

} // namespace

std::string ToCp1251(std::string_view utf8)
{
    std::string encoded;
    encoded.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size();) {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        // A lead byte of 0x80 to 0xBF, or a sequence cut off by the end of the input, gives one
        // '?' and moves on by a single byte.
        int length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
        if (length == 0 || i + static_cast<std::size_t>(length) > utf8.size()) {
            encoded += '?';
            ++i;
            continue;
        }
        // E.g. 0xD0 0x95: 0xD0 & 0x1F is 0x10, shifted left by 6 and joined with 0x95 & 0x3F =
        // 0x15 gives 0x415.
        std::uint32_t codePoint = length == 1 ? lead : lead & (0x7F >> length);
        for (int k = 1; k < length; ++k)
            codePoint = (codePoint << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        encoded += Encode(codePoint);
        i += static_cast<std::size_t>(length);
    }
    return encoded;
}

} // namespace demo
