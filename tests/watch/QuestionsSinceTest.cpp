#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "watch/ParseBetween.h"
#include "watch/PollCycle.h"
#include "watch/QuestionsSince.h"

using namespace std::string_literals;
namespace {

// A listed question's pieces, copied out of its page.
struct TCut {
    std::string Identifier;
    std::string Text;
    std::string AuthorKey;

    bool operator==(const TCut&) const = default;
};

void PrintTo(const TCut& cut, std::ostream* out)
{
    *out << "{" << testing::PrintToString(cut.Identifier) << ", " << testing::PrintToString(cut.Text) << ", "
         << testing::PrintToString(cut.AuthorKey) << "}";
}

std::vector<TCut> Cuts(const std::vector<watch::TListedQuestion>& questions)
{
    std::vector<TCut> cuts;
    for (const watch::TListedQuestion& question : questions)
        cuts.push_back({std::string(question.Identifier), std::string(question.Text), std::string(question.AuthorKey)});
    return cuts;
}

std::string Block(const std::string& identifier, const std::string& text, const std::string& author)
{
    return "<div><a href=\"/question/" + identifier + "/\" class=\"subj\" id=\"qheader:" + identifier + "\">T</a>"
        + "<index>" + text + "</index> <a href=\"/mail/" + author + "/\">A</a></div>\r\n";
}

// A page of blocks n, n-1, ... 1 under a head, question k with id "k", text "text k" and
// author "author-k".
std::string Page(int newest, const std::string& head = "<html><body>")
{
    std::string page = head;
    for (int k = newest; k >= 1; --k)
        page += Block(std::to_string(k), "text " + std::to_string(k), "author-" + std::to_string(k));
    return page + "</body></html>";
}

TCut Question(int k)
{
    return {std::to_string(k), "text " + std::to_string(k), "author-" + std::to_string(k)};
}

struct TSinceCase {
    const char* name;
    std::string page;
    std::string onDisplay;
    std::size_t wanted;
    std::optional<std::size_t> count; // nothing: not known
    std::vector<TCut> questions;
};

const TSinceCase SinceCases[] = {
    {"the one on display second: the newest alone came", Page(5), "4", 5, 1, {Question(5)}},
    {"the one on display fifth", Page(6), "2", 5, 4, {Question(6), Question(5), Question(4), Question(3)}},
    {"the one on display is the newest", Page(3), "3", 5, 0, {}},
    {"absent: another category, or more came than the page holds", Page(6), "77", 5, std::nullopt, {}},
    {"the first tick: nothing on display", Page(3), "", 5, std::nullopt, {}},
    {"an id on display that only a longer id starts with", Page(12), "1", 5, 11,
        {Question(12), Question(11), Question(10), Question(9), Question(8)}},
    {"more came than are wanted", Page(9), "1", 3, 8, {Question(9), Question(8), Question(7)}},
    {"none wanted, the count all the same", Page(4), "1", 0, 3, {}},
    {"the newest's pieces before its marker, in the page's head",
        Page(3, "<index>head</index><a href=\"/mail/head/\">"), "1", 5, 2, {{"3", "head", "head"}, Question(2)}},
    {"a block without text or author takes those of the block under it",
        Block("4", "text 4", "author-4") + "<a class=\"subj\" id=\"qheader:3\">T</a>" + Block("2", "text 2", "author-2")
            + Block("1", "text 1", "author-1"),
        "1", 5, 3, {Question(4), {"3", "text 2", "author-2"}, Question(2)}},
    {"a text whose end marker is in the next block runs into it",
        "<a class=\"subj\" id=\"qheader:3\">T</a><index>open " + Block("2", "text 2", "author-2")
            + Block("1", "text 1", "author-1"),
        "1", 5, 2,
        {{"3", "open <div><a href=\"/question/2/\" class=\"subj\" id=\"qheader:2\">T</a><index>text 2", "author-2"},
            Question(2)}},
    {"a broken identifier marker makes no block: its question is read as part of the one above",
        Block("9", "text 9", "author-9") + Block("8", "text 8", "author-8").replace(40, 1, "_")
            + Block("7", "text 7", "author-7"),
        "7", 5, 1, {Question(9)}},
    {"an identifier without its end marker runs to the next one",
        "<a class=\"subj\" id=\"qheader:3<index>text 3</index>" + Block("2", "text 2", "author-2")
            + Block("1", "text 1", "author-1"),
        "1", 5, 2,
        {{"3<index>text 3</index><div><a href=\"/question/2/\" class=\"subj\" id=\"qheader:2", "text 3", "author-2"},
            Question(2)}},
    {"the page ends in a marker", Page(2) + "class=\"subj\" id=\"qheader:", "0", 5, std::nullopt, {}},
    {"an empty identifier in between counts as a question", Page(3).replace(Page(3).find("qheader:2") + 8, 1, ""), "1",
        5, 2, {Question(3), {"", "text 2", "author-2"}}},
    {"the one on display twice: the upper one", Page(3) + Block("2", "again", "again"), "2", 5, 1, {Question(3)}},
    {"zero and upper bytes as any others", Block("5\0"s, "\xc2\xee\xef\xf0\xee\xf1\0!"s, "\xff") + Block("4", "t", "a"),
        "4", 5, 1, {{"5\0"s, "\xc2\xee\xef\xf0\xee\xf1\0!"s, "\xff"}}},
    {"the one on display at the last block read", Page(watch::ListedBlockLimit), "1", 1, watch::ListedBlockLimit - 1,
        {Question(static_cast<int>(watch::ListedBlockLimit))}},
    {"the one on display past the last block read", Page(watch::ListedBlockLimit + 1), "1", 1, std::nullopt, {}},
};

TEST(QuestionsSince, CutsTheBlocksAboveTheOneOnDisplay)
{
    for (const TSinceCase& c : SinceCases) {
        const auto since = watch::QuestionsSince(c.page, c.onDisplay, c.wanted);
        ASSERT_EQ(since.has_value(), c.count.has_value()) << "case: " << c.name;
        if (!since)
            continue;
        EXPECT_EQ(since->Count, *c.count) << "case: " << c.name;
        EXPECT_EQ(Cuts(since->Questions), c.questions) << "case: " << c.name;
        // The newest is exactly what the poll cycle cuts from the page.
        if (!since->Questions.empty()) {
            const TCut newest{watch::ParseBetween(watch::IdentifierStart, c.page, watch::IdentifierEnd),
                watch::ParseBetween(watch::TextStart, c.page, watch::TextEnd),
                watch::ParseBetween(watch::AuthorKeyStart, c.page, watch::AuthorKeyEnd)};
            EXPECT_EQ(Cuts(since->Questions).front(), newest) << "case: " << c.name;
        }
    }
}

// A page of ten thousand blocks is read only as far as the block found or the limit.
TEST(QuestionsSince, AHugePageIsReadAsFarAsTheLimit)
{
    const std::string page = Page(10000);
    const auto fifth = watch::QuestionsSince(page, "9996", 5);
    ASSERT_TRUE(fifth);
    EXPECT_EQ(fifth->Count, 4u);
    EXPECT_EQ(Cuts(fifth->Questions).back(), Question(9997));
    EXPECT_FALSE(watch::QuestionsSince(page, "1", 5));
    EXPECT_FALSE(watch::QuestionsSince(page, "absent", 5));
}

} // namespace
