// Splits the input into start marker, source and end marker and checks ParseBetween against
// a plain position-by-position search.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "watch/ParseBetween.h"

namespace {

std::optional<std::size_t> ReferenceFind(std::string_view text, std::string_view marker)
{
    if (marker.empty() || text.empty())
        return std::nullopt;
    for (std::size_t k = 0; k + marker.size() <= text.size(); ++k) {
        bool equal = true;
        for (std::size_t i = 0; i < marker.size() && equal; ++i)
            equal = text[k + i] == marker[i];
        if (equal)
            return k;
    }
    return std::nullopt;
}

std::string ReferenceParseBetween(std::string_view startMarker, std::string_view source, std::string_view endMarker)
{
    if (startMarker.empty() || source.empty() || endMarker.empty())
        return {};
    const auto start = ReferenceFind(source, startMarker);
    if (!start)
        return {};
    const std::string_view rest = source.substr(*start + startMarker.size());
    const auto end = ReferenceFind(rest, endMarker);
    if (!end)
        return {};
    return std::string(rest.substr(0, *end));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2)
        return 0;
    // The first two bytes give the markers' lengths; the markers are cut from the input's end
    // so that they are often found in the source.
    const std::string_view input(reinterpret_cast<const char*>(data) + 2, size - 2);
    const std::size_t startLength = std::min<std::size_t>(data[0] % 16, input.size());
    const std::size_t endLength = std::min<std::size_t>(data[1] % 16, input.size() - startLength);
    const std::string startMarker(input.substr(input.size() - startLength));
    const std::string endMarker(input.substr(input.size() - startLength - endLength, endLength));
    const std::string source(input.substr(0, input.size() - startLength - endLength));

    if (watch::ParseBetween(startMarker, source, endMarker) != ReferenceParseBetween(startMarker, source, endMarker))
        std::abort();
    return 0;
}
