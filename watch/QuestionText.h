#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace watch {

// How a notification server reads a body: as it stands, or as markup, where "&", "<" and
// ">" must come escaped.
enum class TBodyMarkup { Literal, Escaped };

// A notification body holds at most this many characters of the question, then "…".
inline constexpr std::size_t QuestionBodyLength = 250;

// The question text as a reader of the site reads it, in UTF-8: the windows-1251 bytes as
// characters, tags dropped (those that break a line become a space), character references
// decoded, every run of white space one space, nothing before or after, and only the
// bytes before a zero byte, as the window shows them. A text of more than maxLength
// characters keeps its first maxLength (less a space they end in), then "…".
std::string QuestionPlainText(std::string_view text, TBodyMarkup markup, std::size_t maxLength = QuestionBodyLength);

} // namespace watch
