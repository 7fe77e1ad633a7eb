#include <gtest/gtest.h>

#include <set>
#include <string>

#include "net/Address.h"
#include "watch/Site.h"

using watch::PageUrl;
using watch::SiteBase;
using watch::TSubListInstruction;

namespace {

std::string Site(std::string_view path)
{
    return std::string(SiteBase) + std::string(path);
}

TEST(Site, BasesAreHttpHostsWithoutTrailingSlash)
{
    for (std::string_view base : {watch::SiteBase, watch::AvatarBase}) {
        EXPECT_TRUE(base.starts_with("http://") || base.starts_with("https://")) << base;
        EXPECT_FALSE(base.ends_with("/")) << base;
        EXPECT_FALSE(net::WithoutScheme(base).empty()) << base;
    }
    EXPECT_NE(watch::SiteBase, watch::AvatarBase);
    EXPECT_EQ(net::WithoutScheme("https://pages.example:8443"), "pages.example:8443");
    EXPECT_EQ(net::WithoutScheme("http://pages.example"), "pages.example");
}

TEST(Site, TablesAreIndexedAndPathsDistinct)
{
    std::set<std::string_view> paths;
    for (std::size_t i = 0; i < watch::MainCategories.size(); ++i) {
        EXPECT_EQ(watch::MainCategories[i].Index, static_cast<int>(i));
        paths.insert(watch::MainCategories[i].PagePath);
    }
    for (std::size_t i = 0; i < watch::ComputerSubcategories.size(); ++i) {
        EXPECT_EQ(watch::ComputerSubcategories[i].Index, static_cast<int>(i));
        paths.insert(watch::ComputerSubcategories[i].PagePath);
    }
    EXPECT_EQ(paths.size(), 31u);
    for (std::string_view path : paths)
        EXPECT_TRUE(path.starts_with("/") && path.ends_with("/")) << path;
    EXPECT_EQ(watch::MainCategories[watch::ComputerCategoryIndex].Label, "Компьютеры, Интернет");
}

// One user's road through the two lists; each row runs on the state the previous left.
struct TChoice {
    const char* name;
    enum { Main, Sub } list;
    int mainIndex;
    int subIndex;
    TSubListInstruction instruction; // for Main rows
    std::string expectedPageUrl;
};

TEST(Site, ChoicesSetPageUrl)
{
    ASSERT_TRUE(PageUrl.empty()) << "before any choice";
    const TChoice road[] = {
        {"no current main entry changes nothing", TChoice::Main, -1, -1, TSubListInstruction::NoChange, ""},
        {"sub entry -1 changes nothing", TChoice::Sub, 0, -1, TSubListInstruction::NoChange, ""},
        {"first main row", TChoice::Main, 0, -1, TSubListInstruction::Hide, Site("/auto/")},
        {"last main row", TChoice::Main, 23, -1, TSubListInstruction::Hide, Site("/humor/")},
        {"computers without a sub entry", TChoice::Main, 9, -1, TSubListInstruction::Show, Site("/it/")},
        {"a sub entry", TChoice::Sub, 9, 4, TSubListInstruction::NoChange, Site("/programming/")},
        {"another main row; the sub entry plays no part", TChoice::Main, 3, 4, TSubListInstruction::Hide,
            Site("/magic/")},
        {"computers again follow the sub entry still shown", TChoice::Main, 9, 4, TSubListInstruction::Show,
            Site("/programming/")},
        {"main index past the table", TChoice::Main, 24, 2, TSubListInstruction::NoChange, Site("/programming/")},
        {"sub index past the table", TChoice::Sub, 9, 7, TSubListInstruction::NoChange, Site("/programming/")},
        {"last sub row", TChoice::Sub, 9, 6, TSubListInstruction::NoChange, Site("/pc_other/")},
        {"a hidden sub-list's entry still counts when picked", TChoice::Sub, 0, 1, TSubListInstruction::NoChange,
            Site("/hardware/")},
    };
    for (const TChoice& c : road) {
        if (c.list == TChoice::Main)
            EXPECT_EQ(watch::SelectMainCategory(c.mainIndex, c.subIndex), c.instruction) << "case: " << c.name;
        else
            watch::SelectSubcategory(c.subIndex);
        EXPECT_EQ(PageUrl, c.expectedPageUrl) << "case: " << c.name;
    }
}

TEST(Site, AddressesInsertTheirPieceByteForByte)
{
    EXPECT_EQ(watch::ReplyUrl("4711"), Site("/question/4711/?begin_reply=1#reply"));
    EXPECT_EQ(watch::ReplyUrl(""), Site("/question//?begin_reply=1#reply"));
    EXPECT_EQ(watch::ReplyUrl("a?b#c%d e\xe9"), Site("/question/a?b#c%d e\xe9/?begin_reply=1#reply"));
    const std::string avatarBase(watch::AvatarBase);
    EXPECT_EQ(watch::AvatarUrl("ivan"), avatarBase + "/mail/ivan/_avatarsmall.jpg");
    EXPECT_EQ(watch::AvatarUrl(""), avatarBase + "/mail//_avatarsmall.jpg");
    EXPECT_EQ(watch::AvatarUrl("a?b#c%d e"), avatarBase + "/mail/a?b#c%d e/_avatarsmall.jpg");
}

} // namespace
