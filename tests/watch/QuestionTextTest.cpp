#include <gtest/gtest.h>

#include <string>

#include "watch/QuestionText.h"

using watch::QuestionPlainText;
using watch::TBodyMarkup;

namespace {

struct TCase {
    const char* Name;
    std::string Text; // as cut from the page, in windows-1251
    std::string Literal; // UTF-8, for a server that shows bodies as they are
    std::string Escaped; // for a server that reads markup
};

const TCase Cases[] = {
    {"empty", "", "", ""},
    {"only white space and tags", " \r\n\t<br> <b></b> ", "", ""},
    {"cyrillic bytes", "\xCF\xF0\xE8\xE2\xE5\xF2, \xB8\xE6 \xA8 \xB9 \x97 \x85", "Привет, ёж Ё № — …",
        "Привет, ёж Ё № — …"},
    {"tags dropped", "<b>Bold</b> and <a href=\"/x?a=1&b=2\">link</a>", "Bold and link", "Bold and link"},
    {"breaking tags are spaces", "one<br>two<BR/>three<p>four</p>five", "one two three four five",
        "one two three four five"},
    {"comment", "a<!-- <b>x</b> -->b", "ab", "ab"},
    {"unterminated tag", "text <span", "text", "text"},
    {"lone angle brackets", "1 < 2 > 0 <3", "1 < 2 > 0 <3", "1 &lt; 2 &gt; 0 &lt;3"},
    {"named references", "&quot;Q&quot; &amp; &lt;b&gt; &laquo;x&raquo; &mdash;&nbsp;y", "\"Q\" & <b> «x» —\u00A0y",
        "&quot;Q&quot; &amp; &lt;b&gt; «x» —\u00A0y"},
    {"numeric references", "&#1071;&#x44F;&#X44f; &#128512; &#39;s", "Яяя 😀 's", "Яяя 😀 &apos;s"},
    {"numbers that name no character", "&#0;&#xD800;&#1114112;&#99999999999;", "\uFFFD\uFFFD\uFFFD\uFFFD",
        "\uFFFD\uFFFD\uFFFD\uFFFD"},
    {"references that are not", "&unknown; & &amp &#; &#x;", "&unknown; & &amp &#; &#x;",
        "&amp;unknown; &amp; &amp;amp &amp;#; &amp;#x;"},
    {"a decoded tag stays text", "&lt;script&gt;alert(1)&lt;/script&gt;", "<script>alert(1)</script>",
        "&lt;script&gt;alert(1)&lt;/script&gt;"},
    {"line breaks and runs of space", "  first\r\n\r\nsecond\t\t third&#10;fourth  ", "first second third fourth",
        "first second third fourth"},
    {"controls dropped",
        std::string("a\x01"
                    "b\x7F"
                    "c\x98"
                    "d"),
        "abcd", "abcd"},
    {"zero byte ends the text", std::string("shown\0hidden", 12), "shown", "shown"},
};

TEST(QuestionPlainText, Table)
{
    for (const TCase& c : Cases) {
        EXPECT_EQ(QuestionPlainText(c.Text, TBodyMarkup::Literal), c.Literal) << "case: " << c.Name;
        EXPECT_EQ(QuestionPlainText(c.Text, TBodyMarkup::Escaped), c.Escaped) << "case: " << c.Name;
    }
}

// Counted in characters, not bytes: as many Cyrillic letters as the cut allows stay whole,
// one more is cut. The notification's cut is the default; a tooltip and a screen reader
// take longer ones.
TEST(QuestionPlainText, LongTextIsCutAtACharacter)
{
    for (const std::size_t cut : {watch::QuestionBodyLength, std::size_t{2000}, std::size_t{4000}}) {
        const std::string letters(cut, '\xE4');
        std::string expected;
        for (std::size_t i = 0; i < cut; ++i)
            expected += "д";
        EXPECT_EQ(QuestionPlainText(letters, TBodyMarkup::Literal, cut), expected) << "cut: " << cut;
        EXPECT_EQ(QuestionPlainText(letters + "\xE4", TBodyMarkup::Literal, cut), expected + "…") << "cut: " << cut;
        EXPECT_EQ(QuestionPlainText(letters + letters, TBodyMarkup::Literal, cut), expected + "…") << "cut: " << cut;
    }
    EXPECT_EQ(QuestionPlainText(std::string(watch::QuestionBodyLength + 1, 'a'), TBodyMarkup::Literal),
        std::string(watch::QuestionBodyLength, 'a') + "…");

    // An escape counts as the one character it stands for, and the cut never ends in a
    // space or inside an escape.
    std::string words(watch::QuestionBodyLength - 1, '&');
    words += " more";
    const std::string body = QuestionPlainText(words, TBodyMarkup::Escaped);
    std::string ampersands;
    for (std::size_t i = 0; i < watch::QuestionBodyLength - 1; ++i)
        ampersands += "&amp;";
    EXPECT_EQ(body, ampersands + "…");
}

// A longer cut, as a screen reader is given the text: the same rule, further on, and a
// text that a tag or a reference brings to the limit is cut there too.
TEST(QuestionPlainText, CutWhereTheCallerSays)
{
    constexpr std::size_t Length = 4000;
    std::string letters;
    for (std::size_t i = 0; i < Length; ++i)
        letters += i % 2 == 0 ? "<b>\xE4</b>" : "&#1076;";
    std::string expected;
    for (std::size_t i = 0; i < Length; ++i)
        expected += "д";
    EXPECT_EQ(QuestionPlainText(letters, TBodyMarkup::Literal, Length), expected);
    EXPECT_EQ(QuestionPlainText(letters + "\xE4", TBodyMarkup::Literal, Length), expected + "…");
    EXPECT_EQ(QuestionPlainText(letters, TBodyMarkup::Literal).size(),
        std::string("д").size() * 250 + std::string("…").size());
    EXPECT_EQ(QuestionPlainText("a b", TBodyMarkup::Literal, 0), "…");
}

} // namespace
