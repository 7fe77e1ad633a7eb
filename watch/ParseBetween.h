#pragma once

#include <string>
#include <string_view>

namespace watch {

// The text between the first occurrence of startMarker in source and the first occurrence
// of endMarker after it; empty when either is missing or any argument is empty.
std::string ParseBetween(std::string_view startMarker, std::string_view source, std::string_view endMarker);

namespace detail {
// The position of the leftmost exact occurrence of marker in text; npos when there is none
// or the marker is empty.
std::size_t FindFirst(std::string_view text, std::string_view marker);
} // namespace detail

} // namespace watch
