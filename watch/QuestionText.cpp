#include "watch/QuestionText.h"

#include <algorithm>
#include <array>
#include <optional>

namespace watch {

namespace {

// Bytes 0x80 to 0xBF of windows-1251; 0xC0 to 0xFF are А to я in alphabetical order. 0x98
// is unassigned and stays the C1 control of the same number, which the text then drops.
constexpr std::array<char16_t, 64> Cp1251Symbols{
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021, //
    0x20AC, 0x2030, 0x0409, 0x2039, 0x040A, 0x040C, 0x040B, 0x040F, //
    0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, //
    0x0098, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F, //
    0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7, //
    0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407, //
    0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7, //
    0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457, //
};

char32_t FromCp1251(unsigned char byte)
{
    if (byte < 0x80)
        return byte;
    if (byte >= 0xC0)
        return U'\u0410' + (byte - 0xC0);
    return Cp1251Symbols[byte - 0x80];
}

struct TNamedReference {
    std::string_view Name;
    char32_t Character;
};

// The references a question on the site carries in practice; any other stays as it stands.
constexpr TNamedReference NamedReferences[] = {
    {"amp", U'&'},
    {"lt", U'<'},
    {"gt", U'>'},
    {"quot", U'"'},
    {"apos", U'\''},
    {"nbsp", U'\u00A0'},
    {"shy", U'\u00AD'},
    {"laquo", U'\u00AB'},
    {"raquo", U'\u00BB'},
    {"lsquo", U'\u2018'},
    {"rsquo", U'\u2019'},
    {"sbquo", U'\u201A'},
    {"ldquo", U'\u201C'},
    {"rdquo", U'\u201D'},
    {"bdquo", U'\u201E'},
    {"ndash", U'\u2013'},
    {"mdash", U'\u2014'},
    {"hellip", U'\u2026'},
    {"bull", U'\u2022'},
    {"middot", U'\u00B7'},
    {"copy", U'\u00A9'},
    {"reg", U'\u00AE'},
    {"trade", U'\u2122'},
    {"deg", U'\u00B0'},
    {"plusmn", U'\u00B1'},
    {"times", U'\u00D7'},
    {"divide", U'\u00F7'},
    {"sect", U'\u00A7'},
    {"para", U'\u00B6'},
    {"euro", U'\u20AC'},
};

// Tags after which a reader sees a new line or block.
constexpr std::string_view BreakingTags[] = {"br", "p", "div", "li", "ul", "ol", "tr", "td", "th", "table", "h1", "h2",
    "h3", "h4", "h5", "h6", "blockquote", "pre", "hr", "dd", "dt"};

bool IsAsciiLetter(char byte)
{
    return (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z');
}

bool IsAsciiDigit(char byte)
{
    return byte >= '0' && byte <= '9';
}

int HexValue(char byte)
{
    if (IsAsciiDigit(byte))
        return byte - '0';
    if (byte >= 'a' && byte <= 'f')
        return byte - 'a' + 10;
    if (byte >= 'A' && byte <= 'F')
        return byte - 'A' + 10;
    return -1;
}

bool IsWhiteSpace(char32_t character)
{
    return character == U' ' || (character >= U'\t' && character <= U'\r');
}

bool IsControl(char32_t character)
{
    return character < 0x20 || (character >= 0x7F && character <= 0x9F);
}

struct TDecoded {
    char32_t Character;
    std::size_t Length;
};

// A reference starting at text[at] == '&': "&name;", "&#digits" or "&#xhex", the last two
// with an optional ";". A number that names no character gives U+FFFD, as a browser shows it.
std::optional<TDecoded> DecodeReference(std::string_view text, std::size_t at)
{
    std::size_t position = at + 1;
    if (position < text.size() && text[position] == '#') {
        ++position;
        const bool hex = position < text.size() && (text[position] == 'x' || text[position] == 'X');
        position += hex ? 1 : 0;
        const std::size_t digitsStart = position;
        char32_t value = 0;
        for (; position < text.size(); ++position) {
            const int digit
                = hex ? HexValue(text[position]) : (IsAsciiDigit(text[position]) ? text[position] - '0' : -1);
            if (digit < 0)
                break;
            value = std::min<char32_t>(value * (hex ? 16 : 10) + static_cast<char32_t>(digit), 0x110000);
        }
        if (position == digitsStart)
            return std::nullopt;
        if (position < text.size() && text[position] == ';')
            ++position;
        if (value == 0 || value >= 0x110000 || (value >= 0xD800 && value <= 0xDFFF))
            value = U'\uFFFD';
        return TDecoded{value, position - at};
    }
    while (
        position < text.size() && position - at <= 8 && (IsAsciiLetter(text[position]) || IsAsciiDigit(text[position])))
        ++position;
    if (position >= text.size() || text[position] != ';')
        return std::nullopt;
    const std::string_view name = text.substr(at + 1, position - at - 1);
    for (const TNamedReference& reference : NamedReferences)
        if (reference.Name == name)
            return TDecoded{reference.Character, position + 1 - at};
    return std::nullopt;
}

// A tag starting at text[at] == '<': its length, and whether a reader sees a break there.
// A "<" that starts no tag is nothing of the kind.
std::optional<std::pair<std::size_t, bool>> ReadTag(std::string_view text, std::size_t at)
{
    const std::size_t next = at + 1;
    if (next >= text.size())
        return std::nullopt;
    if (text.substr(at).starts_with("<!--")) {
        const std::size_t end = text.find("-->", at + 4);
        return std::pair{end == std::string_view::npos ? text.size() - at : end + 3 - at, false};
    }
    const char first = text[next];
    if (!IsAsciiLetter(first) && first != '/' && first != '!' && first != '?')
        return std::nullopt;
    const std::size_t end = text.find('>', next);
    const std::size_t length = end == std::string_view::npos ? text.size() - at : end + 1 - at;
    std::size_t nameStart = first == '/' ? next + 1 : next;
    std::size_t nameEnd = nameStart;
    while (nameEnd < at + length && (IsAsciiLetter(text[nameEnd]) || IsAsciiDigit(text[nameEnd])))
        ++nameEnd;
    std::string name(text.substr(nameStart, nameEnd - nameStart));
    std::transform(name.begin(), name.end(), name.begin(),
        [](char byte) { return byte >= 'A' && byte <= 'Z' ? static_cast<char>(byte - 'A' + 'a') : byte; });
    const bool breaking = std::find(std::begin(BreakingTags), std::end(BreakingTags), name) != std::end(BreakingTags);
    return std::pair{length, breaking};
}

void AppendUtf8(std::string& out, char32_t character)
{
    if (character < 0x80) {
        out += static_cast<char>(character);
    } else if (character < 0x800) {
        out += static_cast<char>(0xC0 | (character >> 6));
        out += static_cast<char>(0x80 | (character & 0x3F));
    } else if (character < 0x10000) {
        out += static_cast<char>(0xE0 | (character >> 12));
        out += static_cast<char>(0x80 | ((character >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (character & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (character >> 18));
        out += static_cast<char>(0x80 | ((character >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((character >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (character & 0x3F));
    }
}

void AppendEscaped(std::string& out, char32_t character, TBodyMarkup markup)
{
    if (markup == TBodyMarkup::Escaped) {
        switch (character) {
        case U'&':
            out += "&amp;";
            return;
        case U'<':
            out += "&lt;";
            return;
        case U'>':
            out += "&gt;";
            return;
        case U'"':
            out += "&quot;";
            return;
        case U'\'':
            out += "&apos;";
            return;
        default:
            break;
        }
    }
    AppendUtf8(out, character);
}

// Collects the characters a reader sees, one space for each run of white space.
class TReadText {
public:
    void Put(char32_t character)
    {
        if (IsWhiteSpace(character)) {
            m_spacePending = !m_characters.empty();
            return;
        }
        if (IsControl(character))
            return;
        if (m_spacePending)
            m_characters.push_back(U' ');
        m_spacePending = false;
        m_characters.push_back(character);
    }
    void Break() { Put(U' '); }
    std::size_t Size() const { return m_characters.size(); }
    std::u32string& Characters() { return m_characters; }

private:
    std::u32string m_characters;
    bool m_spacePending = false;
};

} // namespace

std::string QuestionPlainText(std::string_view text, TBodyMarkup markup, std::size_t maxLength)
{
    text = text.substr(0, text.find('\0'));
    TReadText read;
    // One character past the limit is enough to know that the text is cut.
    for (std::size_t at = 0; at < text.size() && read.Size() <= maxLength;) {
        if (text[at] == '<') {
            if (const auto tag = ReadTag(text, at)) {
                if (tag->second)
                    read.Break();
                at += tag->first;
                continue;
            }
        } else if (text[at] == '&') {
            if (const auto reference = DecodeReference(text, at)) {
                read.Put(reference->Character);
                at += reference->Length;
                continue;
            }
        }
        read.Put(FromCp1251(static_cast<unsigned char>(text[at])));
        ++at;
    }

    std::u32string& characters = read.Characters();
    const bool cut = characters.size() > maxLength;
    if (cut) {
        characters.resize(maxLength);
        while (!characters.empty() && characters.back() == U' ')
            characters.pop_back();
        characters.push_back(U'\u2026');
    }
    std::string body;
    body.reserve(characters.size() * 2);
    for (const char32_t character : characters)
        AppendEscaped(body, character, markup);
    return body;
}

} // namespace watch
