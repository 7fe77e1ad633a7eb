// The real program on desktops that people run: dark themes, a screen reader's view of it
// over a real AT-SPI bus, its menu by keyboard, and the notifications of questions that
// come together, all under Xvfb against a scripted site on the default ports.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include <sys/stat.h>

#include "tests/e2e/ChildProcess.h"
#include "tests/e2e/Desktop.h"
#include "tests/support/Fixtures.h"
#include "watch/Site.h"

namespace {

using namespace std::chrono_literals;
using TClock = std::chrono::steady_clock;
using e2e::TScreenshot;
using e2e::WaitFor;
using TPixel = std::array<int, 3>;
using testsupport::ReadFile;

// The page of one question in the first category, its text as the page carries it.
std::string QuestionPage(const std::string& id, const std::string& text)
{
    return "<html><body><a class=\"subj\" id=\"qheader:" + id + "\">Q</a><index>" + text
        + "</index> <a href=\"/mail/red/\">A</a></body></html>";
}

// A listing page of questions in the first category, the newest first: "Вопрос ID" each,
// all by the author of the red avatar.
std::string ListingPage(int newest, int oldest)
{
    std::string page = "<html><body>";
    for (int id = newest; id >= oldest; --id)
        page += "<div><a class=\"subj\" id=\"qheader:" + std::to_string(id) + "\">Q</a><index>Вопрос "
            + std::to_string(id) + "</index> <a href=\"/mail/red/\">A</a></div>\n";
    return page + "</body></html>";
}

double Linear(int channel)
{
    const double value = channel / 255.0;
    return value <= 0.04045 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
}

double Contrast(const TPixel& first, const TPixel& second)
{
    const auto luminance = [](const TPixel& pixel) {
        return 0.2126 * Linear(pixel[0]) + 0.7152 * Linear(pixel[1]) + 0.0722 * Linear(pixel[2]) + 0.05;
    };
    const double a = luminance(first);
    const double b = luminance(second);
    return std::max(a, b) / std::min(a, b);
}

struct TRegion {
    const char* Name;
    int Left, Top, Width, Height; // in the client area
};

// What a text region shows: its background (the commonest colour), its ink (the colour
// farthest from the background) and how many pixels differ from the background.
struct TRegionColours {
    TPixel Background{};
    TPixel Ink{};
    int InkPixels = 0;
    double InkContrast = 1;
};

TRegionColours Measure(const TScreenshot& shot, int left, int top, int width, int height)
{
    std::map<TPixel, int> counts;
    for (int y = top; y < top + height; ++y)
        for (int x = left; x < left + width; ++x)
            ++counts[shot.At(x, y)];
    TRegionColours colours;
    int most = 0;
    for (const auto& [pixel, count] : counts)
        if (count > most) {
            most = count;
            colours.Background = pixel;
        }
    for (const auto& [pixel, count] : counts) {
        if (pixel != colours.Background)
            colours.InkPixels += count;
        const double contrast = Contrast(pixel, colours.Background);
        if (contrast > colours.InkContrast) {
            colours.InkContrast = contrast;
            colours.Ink = pixel;
        }
    }
    return colours;
}

// The client area's top-left corner on the screen: it is 195 high, under the menu bar.
std::pair<int, int> ClientOrigin(const e2e::TGeometry& window)
{
    return {window.X, window.Y + window.Height - 195};
}

// The scripted site where the default build looks for it, and Xvfb under the program.
class TDesktopTest : public testing::Test {
protected:
    void SetUp() override
    {
        for (const char* program : {"Xvfb", "xdotool", "import", "convert"})
            if (!e2e::OnPath(program))
                GTEST_SKIP() << program << " is missing; scripts/setup-debian.sh installs it";
        const auto site = e2e::LoopbackHostPort(watch::SiteBase);
        const auto avatars = e2e::LoopbackHostPort(watch::AvatarBase);
        if (!site || !avatars)
            GTEST_SKIP() << "built for another site (" << watch::SiteBase << "); this test needs the loopback defaults";
        sitePort = site->second;
        avatarPort = avatars->second;
        try {
            scripted = std::make_unique<e2e::TScriptedSite>(site->second, avatars->second);
        } catch (const std::exception& failure) {
            FAIL() << "cannot listen where the program looks (is the demo site running?): " << failure.what();
        }
    }

    // The program with its window up and the first category watched.
    void StartWatching(const std::vector<std::string>& environment)
    {
        const std::size_t avatarsBefore = scripted->AvatarRequests();
        e2e::TStart start;
        start.Environment = environment;
        running = e2e::StartProgram(QWATCH_APP, start);
        ASSERT_TRUE(running.Display) << "Xvfb gave no display";
        ASSERT_FALSE(running.Window.empty()) << "the window did not appear";
        ASSERT_TRUE(Display().Run({"xdotool", "windowfocus", running.Window}));
        std::this_thread::sleep_for(300ms);
        ASSERT_TRUE(Display().Run({"xdotool", "key", "--clearmodifiers", "Tab", "Down", "Tab", "space"}));
        ASSERT_TRUE(WaitFor([&] { return scripted->AvatarRequests() > avatarsBefore; }, 45s)) << "no question came";
        std::this_thread::sleep_for(700ms);
    }
    const e2e::TDisplay& Display() const { return *running.Display; }
    void Keys(const std::vector<std::string>& keys) const
    {
        for (const std::string& key : keys) {
            ASSERT_TRUE(Display().Run({"xdotool", "key", key}));
            std::this_thread::sleep_for(250ms);
        }
    }

    std::unique_ptr<e2e::TScriptedSite> scripted;
    std::uint16_t sitePort = 0;
    std::uint16_t avatarPort = 0;
    e2e::TRunningProgram running;
};

class DesktopEndToEnd : public TDesktopTest { };

// The regions that draw text on the white: the captions of the three frames, «№», the id
// and the question, in the client area's pixels.
constexpr TRegion TextRegions[] = {
    {"caption Категории", 16, 8, 56, 13},
    {"caption Аватар", 16, 59, 42, 13},
    {"caption Вопрос", 120, 59, 42, 13},
    {"№", 333, 28, 14, 14},
    {"id", 349, 28, 32, 14},
    {"question", 128, 81, 330, 56},
};

TEST_F(DesktopEndToEnd, TextOnTheWhiteReadsOnDarkThemes)
{
    struct TTheme {
        const char* Name;
        std::vector<std::string> Environment;
        std::string Configuration; // qt6ct.conf, when the theme has one
    };
    const e2e::TScratchDirectory scratch;
    ASSERT_FALSE(scratch.Path().empty());
    const std::vector<TTheme> themes = {
        {"gtk3 Adwaita dark", {"QT_QPA_PLATFORMTHEME=gtk3", "GTK_THEME=Adwaita:dark"}, ""},
        {"qt6ct darker Fusion", {"QT_QPA_PLATFORMTHEME=qt6ct", "XDG_CONFIG_HOME=" + scratch.Path() + "/config"},
            "[Appearance]\ncolor_scheme_path=/usr/share/qt6ct/colors/darker.conf\ncustom_palette=true\n"
            "style=Fusion\n"},
    };
    if (!std::filesystem::exists("/usr/share/qt6ct/colors/darker.conf"))
        GTEST_SKIP() << "qt6ct is missing; scripts/setup-debian.sh installs it";
    scratch.Write("config/qt6ct/qt6ct.conf", themes[1].Configuration);
    scripted->SetPage(
        QuestionPage("4711", "<b>Что</b> читать &laquo;вечером&raquo;? Длинный вопрос, чтобы строк было две."));

    for (const TTheme& theme : themes) {
        SCOPED_TRACE(theme.Name);
        StartWatching(theme.Environment);
        if (HasFatalFailure())
            return;
        const auto shot = e2e::TakeScreenshot(
            Display(), std::string("desktop-e2e-") + (theme.Configuration.empty() ? "gtk3" : "qt6ct"));
        ASSERT_TRUE(shot);
        const e2e::TGeometry window = e2e::GeometryOf(Display(), running.Window);
        const auto [left, top] = ClientOrigin(window);

        // The theme is dark indeed: the menu bar above the client area is.
        const TRegionColours menu = Measure(*shot, left + 200, top - 12, 200, 4);
        EXPECT_LT(menu.Background[0] + menu.Background[1] + menu.Background[2], 3 * 100) << "the menu bar is not dark";
        for (const TRegion& region : TextRegions) {
            const TRegionColours colours
                = Measure(*shot, left + region.Left, top + region.Top, region.Width, region.Height);
            EXPECT_EQ(colours.Background, (TPixel{255, 255, 255})) << region.Name << ": the white stays";
            EXPECT_GT(colours.InkPixels, 10) << region.Name << ": no text drawn";
            EXPECT_GE(colours.InkContrast, 7.0) << region.Name;
            std::printf("%s, %s: ink %02x%02x%02x, contrast %.2f:1\n", theme.Name, region.Name, colours.Ink[0],
                colours.Ink[1], colours.Ink[2], colours.InkContrast);
        }
        running = {};
    }
}

// The menu bar's items, in its own pixels: «Выход» first, «О программе...» after it.
struct TMenuItems {
    TRegionColours Exit;
    TRegionColours About;
};

TMenuItems MenuItems(const TScreenshot& shot, const e2e::TGeometry& window)
{
    const auto [left, top] = ClientOrigin(window);
    const int menuTop = window.Y + 2;
    const int menuHeight = top - window.Y - 4;
    return {Measure(shot, left + 2, menuTop, 44, menuHeight), Measure(shot, left + 60, menuTop, 90, menuHeight)};
}

// Highlighted: most of the item takes a colour other than the bar's.
bool Highlighted(const TRegionColours& item, const TRegionColours& plain)
{
    return item.Background != plain.Background;
}

TEST_F(DesktopEndToEnd, MenuByKeyboard)
{
    scripted->SetPage(QuestionPage("5001", "Вопрос"));
    StartWatching({});
    if (HasFatalFailure())
        return;
    const e2e::TGeometry window = e2e::GeometryOf(Display(), running.Window);
    const auto look = [&](const char* name) {
        const auto shot = e2e::TakeScreenshot(Display(), std::string("desktop-e2e-menu-") + name);
        EXPECT_TRUE(shot);
        return shot ? MenuItems(*shot, window) : TMenuItems{};
    };
    const TMenuItems plain = look("plain");

    // F10 and Alt alone each put the keyboard on «Выход»; Right and Left move, Esc leaves.
    Keys({"F10"});
    const TMenuItems f10 = look("f10");
    EXPECT_TRUE(Highlighted(f10.Exit, plain.Exit)) << "F10 highlights «Выход»";
    EXPECT_FALSE(Highlighted(f10.About, plain.About));
    Keys({"Right"});
    const TMenuItems right = look("right");
    EXPECT_FALSE(Highlighted(right.Exit, plain.Exit));
    EXPECT_TRUE(Highlighted(right.About, plain.About)) << "Right moves to «О программе...»";
    Keys({"Left", "Escape"});
    const TMenuItems escaped = look("escape");
    EXPECT_FALSE(Highlighted(escaped.Exit, plain.Exit)) << "Esc gives the keyboard back";
    EXPECT_FALSE(Highlighted(escaped.About, plain.About));
    Keys({"alt"});
    EXPECT_TRUE(Highlighted(look("alt").Exit, plain.Exit)) << "Alt alone highlights «Выход»";
    Keys({"Escape"});

    // Right then Enter opens About; its Enter closes it.
    Keys({"F10", "Right", "Return"});
    std::vector<std::string> boxes;
    ASSERT_TRUE(WaitFor(
        [&] {
            boxes = Display().WindowsNamed(running.Program->Pid(), "qwatch");
            return !boxes.empty();
        },
        30s))
        << "About did not open";
    ASSERT_TRUE(Display().Run({"xdotool", "windowfocus", boxes.front()}));
    std::this_thread::sleep_for(300ms);
    Keys({"Return"});
    ASSERT_TRUE(WaitFor([&] { return Display().WindowsNamed(running.Program->Pid(), "qwatch").empty(); }, 30s));

    // Enter on the first item ends the program with 0.
    ASSERT_TRUE(Display().Run({"xdotool", "windowfocus", running.Window}));
    std::this_thread::sleep_for(300ms);
    Keys({"F10", "Return"});
    EXPECT_EQ(running.Program->WaitExit(30s), std::optional<int>(0)) << "Выход did not end the program with 0";
}

// A window where it lies on the screen, its frame left out: xdotool counts a window manager's
// frame into a managed window's place.
e2e::TGeometry OnScreen(const e2e::TDisplay& display, const std::string& window)
{
    e2e::TGeometry geometry;
    std::istringstream lines(display.Run({"xwininfo", "-id", window}).value_or(""));
    for (std::string line; std::getline(lines, line);) {
        const std::size_t colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        const std::string key = line.substr(line.find_first_not_of(' '), colon - line.find_first_not_of(' '));
        const int value = std::atoi(line.c_str() + colon + 1);
        if (key == "Absolute upper-left X")
            geometry.X = value;
        else if (key == "Absolute upper-left Y")
            geometry.Y = value;
        else if (key == "Width")
            geometry.Width = value;
        else if (key == "Height")
            geometry.Height = value;
    }
    return geometry;
}

// However the menu was used before, under a window manager, F10 puts the keyboard on
// «Выход» once the window is active again: the item is drawn highlighted, and Right then
// Enter opens About.
TEST_F(DesktopEndToEnd, F10AfterEachWayOfUsingTheMenu)
{
    if (!e2e::OnPath("openbox") || !e2e::OnPath("xwininfo") || !e2e::OnPath("xprop"))
        GTEST_SKIP() << "openbox or x11-utils is missing; scripts/setup-debian.sh installs them";
    struct TWay {
        const char* Name;
        std::vector<std::string> Keys; // none: a click on «О программе...»
        bool OpensAbout;
    };
    const TWay ways[] = {
        {"Alt, then About", {"alt", "Right", "Return"}, true},
        {"F10, then About", {"F10", "Right", "Return"}, true},
        {"F10, then Esc", {"F10", "Escape"}, false},
        {"a click on About", {}, true},
    };
    int round = 0;
    for (const TWay& way : ways) {
        SCOPED_TRACE(way.Name);
        running = e2e::StartProgram(QWATCH_APP, {}, {"openbox"});
        ASSERT_TRUE(running.Display) << "Xvfb gave no display";
        ASSERT_FALSE(running.Window.empty()) << "the window did not appear";
        const auto activate = [&](const std::string& window) {
            EXPECT_TRUE(Display().Run({"xdotool", "windowactivate", "--sync", window}));
            std::this_thread::sleep_for(500ms);
        };
        activate(running.Window);
        const e2e::TGeometry window = OnScreen(Display(), running.Window);
        const std::string prefix = "desktop-e2e-f10-" + std::to_string(++round) + "-";
        const auto look = [&](const char* name) {
            const auto shot = e2e::TakeScreenshot(Display(), prefix + name);
            EXPECT_TRUE(shot);
            return shot ? MenuItems(*shot, window) : TMenuItems{};
        };
        const auto aboutBoxes = [&] { return Display().WindowsNamed(running.Program->Pid(), "qwatch"); };
        // About opens, and its Enter closes it.
        const auto aboutOpensAndCloses = [&] {
            std::vector<std::string> boxes;
            if (!WaitFor(
                    [&] {
                        boxes = aboutBoxes();
                        return !boxes.empty();
                    },
                    5s))
                return false;
            activate(boxes.front());
            Keys({"Return"});
            return WaitFor([&] { return aboutBoxes().empty(); }, 5s);
        };
        const TMenuItems plain = look("plain");

        if (way.Keys.empty()) {
            const int menuHeight = window.Height - 195;
            ASSERT_TRUE(Display().Run({"xdotool", "mousemove", std::to_string(window.X + 100),
                std::to_string(window.Y + menuHeight / 2), "click", "1"}));
            std::this_thread::sleep_for(300ms);
            ASSERT_TRUE(Display().Run({"xdotool", "mousemove", "0", "0"}));
        } else {
            Keys(way.Keys);
        }
        if (way.OpensAbout) {
            ASSERT_TRUE(aboutOpensAndCloses()) << "About did not open and close";
        }
        activate(running.Window);

        Keys({"F10"});
        const TMenuItems f10 = look("f10");
        EXPECT_TRUE(Highlighted(f10.Exit, plain.Exit)) << "F10 highlights «Выход»";
        EXPECT_FALSE(Highlighted(f10.About, plain.About));
        Keys({"Right", "Return"});
        EXPECT_TRUE(aboutOpensAndCloses()) << "F10, Right, Enter did not open About";
        running = {};
    }
}

constexpr const char* BusLauncher = "/usr/libexec/at-spi-bus-launcher";
constexpr const char* SystemPython = "/usr/bin/python3";

// Why a screen reader's buses cannot be had here; nothing when they can.
std::optional<std::string> NoAccessibilityBus()
{
    if (!e2e::OnPath("dbus-daemon") || !std::filesystem::exists(BusLauncher))
        return "dbus-daemon or at-spi2-core is missing; scripts/setup-debian.sh installs them";
    if (e2e::RunProgram({SystemPython, "-c", "import pyatspi"}, 60s) != std::optional<int>(0))
        return "python3-pyatspi is missing; scripts/setup-debian.sh installs it";
    return std::nullopt;
}

// A private session bus with the accessibility bus on it, and the environment that takes the
// program and the reader there.
struct TAccessibilityBus {
    e2e::TScratchDirectory Scratch;
    e2e::TPrivateSessionBus Bus{Scratch};
    std::vector<std::string> Environment{
        "DBUS_SESSION_BUS_ADDRESS=" + Bus.Address(), "QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1"};
    e2e::TChildProcess Launcher{{BusLauncher, "--launch-immediately", "--a11y=1"}, Environment};
};

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);)
        lines.push_back(line);
    return lines;
}

// The line of the tree that starts, past its indent, with the given role and name.
std::string NodeLine(const std::vector<std::string>& tree, const std::string& roleAndName)
{
    for (const std::string& line : tree)
        if (line.substr(line.find_first_not_of(' ')).starts_with(roleAndName + " | "))
            return line.substr(line.find_first_not_of(' '));
    return "";
}

TEST_F(DesktopEndToEnd, ScreenReaderReadsTheQuestion)
{
    if (const auto missing = NoAccessibilityBus())
        GTEST_SKIP() << *missing;
    const TAccessibilityBus buses;
    ASSERT_FALSE(buses.Bus.Address().empty()) << "dbus-daemon gave no address";
    const std::vector<std::string>& environment = buses.Environment;

    // Tags dropped, references decoded, the windows-1251 bytes read as characters.
    scripted->SetPage(QuestionPage("4711", "<b>Что</b> читать &laquo;вечером&raquo;?<br>Книги &amp; журналы"));
    StartWatching(environment);
    if (HasFatalFailure())
        return;
    const std::string reader = QWATCH_E2E_DIR "/atspi-reader.py";
    std::string treeText;
    ASSERT_EQ(
        e2e::RunProgram({SystemPython, reader, "tree", "qwatch"}, 60s, &treeText, environment), std::optional<int>(0))
        << treeText;
    std::printf("%s", treeText.c_str());
    const std::vector<std::string> tree = Lines(treeText);
    const std::string question = "Что читать «вечером»? Книги & журналы";
    struct TExpected {
        std::string RoleAndName;
        std::string Rest; // what follows on the line
    };
    const TExpected expected[] = {
        {"label | " + question, " |  | read-only | text: " + question},
        {"label | 4711", " |  | read-only | text: 4711"},
        {"label | №", " |  | read-only | text: №"},
        {"image | Аватар автора", " | 90 × 90 пикселей | "},
        {"progress bar | Ход опроса", ""},
        {"combo box | Категория", ""},
        {"combo box | Подкатегория", ""},
    };
    for (const TExpected& node : expected) {
        const std::string line = NodeLine(tree, node.RoleAndName);
        EXPECT_FALSE(line.empty()) << "no node " << node.RoleAndName;
        if (!node.Rest.empty() && !line.empty()) {
            EXPECT_EQ(line.substr(node.RoleAndName.size()), node.Rest) << node.RoleAndName;
        }
    }
    EXPECT_NE(treeText.find("text: Авто, мото"), std::string::npos) << "the list's text as its value";
    for (const char* caption : {"Аватар", "Вопрос", "Категории"})
        EXPECT_NE(treeText.find(std::string(" | ") + caption + " | "), std::string::npos) << caption;

    // A new question: the question and the id tell of their new texts.
    e2e::TChildProcess events({SystemPython, reader, "events", "qwatch", "20"}, environment);
    ASSERT_EQ(events.ReadLine(60s), std::optional<std::string>("ready"));
    std::this_thread::sleep_for(1500ms);
    scripted->SetPage(QuestionPage("4712", "Второй <i>вопрос</i>"));
    std::vector<std::string> heard;
    const auto hear = [&](const std::string& wanted) {
        for (const auto deadline = TClock::now() + 45s; TClock::now() < deadline;) {
            if (std::find(heard.begin(), heard.end(), wanted) != heard.end())
                return true;
            const auto line
                = events.ReadLine(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - TClock::now()));
            if (!line)
                break;
            heard.push_back(*line);
        }
        return std::find(heard.begin(), heard.end(), wanted) != heard.end();
    };
    EXPECT_TRUE(hear("object:text-changed:insert | label | Второй вопрос | Второй вопрос"));
    EXPECT_TRUE(hear("object:text-changed:delete | label | Второй вопрос | " + question));
    EXPECT_TRUE(hear("object:property-change:accessible-name | label | Второй вопрос | "));
    EXPECT_TRUE(hear("object:text-changed:insert | label | 4712 | 4712"));
    EXPECT_TRUE(hear("object:property-change:accessible-name | label | 4712 | "));
    // The window is active: the question becomes showing as the window's notification,
    // which a screen reader reads out.
    EXPECT_TRUE(hear("object:state-changed:showing | notification | Второй вопрос | 1"));
    for (const std::string& line : heard)
        std::printf("heard: %s\n", line.c_str());
    std::string treeAfter;
    e2e::RunProgram({SystemPython, reader, "tree", "qwatch"}, 60s, &treeAfter, environment);
    EXPECT_EQ(NodeLine(Lines(treeAfter), "notification | Второй вопрос"), "notification | Второй вопрос |  | ")
        << treeAfter;
    // Two at once: the newest is heard with how many came.
    scripted->SetPage("<a class=\"subj\" id=\"qheader:4714\">Q</a><index>Четвёртый</index> <a href=\"/mail/red/\">A</a>"
                      "<a class=\"subj\" id=\"qheader:4713\">Q</a><index>Третий</index> <a href=\"/mail/red/\">A</a>"
        + QuestionPage("4712", "Второй <i>вопрос</i>"));
    EXPECT_TRUE(hear("object:property-change:accessible-name | label | Новых вопросов: 2. Четвёртый | "));

    // F10 puts the keyboard on the menu bar, as its state says (Qt gives its items no
    // focused state; the pixels show the item, in MenuByKeyboard).
    Keys({"F10"});
    const auto menuBarFocused = [&] {
        std::string now;
        e2e::RunProgram({SystemPython, reader, "tree", "qwatch"}, 60s, &now, environment);
        for (const std::string& line : Lines(now))
            if (line.find("menu bar |") != std::string::npos)
                return line.find("focused") != std::string::npos;
        return false;
    };
    EXPECT_TRUE(WaitFor(menuBarFocused, 30s)) << "F10 did not put the keyboard on the menu bar";
}

// Questions that come together between two ticks: a notification each, oldest first, each
// opening its own reply page; one avatar request a tick; the window shows the newest. Past
// five, the newest's says how many more came.
TEST_F(DesktopEndToEnd, EveryQuestionBetweenTwoTicksIsNotified)
{
    if (!e2e::OnPath("dbus-daemon"))
        GTEST_SKIP() << "dbus-daemon is missing; scripts/setup-debian.sh installs it";
    const e2e::TScratchDirectory scratch;
    ASSERT_FALSE(scratch.Path().empty());
    const std::string dir = scratch.Path();
    // The desktop's URL handler, first on PATH: it writes down what it is asked to open.
    scratch.Write("bin/xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$*\" >> " + dir + "/opened\n", true);
    const std::string commands = dir + "/commands";
    ASSERT_EQ(mkfifo(commands.c_str(), 0600), 0);
    e2e::TNotificationBus notificationBus(scratch, {}, {QWATCH_NOTIFICATION_SERVER, commands, "--detail"});
    ASSERT_TRUE(notificationBus.Failure().empty()) << notificationBus.Failure();
    e2e::TChildProcess& server = notificationBus.Server();
    const char* path = std::getenv("PATH");
    std::vector<std::string> environment = notificationBus.Environment();
    environment.push_back("PATH=" + dir + "/bin:" + (path != nullptr ? path : "/usr/bin:/bin"));

    scripted->SetPage(ListingPage(6001, 6001));
    StartWatching(environment);
    if (HasFatalFailure())
        return;
    // Another window has the focus when the questions come.
    e2e::TChildProcess other({QWATCH_REFERENCE_BOX, "another program"}, Display().Environment());
    std::string otherWindow = Display().WaitForWindow(other.Pid(), 10s);
    ASSERT_FALSE(otherWindow.empty());
    ASSERT_TRUE(Display().Run({"xdotool", "windowfocus", otherWindow}));
    std::this_thread::sleep_for(300ms);

    const auto nextTick = [&] {
        const std::size_t pages = scripted->Requests(sitePort).size();
        return scripted->WaitForRequests(sitePort, pages + 1, 10s);
    };
    const auto notifications = [&](std::size_t count) {
        std::vector<std::string> lines;
        while (lines.size() < count) {
            const auto line = server.ReadLine(15s);
            if (!line)
                break;
            lines.push_back(*line);
        }
        return lines;
    };
    const std::string more = "и ещё 3";

    // Three between two ticks: the first tick showed 6001 with the window active.
    std::size_t avatars = scripted->AvatarRequests();
    scripted->SetPage(ListingPage(6004, 6001));
    EXPECT_EQ(notifications(3),
        (std::vector<std::string>{
            "notify 41 0 none Вопрос 6002", "notify 42 0 none Вопрос 6003", "notify 43 0 90x90 Вопрос 6004"}));
    ASSERT_TRUE(nextTick());
    EXPECT_EQ(scripted->AvatarRequests(), avatars + 1) << "one avatar a tick, the newest's";
    std::ofstream(commands) << "ActionInvoked 41 answer\nActionInvoked 42 answer\nActionInvoked 43 answer\n";
    const auto reply = [](int id) {
        return std::string(watch::SiteBase) + "/question/" + std::to_string(id) + "/?begin_reply=1#reply\n";
    };
    ASSERT_TRUE(WaitFor([&] { return ReadFile(dir + "/opened") == reply(6002) + reply(6003) + reply(6004); }, 10s))
        << "opened: " << ReadFile(dir + "/opened");

    // Eight: five of them in the places of the three and after them, and the newest says
    // how many more came.
    avatars = scripted->AvatarRequests();
    scripted->SetPage(ListingPage(6012, 6001));
    EXPECT_EQ(notifications(5),
        (std::vector<std::string>{"notify 41 41 none Вопрос 6008", "notify 42 42 none Вопрос 6009",
            "notify 43 43 none Вопрос 6010", "notify 44 0 none Вопрос 6011",
            "notify 45 0 90x90 Вопрос 6012\\n" + more}));
    ASSERT_TRUE(nextTick());
    EXPECT_EQ(scripted->AvatarRequests(), avatars + 1);

    // The window shows the newest: its «Ответить» opens that one's reply page.
    const auto [left, top] = ClientOrigin(e2e::GeometryOf(Display(), running.Window));
    const std::size_t openedBefore = ReadFile(dir + "/opened").size();
    ASSERT_TRUE(Display().Run({"xdotool", "mousemove", std::to_string(left + 112 + 360 + 50),
        std::to_string(top + 59 + 80 + 12), "click", "1"}));
    ASSERT_TRUE(WaitFor([&] { return ReadFile(dir + "/opened").size() > openedBefore; }, 10s));
    EXPECT_EQ(ReadFile(dir + "/opened").substr(openedBefore), reply(6012));
}

// Every text of the window asked for every piece a screen reader reads, by each boundary,
// at every offset from -2 to past its end: the question that starts with «, the id, «№» and
// the lists' editors. Each call is answered; then the window still reads and ends on
// «Выход» with 0.
// A screen reader hears of a menu item as focused once the keyboard is on it, whatever the
// pointer did on the menu bar before: F10 or Alt from a control lands on «Выход», and Esc
// goes back to the control. The pointer's hover alone is no focus.
TEST_F(DesktopEndToEnd, ScreenReaderHearsTheKeyboardsMenuItem)
{
    if (const auto missing = NoAccessibilityBus())
        GTEST_SKIP() << *missing;
    const TAccessibilityBus buses;
    ASSERT_FALSE(buses.Bus.Address().empty()) << "dbus-daemon gave no address";
    e2e::TStart start;
    start.Environment = buses.Environment;
    running = e2e::StartProgram(QWATCH_APP, start);
    ASSERT_TRUE(running.Display) << "Xvfb gave no display";
    ASSERT_FALSE(running.Window.empty()) << "the window did not appear";
    ASSERT_TRUE(Display().Run({"xdotool", "windowfocus", running.Window}));
    e2e::TChildProcess events(
        {SystemPython, QWATCH_E2E_DIR "/atspi-reader.py", "events", "qwatch", "600"}, buses.Environment);
    ASSERT_EQ(events.ReadLine(60s), std::optional<std::string>("ready"));

    // Tab after the pointer's way moves the keyboard on, so that the control it is on is
    // heard of after anything the pointer made heard.
    const std::string exitFocused = "object:state-changed:focused | menu item | Выход | 1";
    for (const e2e::TMenuPointerWay& way : e2e::MenuPointerWays(running.Window)) {
        for (const std::vector<std::string>& command : way.Pointer) {
            std::vector<std::string> arguments = {"xdotool"};
            arguments.insert(arguments.end(), command.begin(), command.end());
            EXPECT_TRUE(Display().Run(arguments)) << way.Name;
            std::this_thread::sleep_for(300ms);
        }
        Keys({"Tab", way.Key, "Escape"});
        std::vector<std::string> focused;
        for (const auto deadline = TClock::now() + 30s; focused.size() < 3 && TClock::now() < deadline;) {
            const auto line
                = events.ReadLine(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - TClock::now()));
            if (!line)
                break;
            if (line->starts_with("object:state-changed:focused | ") && line->ends_with(" | 1"))
                focused.push_back(*line);
        }
        std::string heard;
        for (const std::string& line : focused)
            heard += line + "\n";
        const bool landed = focused.size() == 3 && focused[0].find(" | menu item | ") == std::string::npos
            && focused[1] == exitFocused && focused[2] == focused[0];
        EXPECT_TRUE(landed) << way.Name << ": a control, then «Выход», then the control again; heard:\n" << heard;
    }
}

TEST_F(DesktopEndToEnd, ScreenReaderAsksEveryText)
{
    if (const auto missing = NoAccessibilityBus())
        GTEST_SKIP() << *missing;
    const TAccessibilityBus buses;
    ASSERT_FALSE(buses.Bus.Address().empty()) << "dbus-daemon gave no address";
    const std::vector<std::string>& environment = buses.Environment;

    scripted->SetPage(QuestionPage("4711", "&laquo;Как&raquo; <b>быть</b>? Никак.  "));
    StartWatching(environment);
    if (HasFatalFailure())
        return;
    const std::string reader = QWATCH_E2E_DIR "/atspi-reader.py";
    std::string asked;
    EXPECT_EQ(
        e2e::RunProgram({SystemPython, reader, "texts", "qwatch"}, 170s, &asked, environment), std::optional<int>(0))
        << asked;
    std::printf("%s", asked.c_str());
    const std::vector<std::string> lines = Lines(asked);
    const auto askedOf = [&lines](const std::string& object) {
        return std::count_if(
            lines.begin(), lines.end(), [&](const std::string& line) { return line.starts_with(object); });
    };
    for (const char* label : {"label | «Как» быть? Никак. | ", "label | 4711 | ", "label | № | "})
        EXPECT_EQ(askedOf(label), 1) << "not asked: " << label;
    EXPECT_EQ(askedOf("text |  | "), 2) << "the lists' editors";

    std::string tree;
    EXPECT_EQ(
        e2e::RunProgram({SystemPython, reader, "tree", "qwatch"}, 30s, &tree, environment), std::optional<int>(0));
    EXPECT_NE(tree.find("label | 4711 | "), std::string::npos) << tree;
    ASSERT_TRUE(Display().Run({"xdotool", "windowfocus", running.Window}));
    Keys({"F10", "Return"});
    EXPECT_EQ(running.Program->WaitExit(10s), std::optional<int>(0)) << "Выход did not end the program with 0";
}

} // namespace
