#include "watch/QuestionsSince.h"

#include "watch/ParseBetween.h"
#include "watch/PollCycle.h"

namespace watch {

namespace {

constexpr std::size_t None = std::string_view::npos;

// The first occurrence of a marker at or after positions that never go back. A search that
// starts at or before the occurrence found last, or after one that found none, has its
// answer already, so the searches of one page read each of its bytes once at most, however
// broken its markers are.
class TForwardSearch {
public:
    TForwardSearch(std::string_view text, std::string_view marker)
        : m_text(text)
        , m_marker(marker)
    {
    }

    std::size_t From(std::size_t position)
    {
        if (m_searched && (m_found == None || position <= m_found))
            return m_found;
        m_searched = true;
        m_found = position > m_text.size() ? None : detail::FindFirst(m_text.substr(position), m_marker);
        if (m_found != None)
            m_found += position;
        return m_found;
    }

private:
    std::string_view m_text;
    std::string_view m_marker;
    bool m_searched = false;
    std::size_t m_found = None;
};

// One marker pair over the page: the piece ParseBetween cuts from the page's bytes from
// blockStart on, for block starts that never go back.
class TPieceCut {
public:
    TPieceCut(std::string_view page, std::string_view startMarker, std::string_view endMarker)
        : m_page(page)
        , m_startLength(startMarker.size())
        , m_start(page, startMarker)
        , m_end(page, endMarker)
    {
    }

    std::string_view From(std::size_t blockStart)
    {
        const std::size_t start = m_start.From(blockStart);
        if (start == None)
            return {};
        const std::size_t pieceStart = start + m_startLength;
        const std::size_t end = m_end.From(pieceStart);
        if (end == None)
            return {};
        return m_page.substr(pieceStart, end - pieceStart);
    }

private:
    std::string_view m_page;
    std::size_t m_startLength;
    TForwardSearch m_start;
    TForwardSearch m_end;
};

} // namespace

std::optional<TQuestionsSince> QuestionsSince(
    std::string_view page, std::string_view identifierOnDisplay, std::size_t wanted)
{
    if (identifierOnDisplay.empty())
        return std::nullopt;

    // The beginnings of the blocks above the one on display, as far as they are wanted.
    std::vector<std::size_t> wantedStarts;
    TForwardSearch blockMarker(page, IdentifierStart);
    TPieceCut identifiers(page, IdentifierStart, IdentifierEnd);
    std::size_t above = 0;
    std::size_t blockStart = 0;
    // Every occurrence of the marker begins a block, the first one's included, whose block
    // begins at the page's start.
    std::size_t marker = blockMarker.From(0);
    while (identifiers.From(blockStart) != identifierOnDisplay) {
        if (wantedStarts.size() < wanted)
            wantedStarts.push_back(blockStart);
        if (++above == ListedBlockLimit || marker == None)
            return std::nullopt;
        marker = blockMarker.From(marker + 1);
        if (marker == None)
            return std::nullopt;
        blockStart = marker;
    }

    TQuestionsSince since;
    since.Count = above;
    since.Questions.reserve(wantedStarts.size());
    TPieceCut wantedIdentifiers(page, IdentifierStart, IdentifierEnd);
    TPieceCut texts(page, TextStart, TextEnd);
    TPieceCut authorKeys(page, AuthorKeyStart, AuthorKeyEnd);
    for (const std::size_t start : wantedStarts)
        since.Questions.push_back({wantedIdentifiers.From(start), texts.From(start), authorKeys.From(start)});
    return since;
}

} // namespace watch
