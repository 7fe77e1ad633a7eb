#pragma once

#include <array>
#include <string>
#include <string_view>

namespace watch {

// Fixed at build time (the SITE_BASE and AVATAR_BASE cache variables): "http://" or
// "https://", then a host with an optional ":port".
inline constexpr std::string_view SiteBase = QWATCH_SITE_BASE;
inline constexpr std::string_view AvatarBase = QWATCH_AVATAR_BASE;

struct TCategory {
    int Index;
    std::string_view Label; // UTF-8, as the lists show it
    std::string_view PagePath;
};

inline constexpr std::array<TCategory, 24> MainCategories{{
    {0, "Авто, мото", "/auto/"},
    {1, "Бизнес, Финансы", "/business/"},
    {2, "Города и Страны", "/countries/"},
    {3, "Гороскопы, Магия, Гадания", "/magic/"},
    {4, "Досуг, Развлечения", "/relax/"},
    {5, "Еда, Кулинария", "/food/"},
    {6, "Животные, Растения", "/animals_plants/"},
    {7, "Знакомства, Любовь, Отношения", "/love/"},
    {8, "Искусство и Культура", "/culture/"},
    {9, "Компьютеры, Интернет", "/it/"},
    {10, "Красота и Здоровье", "/health_beauty/"},
    {11, "Наука, Техника, Языки", "/science/"},
    {12, "Образование", "/education/"},
    {13, "Общество, Политика, СМИ", "/society/"},
    {14, "Путешествия, Туризм", "/travel/"},
    {15, "Работа, Карьера", "/job/"},
    {16, "Семья, Дом, Дети", "/family/"},
    {17, "Спорт", "/sport/"},
    {18, "Стиль, Мода, Звезды", "/lifestyle/"},
    {19, "Товары и Услуги", "/goods_services/"},
    {20, "Философия, Непознанное", "/philosophy/"},
    {21, "Фотография, Видеосъемка", "/foto_video/"},
    {22, "Юридическая консультация", "/law/"},
    {23, "Юмор", "/humor/"},
}};

// The row of MainCategories whose sub-list is ComputerSubcategories.
inline constexpr int ComputerCategoryIndex = 9;

inline constexpr std::array<TCategory, 7> ComputerSubcategories{{
    {0, "Дизайн, Верстка", "/webdesign/"},
    {1, "Железо", "/hardware/"},
    {2, "Интернет", "/internet/"},
    {3, "Компьютерные и Видео игры", "/pc_games/"},
    {4, "Программирование", "/programming/"},
    {5, "Программное обеспечение", "/software/"},
    {6, "Прочее компьютерное", "/pc_other/"},
}};

// The current category page: empty until the first choice, then SiteBase + a page path.
extern std::string PageUrl;

enum class TSubListInstruction { Show, Hide, NoChange };

// An index of -1 means that list has no current entry.
TSubListInstruction SelectMainCategory(int mainIndex, int subIndex);
void SelectSubcategory(int subIndex);

std::string ReplyUrl(std::string_view questionId);
std::string AvatarUrl(std::string_view authorKey);

} // namespace watch
