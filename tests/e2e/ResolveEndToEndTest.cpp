// The real executable under a real X server while its site's host name resolves against a
// name server that never answers: Exit from the menu ends the process at once, with code 0,
// though the lookup has seconds still to wait. The test and the programs it starts run in a
// mount namespace of their own in which localhost is no longer in the hosts file.

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include <sys/wait.h>

#include "tests/e2e/ChildProcess.h"
#include "tests/support/DeadResolver.h"
#include "watch/Site.h"

namespace {

using e2e::OutputOf;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The resolver's one try lasts this long, far beyond the bound on the exit; Exit comes a
// second into it.
constexpr int SecondsPerTry = 120;

std::optional<std::string> s_skipReason = "the private name service was not set up";

class TDeadResolverEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        s_skipReason = testsupport::EnterDeadResolver(testsupport::TLocalhost::Dropped, SecondsPerTry);
    }
};

const auto* const s_environment = ::testing::AddGlobalTestEnvironment(new TDeadResolverEnvironment);

TEST(ResolveEndToEnd, ExitEndsTheProgramWhileTheSitesNameResolves)
{
    if (s_skipReason)
        GTEST_SKIP() << "needs a private name server: " << *s_skipReason;
    for (const char* program : {"Xvfb", "xdotool"})
        if (!OutputOf({"sh", "-c", std::string("command -v ") + program}, {}))
            GTEST_SKIP() << program << " is missing; scripts/setup-debian.sh installs it";
    if (!watch::SiteBase.starts_with("http://localhost"))
        GTEST_SKIP() << "built for another site (" << watch::SiteBase << "); this test needs the loopback defaults";

    e2e::TChildProcess xvfb({"Xvfb", "-displayfd", "1", "-screen", "0", "1024x768x24", "-nolisten", "tcp"});
    const auto displayNumber = xvfb.ReadLine(60s);
    ASSERT_TRUE(displayNumber) << "Xvfb gave no display";
    const std::vector<std::string> display{"DISPLAY=:" + *displayNumber};

    // Its exit status is the point; under a sanitizer build a leak would change it.
    std::vector<std::string> environment = display;
    environment.push_back("LSAN_OPTIONS=suppressions=" QWATCH_E2E_DIR "/lsan-suppressions.txt");
    e2e::TChildProcess program({QWATCH_APP}, environment);
    const auto found
        = OutputOf({"xdotool", "search", "--sync", "--onlyvisible", "--pid", std::to_string(program.Pid())}, display);
    ASSERT_TRUE(found) << "the window did not appear";
    std::string window;
    std::istringstream(*found) >> window;

    // Tab reaches the category list, Down picks one, Tab reaches Начать and Space presses it;
    // the first tick comes 5000 ms later and waits for the name.
    ASSERT_TRUE(OutputOf({"xdotool", "windowfocus", window}, display));
    std::this_thread::sleep_for(300ms);
    ASSERT_TRUE(OutputOf({"xdotool", "key", "--clearmodifiers", "Tab", "Down", "Tab", "space"}, display));
    std::this_thread::sleep_for(6s);
    EXPECT_FALSE(program.WaitExit(0ms)) << "the program ended before Exit";
    // The window as it looks while it waits, for whoever reads the test's output.
    OutputOf({"sh", "-c", "command -v import >/dev/null && import -window root resolve-e2e-waiting.png"}, display);

    // Выход is the menu bar's first item.
    ASSERT_TRUE(OutputOf({"xdotool", "mousemove", "--window", window, "20", "10", "click", "1"}, display));
    const Clock::time_point exitClicked = Clock::now();
    const auto status = program.WaitExit(30s);
    const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - exitClicked);
    ASSERT_TRUE(status) << "the program was still running " << spent.count() << " ms after Exit";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "status " << *status;
    std::printf(
        "[ measured ] the program ended %lld ms after Exit was clicked\n", static_cast<long long>(spent.count()));
}

} // namespace
