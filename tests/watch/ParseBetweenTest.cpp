#include <gtest/gtest.h>

#include <string>

#include "watch/ParseBetween.h"

using namespace std::string_literals;

namespace {

struct TCutCase {
    const char* name;
    std::string startMarker;
    std::string source;
    std::string endMarker;
    std::string expected;
};

const TCutCase CutCases[] = {
    {"plain", "<b>", "x<b>bold</b>y", "</b>", "bold"},
    {"first pair only", "[", "a[1]b[2]", "]", "1"},
    {"second start marker stays inside", "(", "(a(b)c)", ")", "a(b"},
    {"match after a failed partial match", "aab", "aaabXY", "Y", "X"},
    {"end marker only before start", "[", "a]b[c", "]", ""},
    {"end marker overlapping start", "ab", "abc", "bc", ""},
    {"end marker right after start", "(", "f()", ")", ""},
    {"start marker ends the source", "id=", "id=", ";", ""},
    {"letter case differs", "Key", "key=1", "=", ""},
    {"start marker longer than source", "abcd", "abc", "c", ""},
    {"start marker absent", "<i>", "x<b>bold</b>y", "</b>", ""},
    {"end marker absent", "<b>", "x<b>bold", "</b>", ""},
    {"empty start marker", "", "abc", "c", ""},
    {"empty source", "a", "", "c", ""},
    {"empty end marker", "a", "abc", "", ""},
    {"zero byte before and inside the piece", "<", "\0x<a\0b>"s, ">", "a\0b"s},
    {"zero byte inside a marker", "\0["s, "[1]\0[2]"s, "]", "2"},
    {"bytes above 127 unchanged", "\xe2\xee\xef\xf0\xee\xf1:",
        "\xcf\xf0\xe8\xe2\xe5\xf2 \xe2\xee\xef\xf0\xee\xf1:\xca\xe0\xea\xff;", ";", "\xca\xe0\xea\xff"},
    {"upper bytes are not folded", "\xc0", "\xe0x\xc0y\xe0", "\xe0", "y"},
};

TEST(ParseBetween, CutsTheFirstPiece)
{
    for (const TCutCase& c : CutCases) {
        const std::string startMarker = c.startMarker;
        const std::string source = c.source;
        const std::string endMarker = c.endMarker;
        EXPECT_EQ(watch::ParseBetween(startMarker, source, endMarker), c.expected) << "case: " << c.name;
        EXPECT_EQ(startMarker, c.startMarker) << "case: " << c.name;
        EXPECT_EQ(source, c.source) << "case: " << c.name;
        EXPECT_EQ(endMarker, c.endMarker) << "case: " << c.name;
    }
}

TEST(ParseBetween, EachCallSearchesTheWholePage)
{
    const std::string page = "<a href=\"/mail/bob/\">x</a><index>text</index>class=\"subj\" id=\"qheader:42\">";
    EXPECT_EQ(watch::ParseBetween("class=\"subj\" id=\"qheader:", page, "\">"), "42");
    EXPECT_EQ(watch::ParseBetween("<index>", page, "</index>"), "text");
    EXPECT_EQ(watch::ParseBetween("<a href=\"/mail/", page, "/\">"), "bob");
}

} // namespace
