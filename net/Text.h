#pragma once

#include <algorithm>
#include <string>
#include <string_view>

// Byte-text helpers shared by the parsers of net/. Letter case is ASCII only: header names,
// host names and attribute names are never anything else.
namespace net::detail {

inline char Lower(char letter)
{
    return (letter >= 'A' && letter <= 'Z') ? static_cast<char>(letter - 'A' + 'a') : letter;
}

inline std::string LowerCase(std::string_view text)
{
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(), Lower);
    return lower;
}

inline bool EqualsIgnoringCase(std::string_view left, std::string_view right)
{
    return left.size() == right.size()
        && std::equal(left.begin(), left.end(), right.begin(), [](char a, char b) { return Lower(a) == Lower(b); });
}

inline bool IsSpace(char letter)
{
    return letter == ' ' || letter == '\t';
}
inline bool IsDigit(char letter)
{
    return letter >= '0' && letter <= '9';
}

inline std::string_view Trim(std::string_view text)
{
    while (!text.empty() && IsSpace(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && IsSpace(text.back()))
        text.remove_suffix(1);
    return text;
}

} // namespace net::detail
