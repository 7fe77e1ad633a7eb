// The real executable under a real X server: a category chosen and Start pressed through
// xdotool, the requests it makes as a scripted site logs them, the avatar's pixels on the
// screen, and the one error box of a missing avatar. Then the same program on a headless
// Wayland compositor: typed to through the compositor's seat, seen through its screen.
//
// The program has its site addresses compiled in, and the default build points them at
// loopback ports; the scripted site listens on exactly those (127.0.0.1 only), so the
// program under test is the very one the build makes.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <sstream>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "net/Address.h"
#include "tests/e2e/ChildProcess.h"
#include "tests/e2e/Desktop.h"
#include "tests/support/Fixtures.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/TestCertificates.h"
#include "watch/Site.h"

namespace {

using e2e::GeometryOf;
using e2e::LoopbackHostPort;
using e2e::OnPath;
using e2e::ReadPpm;
using e2e::StartProgram;
using e2e::TakeScreenshot;
using e2e::TDisplay;
using e2e::TGeometry;
using e2e::TRunningProgram;
using e2e::TScreenshot;
using e2e::TScriptedSite;
using e2e::TStart;
using e2e::WaitFor;
using testsupport::ReadFile;

using namespace std::chrono_literals;
using TClock = std::chrono::steady_clock;

// The page of one question in the first category, by the author whose avatar it shows.
std::string QuestionPage(const std::string& id, const std::string& author)
{
    return "<html><body><a class=\"subj\" id=\"qheader:" + id + "\">Вопрос</a><index>Вопрос номер " + id
        + "</index> <a href=\"/mail/" + author + "/\">Автор</a></body></html>";
}

// The files of Qt's image-format plugins that a running process has loaded.
std::vector<std::string> ImageFormatPlugins(pid_t pid)
{
    std::vector<std::string> plugins;
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    for (std::string line; std::getline(maps, line);) {
        const std::size_t path = line.find('/');
        if (path != std::string::npos && line.find("/plugins/imageformats/", path) != std::string::npos
            && std::find(plugins.begin(), plugins.end(), line.substr(path)) == plugins.end())
            plugins.push_back(line.substr(path));
    }
    return plugins;
}

bool IsRed(const std::array<int, 3>& pixel)
{
    return pixel[0] > 190 && pixel[1] < 70 && pixel[2] < 70;
}

bool IsWhite(const std::array<int, 3>& pixel)
{
    return pixel[0] > 240 && pixel[1] > 240 && pixel[2] > 240;
}

// The avatar box lies 16, 75 into the client area, which sits below the menu bar and is
// 195 high; every sample of the 90 x 90 box must be red, and the frame right of it white.
void ExpectRedAvatarInTheBox(const TScreenshot& shot, const TGeometry& window, const char* when)
{
    const int left = window.X + 16;
    const int top = window.Y + (window.Height - 195) + 75;
    for (const auto& [dx, dy] : {std::pair{2, 2}, {45, 45}, {87, 2}, {2, 87}, {87, 87}})
        EXPECT_TRUE(IsRed(shot.At(left + dx, top + dy))) << when << ": box pixel " << dx << "," << dy;
    EXPECT_TRUE(IsWhite(shot.At(left + 93, top + 45))) << when << ": the frame right of the box";
}

std::string ExpectedRequest(std::string_view target, std::string_view host, std::string_view cookie)
{
    std::string request = "GET " + std::string(target) + " HTTP/1.1\r\nContent-Type: text/html\r\nHost: "
        + std::string(host) + "\r\nAccept: text/html, */*\r\nUser-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n";
    if (!cookie.empty())
        request += "Cookie: " + std::string(cookie) + "\r\n";
    return request + "\r\n";
}

// The focus starts on Ответить: Tab reaches the category list, Down picks "Авто, мото",
// Tab reaches Начать and Space presses it.
bool ChooseTheFirstCategoryAndStart(const TDisplay& display, const std::string& window)
{
    if (!display.Run({"xdotool", "windowfocus", window}))
        return false;
    std::this_thread::sleep_for(300ms);
    return display.Run({"xdotool", "key", "--clearmodifiers", "Tab", "Down", "Tab", "space"}).has_value();
}

long long Milliseconds(TClock::duration duration)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(duration).count();
}

// The scripted site, listening where a build with the default addresses looks for both of
// its servers.
class TDefaultSiteTest : public testing::Test {
protected:
    void SetUp() override
    {
        site = LoopbackHostPort(watch::SiteBase);
        avatars = LoopbackHostPort(watch::AvatarBase);
        if (!site || !avatars)
            GTEST_SKIP() << "built for another site (" << watch::SiteBase << "); this test needs the loopback defaults";
        try {
            scripted = std::make_unique<TScriptedSite>(site->second, avatars->second, "e2e=1; path=/");
        } catch (const std::exception& failure) {
            FAIL() << "cannot listen where the program looks (is the demo site running?): " << failure.what();
        }
    }

    std::optional<std::pair<std::string, std::uint16_t>> site;
    std::optional<std::pair<std::string, std::uint16_t>> avatars;
    std::unique_ptr<TScriptedSite> scripted;
};

class WindowEndToEnd : public TDefaultSiteTest { };
class WaylandEndToEnd : public TDefaultSiteTest { };
class SwayEndToEnd : public TDefaultSiteTest { };

TEST_F(WindowEndToEnd, WatchesTheChosenCategoryShowsTheAvatarAndOneErrorBox)
{
    for (const char* program : {"Xvfb", "xdotool", "import", "convert"})
        if (!OnPath(program))
            GTEST_SKIP() << program << " is missing; scripts/setup-debian.sh installs it";
    scripted->SetPage(QuestionPage("1001", "red"));

    const TRunningProgram running = StartProgram(QWATCH_APP);
    ASSERT_TRUE(running.Display) << "Xvfb gave no display";
    ASSERT_FALSE(running.Window.empty()) << "the window did not appear";
    const TDisplay& display = *running.Display;
    const e2e::TChildProcess& program = *running.Program;
    const std::string& window = running.Window;
    const std::string caption = display.WindowName(window);
    EXPECT_EQ(caption, "Парсер вопросов " + std::string(net::WithoutScheme(watch::SiteBase)));
    const TGeometry geometry = GeometryOf(display, window);
    EXPECT_EQ(geometry.Width, 586);

    ASSERT_TRUE(ChooseTheFirstCategoryAndStart(display, window));
    const auto started = TClock::now();

    const std::uint16_t sitePort = site->second;
    const std::uint16_t avatarPort = avatars->second;
    const std::string siteHost = site->first + ":" + std::to_string(sitePort);
    const std::string avatarHost = avatars->first + ":" + std::to_string(avatarPort);

    // Two ticks: a new question with its avatar, then the same question again.
    ASSERT_TRUE(scripted->WaitForRequests(sitePort, 2, 45s)) << "fewer than two page requests";
    std::this_thread::sleep_for(1s);
    auto pages = scripted->Requests(sitePort);
    auto pictures = scripted->Requests(avatarPort);
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_EQ(pages[0].Head, ExpectedRequest("/auto/", siteHost, ""));
    EXPECT_EQ(pages[1].Head, ExpectedRequest("/auto/", siteHost, "e2e=1"));
    EXPECT_NEAR(Milliseconds(pages[0].Time - started), 5000, 600) << "first tick after Start";
    EXPECT_NEAR(Milliseconds(pages[1].Time - pages[0].Time), 5000, 600) << "the tick interval";
    ASSERT_EQ(pictures.size(), 1u) << "an avatar only for the new identifier";
    EXPECT_EQ(pictures[0].Head, ExpectedRequest("/mail/red/_avatarsmall.jpg", avatarHost, ""));

    const auto shot = TakeScreenshot(display, "window-e2e-avatar");
    ASSERT_TRUE(shot);
    ExpectRedAvatarInTheBox(*shot, geometry, "after two ticks");
    // The window, its pictures and the avatar show without any of Qt's image-format plugins:
    // the pictures are compiled in, and the program decodes the avatar itself.
    EXPECT_EQ(ImageFormatPlugins(program.Pid()), std::vector<std::string>());

    // A new question whose author has no avatar: one error box with the status line, and
    // the ticks go on while it is open.
    scripted->SetPage(QuestionPage("1002", "missing"));
    ASSERT_TRUE(scripted->WaitForRequests(avatarPort, 2, 30s));
    std::vector<std::string> boxes;
    for (const auto deadline = TClock::now() + 30s; boxes.empty() && TClock::now() < deadline;) {
        boxes = display.WindowsNamed(program.Pid(), "qwatch");
        if (boxes.empty())
            std::this_thread::sleep_for(100ms);
    }
    ASSERT_EQ(boxes.size(), 1u) << "one error box, titled with the program's name";
    // The box must hold the status line: it looks the same, pixel for pixel above its button
    // row, as the program's error box given that line.
    const TGeometry boxGeometry = GeometryOf(display, boxes.front());
    const auto boxShot = TakeScreenshot(display, "window-e2e-box");
    ASSERT_TRUE(boxShot);
    {
        e2e::TChildProcess reference({QWATCH_REFERENCE_BOX, "HTTP/1.1 404 Not Found"}, display.Environment());
        std::vector<std::string> referenceWindows;
        for (const auto deadline = TClock::now() + 30s; referenceWindows.empty() && TClock::now() < deadline;) {
            referenceWindows = display.VisibleWindows(reference.Pid());
            if (referenceWindows.empty())
                std::this_thread::sleep_for(100ms);
        }
        ASSERT_EQ(referenceWindows.size(), 1u);
        std::this_thread::sleep_for(500ms);
        const TGeometry referenceGeometry = GeometryOf(display, referenceWindows.front());
        const auto referenceShot = TakeScreenshot(display, "window-e2e-reference-box");
        ASSERT_TRUE(referenceShot);
        ASSERT_EQ(referenceGeometry.Width, boxGeometry.Width) << "the box is as wide as one with the status line";
        ASSERT_EQ(referenceGeometry.Height, boxGeometry.Height);
        int differing = 0;
        for (int y = 0; y < boxGeometry.Height - 45; ++y)
            for (int x = 0; x < boxGeometry.Width; ++x)
                differing += boxShot->At(boxGeometry.X + x, boxGeometry.Y + y)
                    != referenceShot->At(referenceGeometry.X + x, referenceGeometry.Y + y);
        EXPECT_EQ(differing, 0) << "pixels that differ from the box showing \"HTTP/1.1 404 Not Found.\"";
    }

    const std::size_t pagesBefore = scripted->Requests(sitePort).size();
    ASSERT_TRUE(scripted->WaitForRequests(sitePort, pagesBefore + 1, 8s)) << "watching goes on under the box";
    EXPECT_EQ(scripted->Requests(avatarPort).size(), 2u) << "the same question fetches no avatar";
    EXPECT_EQ(display.WindowsNamed(program.Pid(), "qwatch").size(), 1u) << "still one box";
    const auto shotUnderBox = TakeScreenshot(display, "window-e2e-error");
    ASSERT_TRUE(shotUnderBox);
    ExpectRedAvatarInTheBox(*shotUnderBox, geometry, "the previous avatar stays");
}

// A headless weston with the test's keyboard module, in a private runtime folder.
class TWeston {
public:
    TWeston()
    {
        char folder[] = "/tmp/qwatch-wayland-XXXXXX";
        if (!mkdtemp(folder))
            throw std::runtime_error("mkdtemp failed");
        m_folder = folder;
        m_commandsPath = m_folder + "/commands";
        if (mkfifo(m_commandsPath.c_str(), 0600) < 0)
            throw std::runtime_error("mkfifo failed");
        m_compositor = std::make_unique<e2e::TChildProcess>(
            std::vector<std::string>{"weston", "--backend=headless-backend.so", "--use-pixman", "--width=1024",
                "--height=768", "--shell=kiosk-shell.so", "--idle-time=0", "--socket=" + SocketName,
                std::string("--modules=") + QWATCH_WESTON_KEYBOARD},
            std::vector<std::string>{"XDG_RUNTIME_DIR=" + m_folder, "QWATCH_E2E_COMMANDS=" + m_commandsPath});
    }
    ~TWeston()
    {
        if (m_commands >= 0)
            close(m_commands);
        m_compositor.reset();
        std::error_code ignored;
        std::filesystem::remove_all(m_folder, ignored);
    }

    bool WaitForSocket(std::chrono::milliseconds timeout) const
    {
        const std::string socket = m_folder + "/" + SocketName;
        for (const auto deadline = TClock::now() + timeout; TClock::now() < deadline;) {
            if (access(socket.c_str(), F_OK) == 0)
                return true;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }
    std::vector<std::string> ClientEnvironment() const
    {
        return {"XDG_RUNTIME_DIR=" + m_folder, "WAYLAND_DISPLAY=" + SocketName, "QT_QPA_PLATFORM=wayland"};
    }
    // The next report of the module that starts with prefix; others are passed over.
    std::optional<std::string> WaitForReport(std::string_view prefix, std::chrono::milliseconds timeout)
    {
        for (const auto deadline = TClock::now() + timeout; TClock::now() < deadline;) {
            const auto line = m_compositor->ReadLine(
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - TClock::now()));
            if (line && line->starts_with(prefix))
                return line;
        }
        return std::nullopt;
    }
    void Send(const std::string& command)
    {
        if (m_commands < 0)
            m_commands = open(m_commandsPath.c_str(), O_WRONLY | O_CLOEXEC);
        const std::string line = command + "\n";
        ASSERT_EQ(write(m_commands, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    }
    // Presses and releases each key, given by its evdev code.
    void Type(std::initializer_list<int> keys)
    {
        for (const int key : keys) {
            Send("key " + std::to_string(key));
            std::this_thread::sleep_for(150ms);
        }
    }
    std::optional<TScreenshot> Screenshot()
    {
        const std::string path = m_folder + "/shot.ppm";
        Send("shot " + path);
        if (!WaitForReport("shot", 30s))
            return std::nullopt;
        return ReadPpm(path);
    }

private:
    inline static const std::string SocketName = "qwatch-e2e";
    std::string m_folder;
    std::string m_commandsPath;
    int m_commands = -1;
    std::unique_ptr<e2e::TChildProcess> m_compositor;
};

// Wherever the compositor put the window: a 90 x 90 red square somewhere on the screen.
bool ShowsRedSquare(const TScreenshot& shot)
{
    for (int y = 0; y + 90 <= shot.Height; y += 4)
        for (int x = 0; x + 90 <= shot.Width; x += 4) {
            bool red = true;
            for (int dy = 0; red && dy < 86; dy += 5)
                for (int dx = 0; red && dx < 86; dx += 5)
                    red = IsRed(shot.At(x + dx, y + dy));
            if (red)
                return true;
        }
    return false;
}

// The same program on a Wayland compositor. The keys travel the compositor's own seat, the
// screen is the compositor's, and the placement is the compositor's too.
TEST_F(WaylandEndToEnd, WatchesAndExits)
{
    if (!OnPath("weston") || std::string_view(QWATCH_WESTON_KEYBOARD).empty())
        GTEST_SKIP() << "weston or libweston-10-dev is missing; scripts/setup-debian.sh installs them";
    scripted->SetPage(QuestionPage("2001", "red"));

    TWeston weston;
    ASSERT_TRUE(weston.WaitForSocket(60s)) << "weston did not start";
    e2e::TChildProcess program({QWATCH_APP}, weston.ClientEnvironment());
    const auto focus = weston.WaitForReport("focus top-level", 60s);
    ASSERT_TRUE(focus) << "the window did not come up";
    EXPECT_NE(focus->find("'Парсер вопросов " + std::string(watch::SiteBase.substr(7)) + "'"), std::string::npos)
        << *focus;

    // As under X: Tab to the category list, Down to "Авто, мото", Tab to Начать, Space.
    std::this_thread::sleep_for(500ms);
    weston.Type({15, 108, 15, 57});
    ASSERT_TRUE(scripted->WaitForRequests(avatars->second, 1, 45s)) << "no avatar request after a page";
    const auto pages = scripted->Requests(site->second);
    ASSERT_GE(pages.size(), 1u);
    EXPECT_EQ(pages[0].Head, ExpectedRequest("/auto/", site->first + ":" + std::to_string(site->second), ""));

    bool shown = false;
    for (const auto deadline = TClock::now() + 30s; !shown && TClock::now() < deadline;) {
        const auto shot = weston.Screenshot();
        ASSERT_TRUE(shot) << "the compositor gave no picture";
        shown = ShowsRedSquare(*shot);
        if (!shown)
            std::this_thread::sleep_for(200ms);
    }
    EXPECT_TRUE(shown) << "the avatar is not on the screen";

    // A question whose author has no avatar: the error box comes up titled with the
    // program's name, Enter closes it, and the focus returns to the window.
    scripted->SetPage(QuestionPage("2002", "missing"));
    ASSERT_TRUE(weston.WaitForReport("focus top-level window 'qwatch'", 45s)) << "no error box";
    weston.Type({28});
    ASSERT_TRUE(weston.WaitForReport("focus top-level window 'Парсер вопросов", 30s)) << "the box did not close";

    // Alt alone opens the menu bar on its first item, Выход; Enter chooses it.
    weston.Type({56, 28});
    EXPECT_EQ(program.WaitExit(30s), std::optional<int>(0)) << "Exit did not end the program with 0";
}

// The program built for https servers against a TLS site on the ports it names, trusting the
// site's authority through SSL_CERT_FILE: the same request bytes arrive over TLS, the secure
// cookie comes back, the reconnect after the avatar resumes, and the avatar shows.
// Qt's own options on the command line change nothing: the caption, the place, the
// direction and the style stay, pixel for pixel.
TEST_F(WindowEndToEnd, QtOptionsOnTheCommandLineChangeNothing)
{
    for (const char* program : {"Xvfb", "xdotool", "import", "convert"})
        if (!OnPath(program))
            GTEST_SKIP() << program << " is missing; scripts/setup-debian.sh installs it";
    struct TSeen {
        std::string Caption;
        TGeometry Geometry;
        std::string Pixels;
    };
    const auto see = [](const TStart& start, const std::string& name) -> std::optional<TSeen> {
        const TRunningProgram running = StartProgram(QWATCH_APP, start);
        if (!running.Display || running.Window.empty())
            return std::nullopt;
        std::this_thread::sleep_for(500ms);
        TSeen seen{running.Display->WindowName(running.Window), GeometryOf(*running.Display, running.Window), {}};
        const auto shot = TakeScreenshot(*running.Display, name);
        if (!shot)
            return std::nullopt;
        for (int y = seen.Geometry.Y; y < seen.Geometry.Y + seen.Geometry.Height; ++y)
            seen.Pixels += shot->Pixels.substr((static_cast<std::size_t>(y) * shot->Width + seen.Geometry.X) * 3,
                static_cast<std::size_t>(seen.Geometry.Width) * 3);
        return seen;
    };
    const auto plain = see({}, "window-e2e-no-options");
    ASSERT_TRUE(plain) << "the window did not appear";
    TStart withOptions;
    withOptions.Arguments = {"-qwindowtitle", "X", "-qwindowgeometry", "300x200+10+20", "-reverse", "-style", "windows",
        "-platform", "offscreen"};
    const auto optioned = see(withOptions, "window-e2e-qt-options");
    ASSERT_TRUE(optioned) << "the window did not appear with Qt's options";
    EXPECT_EQ(optioned->Caption, "Парсер вопросов " + std::string(net::WithoutScheme(watch::SiteBase)));
    EXPECT_EQ(optioned->Caption, plain->Caption);
    EXPECT_EQ(optioned->Geometry.X, plain->Geometry.X);
    EXPECT_EQ(optioned->Geometry.Y, plain->Geometry.Y);
    EXPECT_EQ(optioned->Geometry.Width, plain->Geometry.Width);
    EXPECT_EQ(optioned->Geometry.Height, plain->Geometry.Height);
    EXPECT_EQ(optioned->Geometry.X, (1024 - plain->Geometry.Width) / 2) << "centred";
    EXPECT_TRUE(optioned->Pixels == plain->Pixels) << "the same window, neither mirrored nor restyled";
}

// The steepest colour step between neighbouring pixels of a button's picture, the picture
// being the pixels in colour inside the button (its bevel and caption are grey).
int SteepestPictureStep(const TScreenshot& shot, int left, int top, int width, int height)
{
    int pictureLeft = left + width, pictureRight = -1, pictureTop = top + height, pictureBottom = -1;
    for (int y = top; y < top + height; ++y)
        for (int x = left; x < left + width; ++x) {
            const auto pixel = shot.At(x, y);
            if (std::max({pixel[0], pixel[1], pixel[2]}) - std::min({pixel[0], pixel[1], pixel[2]}) > 80) {
                pictureLeft = std::min(pictureLeft, x);
                pictureRight = std::max(pictureRight, x);
                pictureTop = std::min(pictureTop, y);
                pictureBottom = std::max(pictureBottom, y);
            }
        }
    int steepest = 0;
    const auto step = [&](int x0, int y0, int x1, int y1) {
        const auto a = shot.At(x0, y0);
        const auto b = shot.At(x1, y1);
        for (int channel = 0; channel < 3; ++channel)
            steepest = std::max(steepest, std::abs(a[channel] - b[channel]));
    };
    for (int y = pictureTop; y <= pictureBottom; ++y)
        for (int x = pictureLeft; x <= pictureRight; ++x) {
            if (x < pictureRight)
                step(x, y, x + 1, y);
            if (y < pictureBottom)
                step(x, y, x, y + 1);
        }
    return steepest;
}

// At twice the density each button picture is a rendering of its own, as sharp as at 1x:
// a 16-pixel picture scaled up would have steps about half as steep.
TEST_F(WindowEndToEnd, ButtonPicturesAsSharpAtTwiceTheDensity)
{
    for (const char* program : {"Xvfb", "xdotool", "import", "convert"})
        if (!OnPath(program))
            GTEST_SKIP() << program << " is missing; scripts/setup-debian.sh installs it";
    struct TButton {
        const char* Name;
        int Left, Top, Width, Height; // in the client area, at 1x
    };
    const TButton buttons[] = {
        {"Начать", 8 + 407, 8 + 14, 82, 26},
        {"Стоп", 8 + 496, 8 + 14, 75, 25},
        {"Ответить", 112 + 360, 59 + 80, 99, 25},
    };
    std::map<int, std::vector<int>> steps;
    for (const int scale : {1, 2}) {
        const TRunningProgram running
            = StartProgram(QWATCH_APP, {{}, {"QT_SCALE_FACTOR=" + std::to_string(scale)}, "1280x1024x24"});
        ASSERT_TRUE(running.Display && !running.Window.empty()) << "the window did not appear at " << scale << "x";
        // The focus frame of Ответить would colour its bevel: it goes to the list.
        ASSERT_TRUE(running.Display->Run({"xdotool", "windowfocus", running.Window}));
        std::this_thread::sleep_for(300ms);
        ASSERT_TRUE(running.Display->Run({"xdotool", "key", "--clearmodifiers", "Tab"}));
        std::this_thread::sleep_for(500ms);
        const TGeometry window = GeometryOf(*running.Display, running.Window);
        ASSERT_EQ(window.Width, 586 * scale);
        const auto shot = TakeScreenshot(*running.Display, "window-e2e-density-" + std::to_string(scale) + "x");
        ASSERT_TRUE(shot);
        const int clientTop = window.Y + window.Height - 195 * scale;
        for (const TButton& button : buttons) {
            // Inside the bevel.
            const int inset = 3 * scale;
            steps[scale].push_back(SteepestPictureStep(*shot, window.X + button.Left * scale + inset,
                clientTop + button.Top * scale + inset, button.Width * scale - 2 * inset,
                button.Height * scale - 2 * inset));
        }
    }
    for (std::size_t index = 0; index < std::size(buttons); ++index) {
        std::printf("%s: steepest step %d at 1x, %d at 2x\n", buttons[index].Name, steps[1][index], steps[2][index]);
        EXPECT_GT(steps[1][index], 100) << buttons[index].Name << ": no picture found";
        EXPECT_GE(steps[2][index] * 10, steps[1][index] * 9) << buttons[index].Name;
    }
}

TEST(HttpsEndToEnd, WatchesAnHttpsSite)
{
    for (const char* program : {"Xvfb", "xdotool", "import", "convert"})
        if (!OnPath(program))
            GTEST_SKIP() << program << " is missing; scripts/setup-debian.sh installs it";
    const auto site = LoopbackHostPort(QWATCH_HTTPS_SITE_BASE);
    const auto avatars = LoopbackHostPort(QWATCH_HTTPS_AVATAR_BASE);
    ASSERT_TRUE(site && avatars);

    const testsupport::TTlsMode tls{testsupport::TrustedAuthority().Issue({site->first, avatars->first})};
    const std::string page = "<html><body><a class=\"subj\" id=\"qheader:2001\">Q</a><index>Question 2001</index> "
                             "<a href=\"/mail/red/\">A</a></body></html>";
    const std::string avatar = ReadFile(QWATCH_E2E_DIR "/red90.jpg");
    testsupport::TLoopbackServer pages(
        [&](const testsupport::TRequest&) {
            return testsupport::Respond(200, page, {{"Set-Cookie", "e2e=1; path=/; Secure"}});
        },
        tls, site->second);
    testsupport::TLoopbackServer pictures(
        [&](const testsupport::TRequest&) { return testsupport::Respond(200, avatar); }, tls, avatars->second);

    const TRunningProgram running = StartProgram(QWATCH_HTTPS_APP);
    ASSERT_TRUE(running.Display) << "Xvfb gave no display";
    ASSERT_FALSE(running.Window.empty()) << "the window did not appear";
    const TDisplay& display = *running.Display;
    EXPECT_EQ(
        display.WindowName(running.Window), "Парсер вопросов " + site->first + ":" + std::to_string(site->second));
    ASSERT_TRUE(ChooseTheFirstCategoryAndStart(display, running.Window));

    ASSERT_TRUE(pages.WaitForRequests(2, 45s)) << "fewer than two page requests";
    ASSERT_TRUE(pictures.WaitForRequests(1, 1s));
    const std::string siteHost = site->first + ":" + std::to_string(site->second);
    const auto pageRequests = pages.Requests();
    EXPECT_EQ(pageRequests[0].Bytes, ExpectedRequest("/auto/", siteHost, ""));
    EXPECT_EQ(pageRequests[1].Bytes, ExpectedRequest("/auto/", siteHost, "e2e=1"));
    EXPECT_EQ(pageRequests[0].ServerName, site->first);
    EXPECT_EQ(pageRequests[1].Connection, 2u) << "the avatar's host came between";
    EXPECT_TRUE(pageRequests[1].Resumed) << "the reconnect resumed the page host's session";
    EXPECT_EQ(pictures.Requests()[0].Bytes,
        ExpectedRequest("/mail/red/_avatarsmall.jpg", avatars->first + ":" + std::to_string(avatars->second), ""));

    std::this_thread::sleep_for(500ms);
    const auto shot = TakeScreenshot(display, "window-e2e-https");
    ASSERT_TRUE(shot);
    ExpectRedAvatarInTheBox(*shot, GeometryOf(display, running.Window), "over https");
}

// The environment with directory/bin, where the test's scripts are, ahead of the rest of PATH.
std::vector<std::string> WithScriptsFirst(std::vector<std::string> environment, const std::string& directory)
{
    const char* path = std::getenv("PATH");
    environment.push_back("PATH=" + directory + "/bin:" + (path != nullptr ? path : "/usr/bin:/bin"));
    return environment;
}

// wtype's keys to the focused window on a Wayland compositor: Tab to the category list, Down
// to "Авто, мото", Tab to Начать, Space; wtype's exit status.
std::optional<int> TypeStartWatching(const std::vector<std::string>& environment)
{
    return e2e::RunProgram({"wtype", "-s", "1000", "-d", "150", "-k", "Tab", "-k", "Down", "-k", "Tab", "-k", "space"},
        10s, nullptr, environment);
}

// dunst with a white card at the top right, kept until acted on; its menu program picks
// «Ответить», and every notification it takes is written down by a script.
std::string DunstConfiguration(const std::string& directory)
{
    std::string urgencies;
    for (const char* urgency : {"urgency_low", "urgency_normal", "urgency_critical"})
        urgencies += std::string("[") + urgency
            + "]\n    background = \"#ffffff\"\n    foreground = \"#202020\"\n    frame_color = \"#8da0b3\"\n"
              "    timeout = 0\n";
    return "[global]\n    font = DejaVu Sans 10\n    width = 380\n    origin = top-right\n    offset = 10x10\n"
           "    markup = full\n    format = \"<b>%s</b>\\n%b\"\n    show_indicators = no\n    icon_position = left\n"
           "    min_icon_size = 0\n    max_icon_size = 90\n    frame_width = 1\n    padding = 10\n"
           "    horizontal_padding = 10\n    dmenu = "
        + directory + "/dmenu\n    browser = /bin/false\n" + urgencies
        + "[record]\n    appname = \"*\"\n    script = " + directory + "/record\n";
}

TEST_F(WindowEndToEnd, NotifiesAQuestionInTheBackground)
{
    for (const char* program : {"Xvfb", "xdotool", "xprop", "import", "convert", "dbus-daemon", "dunst", "dunstctl"})
        if (!OnPath(program))
            GTEST_SKIP() << program << " is missing; scripts/setup-debian.sh installs it";
    scripted->SetPage(QuestionPage("2001", "red"));

    const e2e::TScratchDirectory scratch;
    ASSERT_FALSE(scratch.Path().empty());
    const std::string dir = scratch.Path();
    scratch.Write("dunstrc", DunstConfiguration(dir));
    scratch.Write("dmenu", "#!/bin/sh\ngrep -m1 'Ответить'\n", true);
    scratch.Write("record",
        "#!/bin/sh\nprintf '%s\\n%s\\n%s\\n' \"$DUNST_APP_NAME\" \"$DUNST_SUMMARY\" \"$DUNST_BODY\" > " + dir
            + "/shown.tmp && mv " + dir + "/shown.tmp " + dir + "/shown\n",
        true);
    // The desktop's URL handler, first on PATH: it writes down what it is asked to open.
    scratch.Write("bin/xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$*\" >> " + dir + "/opened\n", true);

    e2e::TChildProcess xvfb({"Xvfb", "-displayfd", "1", "-screen", "0", "1024x768x24", "-nolisten", "tcp"});
    const auto displayNumber = xvfb.ReadLine(60s);
    ASSERT_TRUE(displayNumber) << "Xvfb gave no display";
    const TDisplay display(":" + *displayNumber);
    e2e::TNotificationBus dunst(
        scratch, display.Environment(), {"dunst", "-config", dir + "/dunstrc"}, {"dunstctl", "is-paused"});
    ASSERT_TRUE(dunst.Failure().empty()) << dunst.Failure();
    const std::vector<std::string> environment = dunst.Environment();

    const std::vector<std::string> programEnvironment = WithScriptsFirst(environment, dir);
    e2e::TChildProcess program({QWATCH_APP}, programEnvironment);
    std::string window = display.WaitForWindow(program.Pid(), 60s);
    ASSERT_FALSE(window.empty()) << "the window did not appear";
    ASSERT_TRUE(display.Run({"xdotool", "windowfocus", window}));
    std::this_thread::sleep_for(300ms);
    ASSERT_TRUE(display.Run({"xdotool", "key", "--clearmodifiers", "Tab", "Down", "Tab", "space"}));

    // Another window has the focus when the first tick brings the question.
    e2e::TChildProcess other({QWATCH_REFERENCE_BOX, "another program"}, display.Environment());
    std::string otherWindow = display.WaitForWindow(other.Pid(), 30s);
    ASSERT_FALSE(otherWindow.empty());
    ASSERT_TRUE(display.Run({"xdotool", "windowfocus", otherWindow}));

    ASSERT_TRUE(WaitFor([&] { return std::filesystem::exists(dir + "/shown"); }, 45s)) << "dunst showed nothing";
    EXPECT_EQ(ReadFile(dir + "/shown"), "qwatch\nАвто, мото\nВопрос номер 2001\n");
    std::this_thread::sleep_for(500ms);

    // The card at the top right holds the red avatar.
    const auto shot = TakeScreenshot(display, "notify-e2e");
    ASSERT_TRUE(shot);
    int red = 0;
    for (int y = 0; y < 200; ++y)
        for (int x = shot->Width - 420; x < shot->Width; ++x)
            red += IsRed(shot->At(x, y));
    EXPECT_GT(red, 80 * 80) << "red pixels in the notification";

    // The taskbar entry asks for attention: the urgency hint is on the window itself.
    const auto urgent = [&] {
        return display.Run({"xprop", "-id", window, "WM_HINTS"}).value_or("").find("urgency hint bit is set")
            != std::string::npos;
    };
    EXPECT_TRUE(urgent());

    // «Ответить» from dunst's menu opens the question's reply page.
    ASSERT_TRUE(e2e::RunProgram({"dunstctl", "context"}, 10s, nullptr, environment) == 0);
    ASSERT_TRUE(WaitFor([&] { return std::filesystem::exists(dir + "/opened"); }, 30s)) << "nothing was opened";
    EXPECT_EQ(ReadFile(dir + "/opened"), std::string(watch::SiteBase) + "/question/2001/?begin_reply=1#reply\n");

    // Activating the window ends the request for attention.
    ASSERT_TRUE(display.Run({"xdotool", "windowfocus", window}));
    EXPECT_TRUE(WaitFor([&] { return !urgent(); }, 30s));
}

// sway on its headless back end in a private runtime folder, with the test's own
// configuration: a window activated with a valid token takes the focus (sway's default only
// marks it urgent). sway refuses to run as root, so a root test runs it as nobody, in a
// folder that nobody owns.
class TSway {
public:
    TSway()
    {
        char folder[] = "/tmp/qwatch-sway-XXXXXX";
        if (!mkdtemp(folder))
            throw std::runtime_error("mkdtemp failed");
        m_folder = folder;
        const std::string config = m_folder + "/config";
        std::ofstream(config) << "focus_on_window_activation focus\noutput HEADLESS-1 resolution " << ScreenWidth << "x"
                              << ScreenHeight << "\n";
        // Its debug log tells what became of an activation request.
        std::vector<std::string> arguments{"sh", "-c", "exec sway -d -c " + config + " 2> " + m_folder + "/log"};
        if (geteuid() == 0) {
            if (chown(m_folder.c_str(), 65534, 65534) != 0)
                throw std::runtime_error("cannot give the runtime folder to nobody");
            arguments.insert(arguments.begin(), {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
        }
        m_compositor = std::make_unique<e2e::TChildProcess>(arguments,
            std::vector<std::string>{"XDG_RUNTIME_DIR=" + m_folder, "WLR_BACKENDS=headless",
                "WLR_LIBINPUT_NO_DEVICES=1", "WLR_RENDERER=pixman", "HOME=" + m_folder});
    }
    ~TSway()
    {
        m_compositor.reset();
        std::error_code ignored;
        std::filesystem::remove_all(m_folder, ignored);
    }

    static constexpr int ScreenWidth = 1024;
    static constexpr int ScreenHeight = 768;

    bool WaitForSockets(std::chrono::milliseconds timeout)
    {
        return WaitFor(
            [&] {
                std::error_code ignored;
                for (const auto& entry : std::filesystem::directory_iterator(m_folder, ignored)) {
                    const std::string name = entry.path().filename();
                    if (name.starts_with("wayland-") && !name.ends_with(".lock"))
                        m_display = name;
                    else if (name.starts_with("sway-ipc."))
                        m_ipc = entry.path();
                }
                return !m_display.empty() && !m_ipc.empty();
            },
            timeout);
    }
    std::vector<std::string> ClientEnvironment() const
    {
        return {"XDG_RUNTIME_DIR=" + m_folder, "WAYLAND_DISPLAY=" + m_display, "SWAYSOCK=" + m_ipc,
            "QT_QPA_PLATFORM=wayland"};
    }
    // A window of the process is there, or has the focus: swaymsg fails on no match.
    bool HasWindow(pid_t pid) const { return Command("[pid=" + std::to_string(pid) + "] nop"); }
    bool Focused(pid_t pid) const { return Command("[pid=" + std::to_string(pid) + " con_id=__focused__] nop"); }
    std::string Log() const { return ReadFile(m_folder + "/log"); }
    bool Command(const std::string& command) const
    {
        return e2e::RunProgram({"swaymsg", command}, 5s, nullptr, ClientEnvironment()) == 0;
    }

private:
    std::string m_folder;
    std::string m_display;
    std::string m_ipc;
    std::unique_ptr<e2e::TChildProcess> m_compositor;
};

// The notification on sway with mako: a click on it brings mako's activation token to the
// program, whose window then takes the focus from the one the user worked in.
TEST_F(SwayEndToEnd, NotificationClickActivatesTheWindow)
{
    for (const char* program : {"sway", "swaymsg", "mako", "makoctl", "wtype", "dbus-daemon", "setpriv"})
        if (!OnPath(program))
            GTEST_SKIP() << program << " is missing; scripts/setup-debian.sh installs it";
    if (std::string_view(QWATCH_WAYLAND_SEAT).empty())
        GTEST_SKIP() << "wayland-scanner or libwayland-dev is missing; scripts/setup-debian.sh installs them";
    scripted->SetPage(QuestionPage("3001", "red"));

    const e2e::TScratchDirectory scratch;
    ASSERT_FALSE(scratch.Path().empty());
    const std::string dir = scratch.Path();
    // mako's defaults, written out: the card at the top right, kept until acted on.
    scratch.Write("mako.conf",
        "anchor=top-right\nwidth=300\nheight=100\nouter-margin=0\nmargin=10\n"
        "default-timeout=0\nignore-timeout=1\n");
    scratch.Write("bin/xdg-open",
        "#!/bin/sh\nprintf '%s %s\\n' \"${XDG_ACTIVATION_TOKEN:-none}\" \"$*\" >> " + dir + "/opened\n", true);

    TSway sway;
    ASSERT_TRUE(sway.WaitForSockets(60s)) << "sway did not start";
    e2e::TNotificationBus mako(
        scratch, sway.ClientEnvironment(), {"mako", "--config", dir + "/mako.conf"}, {"makoctl", "list"});
    ASSERT_TRUE(mako.Failure().empty()) << mako.Failure();
    const std::vector<std::string> environment = mako.Environment();

    const std::vector<std::string> programEnvironment = WithScriptsFirst(environment, dir);
    e2e::TChildProcess program({QWATCH_APP}, programEnvironment);
    ASSERT_TRUE(WaitFor([&] { return sway.Focused(program.Pid()); }, 60s)) << "the window did not take the focus";
    // As on weston: Tab to the category list, Down to "Авто, мото", Tab to Начать, Space.
    // wtype's keyboard is new to the seat: the window binds it during the first second.
    std::this_thread::sleep_for(500ms);
    ASSERT_EQ(TypeStartWatching(environment), std::optional<int>(0));

    // Another program's window takes the focus before the first tick brings the question.
    e2e::TChildProcess other({QWATCH_REFERENCE_BOX, "another program"}, environment);
    ASSERT_TRUE(WaitFor([&] { return sway.Focused(other.Pid()); }, 30s)) << "the other window has no focus";

    std::string shown;
    ASSERT_TRUE(WaitFor(
        [&] {
            shown.clear();
            e2e::RunProgram({"makoctl", "list"}, 5s, &shown, environment);
            return shown.find("Вопрос номер 3001") != std::string::npos;
        },
        60s))
        << "mako shows no notification: " << shown << "; page requests: " << scripted->Requests(site->second).size();
    EXPECT_FALSE(sway.Focused(program.Pid()));

    // A click on the card: mako sends a token made with the click's serial, then the
    // default action, and the program asks the compositor to activate its window with it.
    std::this_thread::sleep_for(500ms);
    const std::size_t logBefore = sway.Log().size();
    ASSERT_EQ(e2e::RunProgram({QWATCH_WAYLAND_SEAT, "click", std::to_string(TSway::ScreenWidth - 10 - 150), "50",
                                  std::to_string(TSway::ScreenWidth), std::to_string(TSway::ScreenHeight)},
                  15s, nullptr, environment),
        std::optional<int>(0));
    // wlroots 0.15 (sway 1.7) refuses a token for a surface without the keyboard focus, as
    // mako's card always is, and then the request with it as unknown; a compositor that
    // takes the token gives the window the focus.
    const auto refused = [&] {
        const std::string log = sway.Log().substr(logBefore);
        const std::size_t made = log.find("Rejecting token commit request");
        return made != std::string::npos
            && log.find("Rejecting activate request: unknown token", made) != std::string::npos;
    };
    ASSERT_TRUE(WaitFor([&] { return sway.Focused(program.Pid()) || refused(); }, 30s))
        << "the window did not take the focus, and no activation request came";
    if (!sway.Focused(program.Pid()))
        std::cout << "note: the compositor refused mako's token, made for a card without the keyboard focus; "
                     "the program asked to be activated with it\n";

    // mako offers «Ответить» through its menu, without a token: the reply page opens all the
    // same, and the browser inherits no stale token.
    ASSERT_TRUE(sway.Command("[pid=" + std::to_string(other.Pid()) + "] focus"));
    ASSERT_TRUE(WaitFor([&] { return sway.Focused(other.Pid()); }, 30s));
    scripted->SetPage(QuestionPage("3002", "red"));
    ASSERT_TRUE(WaitFor(
        [&] {
            shown.clear();
            e2e::RunProgram({"makoctl", "list"}, 5s, &shown, environment);
            return shown.find("Вопрос номер 3002") != std::string::npos;
        },
        60s))
        << "mako shows no second notification: " << shown;
    ASSERT_EQ(e2e::RunProgram({"makoctl", "menu", "sh", "-c", "grep -m1 Ответить"}, 10s, nullptr, environment),
        std::optional<int>(0));
    ASSERT_TRUE(WaitFor([&] { return std::filesystem::exists(dir + "/opened"); }, 30s)) << "nothing was opened";
    EXPECT_EQ(
        ReadFile(dir + "/opened"), "none " + std::string(watch::SiteBase) + "/question/3002/?begin_reply=1#reply\n");
}

// With a token the compositor takes (one made as a launcher gets it, sent by the test's own
// notification server with the action), «Показать» gives the window the focus, and
// «Ответить» starts the browser with the token in its environment.
TEST_F(SwayEndToEnd, ActivationTokenFocusesTheWindowAndGoesToTheBrowser)
{
    for (const char* program : {"sway", "swaymsg", "wtype", "dbus-daemon", "setpriv"})
        if (!OnPath(program))
            GTEST_SKIP() << program << " is missing; scripts/setup-debian.sh installs it";
    if (std::string_view(QWATCH_WAYLAND_SEAT).empty())
        GTEST_SKIP() << "wayland-scanner, libwayland-dev or wayland-protocols is missing; scripts/setup-debian.sh "
                        "installs them";
    scripted->SetPage(QuestionPage("3101", "red"));

    const e2e::TScratchDirectory scratch;
    ASSERT_FALSE(scratch.Path().empty());
    const std::string dir = scratch.Path();
    scratch.Write("bin/xdg-open",
        "#!/bin/sh\nprintf '%s %s\\n' \"${XDG_ACTIVATION_TOKEN:-none}\" \"$*\" >> " + dir + "/opened\n", true);
    const std::string commands = dir + "/commands";
    ASSERT_EQ(mkfifo(commands.c_str(), 0600), 0);

    TSway sway;
    ASSERT_TRUE(sway.WaitForSockets(60s)) << "sway did not start";
    e2e::TNotificationBus notifications(scratch, sway.ClientEnvironment(), {QWATCH_NOTIFICATION_SERVER, commands});
    ASSERT_TRUE(notifications.Failure().empty()) << notifications.Failure();
    e2e::TChildProcess& server = notifications.Server();
    const std::vector<std::string> environment = notifications.Environment();

    const std::vector<std::string> programEnvironment = WithScriptsFirst(environment, dir);
    e2e::TChildProcess program({QWATCH_APP}, programEnvironment);
    ASSERT_TRUE(WaitFor([&] { return sway.Focused(program.Pid()); }, 60s)) << "the window did not take the focus";
    std::this_thread::sleep_for(500ms);
    ASSERT_EQ(TypeStartWatching(environment), std::optional<int>(0));
    e2e::TChildProcess other({QWATCH_REFERENCE_BOX, "another program"}, environment);
    ASSERT_TRUE(WaitFor([&] { return sway.Focused(other.Pid()); }, 30s)) << "the other window has no focus";
    ASSERT_EQ(server.ReadLine(60s), std::optional<std::string>("notify Вопрос номер 3101"));
    EXPECT_FALSE(sway.Focused(program.Pid()));

    const auto newToken = [&] {
        std::string token;
        e2e::RunProgram({QWATCH_WAYLAND_SEAT, "token"}, 5s, &token, environment);
        while (!token.empty() && token.back() == '\n')
            token.pop_back();
        return token;
    };
    const std::string showToken = newToken();
    ASSERT_FALSE(showToken.empty()) << "the compositor gave no token";
    std::ofstream(commands) << "ActivationToken 41 " << showToken << "\nActionInvoked 41 default\n";
    EXPECT_TRUE(WaitFor([&] { return sway.Focused(program.Pid()); }, 30s)) << "the window did not take the focus";

    const std::string answerToken = newToken();
    ASSERT_FALSE(answerToken.empty());
    std::ofstream(commands) << "ActivationToken 41 " << answerToken << "\nActionInvoked 41 answer\n";
    ASSERT_TRUE(WaitFor([&] { return std::filesystem::exists(dir + "/opened"); }, 30s)) << "nothing was opened";
    EXPECT_EQ(ReadFile(dir + "/opened"),
        answerToken + " " + std::string(watch::SiteBase) + "/question/3101/?begin_reply=1#reply\n");
}

} // namespace
