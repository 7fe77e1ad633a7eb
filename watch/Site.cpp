#include "watch/Site.h"

namespace watch {

std::string PageUrl;

namespace {

template <std::size_t N> bool InTable(const std::array<TCategory, N>& table, int index)
{
    return index >= 0 && static_cast<std::size_t>(index) < table.size();
}

std::string Join(std::string_view base, std::string_view path)
{
    std::string address;
    address.reserve(base.size() + path.size());
    address.append(base).append(path);
    return address;
}

} // namespace

TSubListInstruction SelectMainCategory(int mainIndex, int subIndex)
{
    if (mainIndex == ComputerCategoryIndex) {
        // What the user sees is what is watched: a sub-entry still current in the
        // sub-list about to be shown again wins over the general computer page.
        if (InTable(ComputerSubcategories, subIndex))
            SelectSubcategory(subIndex);
        else
            PageUrl = Join(SiteBase, MainCategories[mainIndex].PagePath);
        return TSubListInstruction::Show;
    }
    if (!InTable(MainCategories, mainIndex))
        return TSubListInstruction::NoChange;
    PageUrl = Join(SiteBase, MainCategories[mainIndex].PagePath);
    return TSubListInstruction::Hide;
}

void SelectSubcategory(int subIndex)
{
    if (InTable(ComputerSubcategories, subIndex))
        PageUrl = Join(SiteBase, ComputerSubcategories[subIndex].PagePath);
}

std::string ReplyUrl(std::string_view questionId)
{
    std::string address(SiteBase);
    address.append("/question/").append(questionId).append("/?begin_reply=1#reply");
    return address;
}

std::string AvatarUrl(std::string_view authorKey)
{
    std::string address(AvatarBase);
    address.append("/mail/").append(authorKey).append("/_avatarsmall.jpg");
    return address;
}

} // namespace watch
