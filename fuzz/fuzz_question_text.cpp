// Checks what a notification server is promised of a question's plain text, whatever the
// page holds: valid UTF-8, no control characters, no run of spaces or space at either end,
// at most the body's length, and in the escaped form no markup but the five escapes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "watch/QuestionText.h"

namespace {

// The number of characters, or nothing when the bytes are not UTF-8 or hold a control.
std::size_t CountCharacters(std::string_view text)
{
    std::size_t count = 0;
    for (std::size_t at = 0; at < text.size(); ++count) {
        const auto lead = static_cast<unsigned char>(text[at]);
        const std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
        if (length == 0 || at + length > text.size())
            std::abort();
        char32_t character = length == 1 ? lead : lead & (0x3F >> (length - 1));
        for (std::size_t i = 1; i < length; ++i) {
            const auto next = static_cast<unsigned char>(text[at + i]);
            if ((next & 0xC0) != 0x80)
                std::abort();
            character = (character << 6) | (next & 0x3F);
        }
        if (character < 0x20 || (character >= 0x7F && character <= 0x9F) || character > 0x10FFFF
            || (character >= 0xD800 && character <= 0xDFFF))
            std::abort();
        at += length;
    }
    return count;
}

void CheckSpaces(std::string_view text)
{
    if (!text.empty() && (text.front() == ' ' || text.back() == ' '))
        std::abort();
    if (text.find("  ") != std::string_view::npos)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view page(reinterpret_cast<const char*>(data), size);
    const std::string literal = watch::QuestionPlainText(page, watch::TBodyMarkup::Literal);
    const std::string escaped = watch::QuestionPlainText(page, watch::TBodyMarkup::Escaped);
    CheckSpaces(literal);
    CheckSpaces(escaped);
    if (CountCharacters(literal) > watch::QuestionBodyLength + 1)
        std::abort();
    CountCharacters(escaped);
    // Any cut, the tooltip's and the screen reader's among them, holds to its length.
    const std::size_t cut = size % 4096;
    if (CountCharacters(watch::QuestionPlainText(page, watch::TBodyMarkup::Literal, cut)) > cut + 1)
        std::abort();
    if (escaped.find_first_of("<>\"'") != std::string::npos)
        std::abort();
    for (std::size_t at = escaped.find('&'); at != std::string::npos; at = escaped.find('&', at + 1)) {
        const std::string_view rest = std::string_view(escaped).substr(at);
        if (!rest.starts_with("&amp;") && !rest.starts_with("&lt;") && !rest.starts_with("&gt;")
            && !rest.starts_with("&quot;") && !rest.starts_with("&apos;"))
            std::abort();
    }
    return 0;
}
