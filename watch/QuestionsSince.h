#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

namespace watch {

// One question of a listing page, its three pieces cut with the newest question's markers;
// they are views into the page, and live as long as it does.
struct TListedQuestion {
    std::string_view Identifier;
    std::string_view Text;
    std::string_view AuthorKey;

    bool operator==(const TListedQuestion&) const = default;
};

// The questions that came since the one on display, as a page lists them.
struct TQuestionsSince {
    // How many came, the newest among them; 0 when the newest is the one on display.
    std::size_t Count = 0;
    // The first of them, the newest first, no more than were asked for.
    std::vector<TListedQuestion> Questions;
};

// A page is read as far as its first this many blocks; the one on display further down is
// as good as not there.
inline constexpr std::size_t ListedBlockLimit = 100;

// The page lists its questions newest first, one block each. A block begins at an
// occurrence of the identifier's start marker, the first block at the page's start instead,
// and its three pieces are what ParseBetween cuts from the page from that beginning on: a
// block is read as the page would be read had it been the newest. So the first block is
// exactly the newest question as the poll cycle cuts it, and a block whose text or author
// markers are broken takes the pieces that follow, as the newest would. The questions that
// came are the blocks above the first one whose identifier is identifierOnDisplay, and of
// them the first `wanted` are cut whole. Nothing when that identifier is empty or is not
// among the first ListedBlockLimit blocks: then how many came is not known. The page is read
// at most once, up to the block found or the limit, whatever follows, and nothing of it is
// copied.
std::optional<TQuestionsSince> QuestionsSince(
    std::string_view page, std::string_view identifierOnDisplay, std::size_t wanted);

} // namespace watch
