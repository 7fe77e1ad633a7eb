#include "watch/ParseBetween.h"

#include <cstring>

namespace watch {

namespace detail {

// glibc's memmem tries every start position, so a match that begins inside an earlier
// partial match is still found.
std::size_t FindFirst(std::string_view text, std::string_view marker)
{
    if (marker.empty() || text.size() < marker.size())
        return std::string_view::npos;
    const void* found = memmem(text.data(), text.size(), marker.data(), marker.size());
    if (!found)
        return std::string_view::npos;
    return static_cast<std::size_t>(static_cast<const char*>(found) - text.data());
}

} // namespace detail

std::string ParseBetween(std::string_view startMarker, std::string_view source, std::string_view endMarker)
{
    if (startMarker.empty() || source.empty() || endMarker.empty())
        return {};
    const std::size_t start = detail::FindFirst(source, startMarker);
    if (start == std::string_view::npos)
        return {};
    const std::string_view rest = source.substr(start + startMarker.size());
    const std::size_t end = detail::FindFirst(rest, endMarker);
    if (end == std::string_view::npos)
        return {};
    return std::string(rest.substr(0, end));
}

} // namespace watch
