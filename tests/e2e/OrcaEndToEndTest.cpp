// The real program read by the real Orca: under Xvfb with openbox and a notification server,
// over a private session bus and AT-SPI, speech through speech-dispatcher's dummy module.
// What Orca says is read from its debug log.

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <thread>

#include <sys/stat.h>

#include "tests/e2e/ChildProcess.h"
#include "tests/e2e/Desktop.h"
#include "tests/support/Fixtures.h"
#include "watch/Site.h"

namespace {

using namespace std::chrono_literals;
using e2e::WaitFor;

constexpr const char* BusLauncher = "/usr/libexec/at-spi-bus-launcher";
constexpr const char* NotificationDaemon = "/usr/lib/notification-daemon/notification-daemon";
constexpr const char* DummySpeech = "/usr/lib/speech-dispatcher-modules/sd_dummy";

std::string QuestionPage(const std::string& id, const std::string& text)
{
    return "<html><body><a class=\"subj\" id=\"qheader:" + id + "\">Q</a><index>" + text
        + "</index> <a href=\"/mail/red/\">A</a></body></html>";
}

class OrcaEndToEnd : public testing::Test {
protected:
    void SetUp() override
    {
        for (const char* program :
            {"Xvfb", "xdotool", "xprop", "xmessage", "openbox", "dbus-daemon", "orca", "unshare"})
            if (!e2e::OnPath(program))
                GTEST_SKIP() << program << " is missing; scripts/setup-debian.sh installs it";
        for (const char* file : {BusLauncher, NotificationDaemon, DummySpeech})
            if (!std::filesystem::exists(file))
                GTEST_SKIP() << file << " is missing; scripts/setup-debian.sh installs it";
        const auto site = e2e::LoopbackHostPort(watch::SiteBase);
        const auto avatars = e2e::LoopbackHostPort(watch::AvatarBase);
        if (!site || !avatars)
            GTEST_SKIP() << "built for another site (" << watch::SiteBase << "); this test needs the loopback defaults";
        avatarPort = avatars->second;
        try {
            scripted = std::make_unique<e2e::TScriptedSite>(site->second, avatars->second);
        } catch (const std::exception& failure) {
            FAIL() << "cannot listen where the program looks (is the demo site running?): " << failure.what();
        }
    }

    // The program under openbox with a notification server, and Orca reading it, its window
    // active; returns once Orca has spoken.
    void StartReading()
    {
        scratch = std::make_unique<e2e::TScratchDirectory>();
        ASSERT_FALSE(scratch->Path().empty());
        const std::string home = scratch->Path() + "/home";
        const std::string runtime = scratch->Path() + "/runtime";
        std::filesystem::create_directories(runtime);
        chmod(runtime.c_str(), 0700);
        scratch->Write("home/.config/speech-dispatcher/speechd.conf",
            "LogLevel 3\nAddModule \"dummy\" \"sd_dummy\" \"\"\nDefaultModule dummy\n");
        bus = std::make_unique<e2e::TPrivateSessionBus>(*scratch);
        ASSERT_FALSE(bus->Address().empty()) << "dbus-daemon gave no address";
        std::vector<std::string> environment = {"DBUS_SESSION_BUS_ADDRESS=" + bus->Address(), "HOME=" + home,
            "XDG_RUNTIME_DIR=" + runtime, "XDG_CONFIG_HOME=" + home + "/.config", "XDG_CACHE_HOME=" + home + "/.cache",
            "XDG_DATA_HOME=" + home + "/.local/share", "QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1", "GTK_A11Y=atspi"};
        launcher = std::make_unique<e2e::TChildProcess>(
            std::vector<std::string>{BusLauncher, "--launch-immediately", "--a11y=1"}, environment);

        e2e::TStart start;
        start.Environment = environment;
        running = e2e::StartProgram(QWATCH_APP, start, {"openbox"});
        ASSERT_TRUE(running.Display) << "Xvfb gave no display";
        ASSERT_FALSE(running.Window.empty()) << "the window did not appear";
        environment.push_back("DISPLAY=" + running.Display->Name());
        notifications = std::make_unique<e2e::TChildProcess>(std::vector<std::string>{NotificationDaemon}, environment);
        debugLog = scratch->Path() + "/orca-debug.log";
        // Orca refuses to start while any process of the same user is named orca: another run's,
        // or the user's own screen reader. In a process table of its own it sees none; when it
        // ends, everything it started there ends with it.
        orca = std::make_unique<e2e::TChildProcess>(
            std::vector<std::string>{
                "unshare", "--pid", "--fork", "--mount-proc", "--kill-child", "orca", "--debug-file", debugLog},
            environment);
        // Orca starts slowly on a loaded machine, and writes its log out late.
        std::string orcaPrinted;
        const auto orcaEnded = [&] {
            while (const auto line = orca->ReadLine(0ms))
                orcaPrinted += *line + "\n";
            return orca->WaitExit(0ms).has_value();
        };
        ASSERT_TRUE(WaitFor([&] { return !Spoken().empty() || orcaEnded(); }, 180s, 200ms) && !Spoken().empty())
            << "Orca said nothing; it printed: " << orcaPrinted;
        ASSERT_TRUE(Display().Run({"xdotool", "windowactivate", "--sync", running.Window}));
        std::this_thread::sleep_for(2s);
    }

    // Ends Orca once it has said everything; it writes its log out late. Prints what it said.
    void StopReading()
    {
        std::this_thread::sleep_for(10s);
        orca->Stop(20s);
        for (const std::string& line : Spoken())
            std::printf("SPEECH OUTPUT: %s\n", line.c_str());
    }

    const e2e::TDisplay& Display() const { return *running.Display; }

    // What Orca said so far, a line each, from its debug log.
    std::vector<std::string> Spoken() const
    {
        std::vector<std::string> spoken;
        std::istringstream log(testsupport::ReadFile(debugLog));
        for (std::string line; std::getline(log, line);) {
            const std::size_t at = line.find("SPEECH OUTPUT: '");
            if (at != std::string::npos)
                spoken.push_back(line.substr(at + 15));
        }
        return spoken;
    }
    std::size_t SpokenWith(const std::string& text) const
    {
        const std::vector<std::string> spoken = Spoken();
        return std::count_if(spoken.begin(), spoken.end(),
            [&](const std::string& line) { return line.find(text) != std::string::npos; });
    }

    std::unique_ptr<e2e::TScriptedSite> scripted;
    std::uint16_t avatarPort = 0;
    std::unique_ptr<e2e::TScratchDirectory> scratch;
    std::unique_ptr<e2e::TPrivateSessionBus> bus;
    std::unique_ptr<e2e::TChildProcess> launcher;
    e2e::TRunningProgram running;
    std::unique_ptr<e2e::TChildProcess> notifications;
    std::unique_ptr<e2e::TChildProcess> orca;
    std::string debugLog;
};

// With the window focused, a new question is read out as the window's notification; with
// another window focused, it is read once, from the desktop's notification.
TEST_F(OrcaEndToEnd, ReadsEachNewQuestionOnce)
{
    scripted->SetPage(QuestionPage("4711", "Первый <b>вопрос</b> о чтении"));
    StartReading();
    if (HasFatalFailure())
        return;

    // The window focused, the first question comes.
    ASSERT_TRUE(Display().Run({"xdotool", "key", "--clearmodifiers", "Tab", "Down", "Tab", "space"}));
    ASSERT_TRUE(WaitFor([&] { return scripted->AvatarRequests() > 0; }, 20s, 200ms)) << "no question came";
    std::this_thread::sleep_for(5s);

    // Another window focused, the next question comes.
    e2e::TChildProcess other({"xmessage", "-geometry", "+0+500", "-title", "other-window", "another window"},
        {"DISPLAY=" + Display().Name()});
    std::string otherWindow;
    ASSERT_TRUE(WaitFor(
        [&] {
            otherWindow = Display().Run({"xdotool", "search", "--name", "^other-window$"}).value_or("");
            return !otherWindow.empty();
        },
        10s, 200ms));
    otherWindow = otherWindow.substr(0, otherWindow.find('\n'));
    ASSERT_TRUE(Display().Run({"xdotool", "windowactivate", "--sync", otherWindow}));
    std::this_thread::sleep_for(2s);
    const std::size_t avatarsBefore = scripted->AvatarRequests();
    scripted->SetPage(QuestionPage("4712", "Второй вопрос о письме"));
    ASSERT_TRUE(WaitFor([&] { return scripted->AvatarRequests() > avatarsBefore; }, 20s, 200ms))
        << "the second question did not come";
    StopReading();

    EXPECT_EQ(SpokenWith("Первый вопрос о чтении"), 1u) << "the question with the window focused";
    EXPECT_EQ(SpokenWith("Второй вопрос о письме"), 1u) << "the question with another window focused";
}

// However the pointer was last used on the menu bar, F10 or Alt then puts the keyboard on
// «Выход» and Orca says so. The pointer's hover is no focus: Orca says nothing of it.
TEST_F(OrcaEndToEnd, SpeaksTheMenuItemTheKeyboardLandsOn)
{
    StartReading();
    if (HasFatalFailure())
        return;
    const std::vector<e2e::TMenuPointerWay> ways = e2e::MenuPointerWays(running.Window);
    const auto run = [&](const std::vector<std::string>& command) {
        std::vector<std::string> arguments = {"xdotool"};
        arguments.insert(arguments.end(), command.begin(), command.end());
        EXPECT_TRUE(Display().Run(arguments)) << command.front();
        std::this_thread::sleep_for(1500ms);
    };
    // F2 before each way and F3 before its key mark it in what Orca says: Orca echoes them,
    // and the program leaves them alone. Each way starts with the keyboard on a control; Esc
    // gives it back there after the way's key.
    for (const e2e::TMenuPointerWay& way : ways) {
        run({"key", "F2"});
        for (const std::vector<std::string>& command : way.Pointer)
            run(command);
        run({"key", "F3"});
        run({"key", way.Key});
        run({"key", "Escape"});
    }
    EXPECT_EQ(running.Program->WaitExit(0ms), std::nullopt) << "the program ended";
    std::vector<std::string> spoken;
    const auto marks = [&](const std::string& key) {
        std::vector<std::size_t> at;
        for (std::size_t line = 0; line < spoken.size(); ++line)
            if (spoken[line].starts_with("'" + key + " '"))
                at.push_back(line);
        return at;
    };
    // Orca writes its log in blocks: what it said of the last way is there once what it says
    // of more keys has followed.
    EXPECT_TRUE(WaitFor(
        [&] {
            run({"key", "F2"});
            spoken = Spoken();
            return marks("F2").size() > ways.size();
        },
        120s, 0ms))
        << "Orca's log stopped";
    StopReading();

    const std::vector<std::size_t> starts = marks("F2");
    const std::vector<std::size_t> keys = marks("F3");
    ASSERT_GT(starts.size(), ways.size()) << "Orca did not echo each way's F2";
    ASSERT_EQ(keys.size(), ways.size()) << "Orca did not echo each way's F3";
    const auto joined = [&](std::size_t from, std::size_t to) {
        std::string lines;
        for (std::size_t line = from; line < to; ++line)
            lines += spoken[line] + "\n";
        return lines;
    };
    for (std::size_t row = 0; row < ways.size(); ++row) {
        const std::string hover = joined(starts[row] + 1, keys[row]);
        const std::string key = joined(keys[row] + 1, starts[row + 1]);
        const bool hoverSpoken
            = hover.find("Выход") != std::string::npos || hover.find("О программе") != std::string::npos;
        EXPECT_FALSE(hoverSpoken) << ways[row].Name << ": the hover was spoken:\n" << hover;
        EXPECT_NE(key.find("'Выход"), std::string::npos) << ways[row].Name << ": the item was not spoken:\n" << key;
    }
}

} // namespace
