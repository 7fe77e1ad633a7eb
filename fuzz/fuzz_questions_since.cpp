// Cuts the questions since an identifier out of a page and checks the cut against a plain
// reading of the same rule: every block read anew with ParseBetween from its beginning.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "watch/ParseBetween.h"
#include "watch/PollCycle.h"
#include "watch/QuestionsSince.h"

namespace {

struct TCut {
    std::string Identifier;
    std::string Text;
    std::string AuthorKey;

    bool operator==(const TCut&) const = default;
};

TCut BlockFrom(std::string_view page, std::size_t start)
{
    const std::string_view rest = page.substr(start);
    return {watch::ParseBetween(watch::IdentifierStart, rest, watch::IdentifierEnd),
        watch::ParseBetween(watch::TextStart, rest, watch::TextEnd),
        watch::ParseBetween(watch::AuthorKeyStart, rest, watch::AuthorKeyEnd)};
}

// The page's start, then every occurrence of the marker but its first.
std::vector<std::size_t> BlockStarts(std::string_view page)
{
    std::vector<std::size_t> starts{0};
    std::size_t at = page.find(watch::IdentifierStart);
    while (at != std::string_view::npos && (at = page.find(watch::IdentifierStart, at + 1)) != std::string_view::npos)
        starts.push_back(at);
    return starts;
}

struct TSince {
    std::size_t Count = 0;
    std::vector<TCut> Questions;
};

std::optional<TSince> ReferenceSince(std::string_view page, std::string_view onDisplay, std::size_t wanted)
{
    if (onDisplay.empty())
        return std::nullopt;
    const std::vector<std::size_t> starts = BlockStarts(page);
    for (std::size_t k = 0; k < starts.size() && k < watch::ListedBlockLimit; ++k) {
        if (BlockFrom(page, starts[k]).Identifier != onDisplay)
            continue;
        TSince since;
        since.Count = k;
        for (std::size_t i = 0; i < k && i < wanted; ++i)
            since.Questions.push_back(BlockFrom(page, starts[i]));
        return since;
    }
    return std::nullopt;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2)
        return 0;
    // The first byte gives how many are wanted; the second, the identifier on display: a
    // block's (so that it is often found) or the input's last bytes.
    const std::size_t wanted = data[0] % 8;
    std::string_view page(reinterpret_cast<const char*>(data) + 2, size - 2);
    std::string onDisplay;
    if (data[1] % 4 != 0) {
        const std::vector<std::size_t> starts = BlockStarts(page);
        onDisplay = BlockFrom(page, starts[data[1] / 4 % starts.size()]).Identifier;
    } else {
        const std::size_t length = std::min<std::size_t>(data[1] / 4 % 16, page.size());
        onDisplay = page.substr(page.size() - length);
        page.remove_suffix(length);
    }

    const auto since = watch::QuestionsSince(page, onDisplay, wanted);
    const auto expected = ReferenceSince(page, onDisplay, wanted);
    if (since.has_value() != expected.has_value())
        std::abort();
    if (!since)
        return 0;
    std::vector<TCut> cuts;
    for (const watch::TListedQuestion& question : since->Questions)
        cuts.push_back({std::string(question.Identifier), std::string(question.Text), std::string(question.AuthorKey)});
    if (since->Count != expected->Count || cuts != expected->Questions)
        std::abort();
    return 0;
}
