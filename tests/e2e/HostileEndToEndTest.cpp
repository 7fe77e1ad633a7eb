// The real program, under Xvfb with a private session bus and a notification server that
// writes down every Notify, against a site whose two hosts mutate every answer they give, in
// its content and in its framing, from a seed the test prints. While it runs, the program
// must go on asking for the page every 5 s (but for the waits the site chose), keep its
// memory, descriptors and threads bounded and its notifications at five a tick; its error
// boxes are closed as a user closes them. At the end the site turns calm, «Стоп» and «Начать»
// must still stop and start the ticks, «Выход» must end it with 0, and nothing a sanitizer
// says may be on its standard error.
//
// QWATCH_HOSTILE_SECONDS sets how long the site stays hostile (60 s unless set);
// QWATCH_HOSTILE_SEED plays one seed's answers again.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <sys/wait.h>

#include "tests/e2e/ChildProcess.h"
#include "tests/e2e/Desktop.h"
#include "tests/e2e/HostileAnswers.h"
#include "tests/support/Fixtures.h"
#include "tests/support/LoopbackServer.h"
#include "watch/Site.h"

namespace {

using e2e::THostileAnswer;
using e2e::THostileAnswers;
using e2e::THostileHost;
using e2e::WaitFor;
using namespace std::chrono_literals;
using std::chrono::milliseconds;
using TClock = std::chrono::steady_clock;

// The bounds, with room for a loaded 2-core machine. The program's own limits keep a body
// under 64 MiB (with the half-size copy it grows from) and a picture's decoder under 48 MiB;
// AddressSanitizer holds up to 256 MiB of freed memory back on top of that. Ten minutes of
// this run take the program to about 290 MiB under it, and to about 80 in a plain build.
#if defined(__SANITIZE_ADDRESS__)
constexpr double MemoryBoundMiB = 512;
#else
constexpr double MemoryBoundMiB = 256;
#endif
constexpr std::size_t DescriptorBound = 64;
constexpr std::size_t ThreadBound = 32;
constexpr std::size_t NotificationsPerTick = 5;
// How much later than its 5 s a page request may come, beyond the waits the site chose: the
// tick that fell due while a cycle ran is skipped, and the next comes up to 5 s later still.
constexpr auto TickSlack = 15s;

long long Seconds(TClock::duration duration)
{
    return std::chrono::duration_cast<std::chrono::seconds>(duration).count();
}

double SecondsWithTenths(TClock::duration duration)
{
    return static_cast<double>(std::chrono::duration_cast<milliseconds>(duration).count()) / 1000.0;
}

// One answer as the site gave it.
struct TServed {
    TClock::time_point Time;
    THostileHost Host;
    bool Calm = false;
    std::string Content;
    std::string Framing;
    milliseconds Delay{0};
    std::string Head; // the request's head as it came
};

// The two hosts on the ports the program is built to reach, each request answered by the
// next answer of its host.
class THostileSite {
public:
    THostileSite(std::uint64_t seed, std::uint16_t pagePort, std::uint16_t avatarPort)
        : m_pages(seed, THostileHost::Page, QWATCH_SOURCE_DIR)
        , m_avatars(seed, THostileHost::Avatar, QWATCH_SOURCE_DIR)
        , m_pageServer(
              [this](const testsupport::TRequest& request) { return Answer(THostileHost::Page, request); }, pagePort)
        , m_avatarServer([this](const testsupport::TRequest& request) { return Answer(THostileHost::Avatar, request); },
              avatarPort)
    {
    }
    // Silences still kept end at once, so the servers stop without waiting them out.
    ~THostileSite() { m_ending = true; }

    // From now on every answer is well formed, and the silences under way end.
    void Calm() { m_calm = true; }
    void End() { m_ending = true; }

    std::vector<TServed> Served() const
    {
        std::lock_guard lock(m_mutex);
        return m_served;
    }
    std::size_t PageRequests(bool calm) const
    {
        std::lock_guard lock(m_mutex);
        return static_cast<std::size_t>(std::count_if(m_served.begin(), m_served.end(),
            [&](const TServed& served) { return served.Host == THostileHost::Page && served.Calm == calm; }));
    }

private:
    std::vector<testsupport::TAction> Answer(THostileHost host, const testsupport::TRequest& request)
    {
        THostileAnswer answer;
        {
            std::lock_guard lock(m_mutex);
            THostileAnswers& answers = host == THostileHost::Page ? m_pages : m_avatars;
            const bool calm = m_calm;
            answer = calm ? answers.Calm() : answers.Next();
            m_served.push_back(
                {TClock::now(), host, calm, answer.Content, answer.Framing, answer.Delay, request.Bytes});
        }
        for (const auto until = TClock::now() + answer.Silence; TClock::now() < until && !m_calm && !m_ending;)
            std::this_thread::sleep_for(50ms);
        return std::move(answer.Script);
    }

    mutable std::mutex m_mutex;
    THostileAnswers m_pages;
    THostileAnswers m_avatars;
    std::vector<TServed> m_served;
    std::atomic<bool> m_calm{false};
    std::atomic<bool> m_ending{false};
    // Last, so that they stop before the rest goes.
    testsupport::TLoopbackServer m_pageServer;
    testsupport::TLoopbackServer m_avatarServer;
};

// What /proc says of a process.
struct TProcessSample {
    TClock::time_point Time;
    double ResidentMiB = 0;
    std::size_t Threads = 0;
    std::size_t Descriptors = 0;
};

std::optional<TProcessSample> SampleProcess(pid_t pid)
{
    const std::string folder = "/proc/" + std::to_string(pid);
    std::ifstream status(folder + "/status");
    if (!status)
        return std::nullopt;
    TProcessSample sample;
    sample.Time = TClock::now();
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmRSS:"))
            sample.ResidentMiB = std::stod(line.substr(6)) / 1024.0;
        else if (line.starts_with("Threads:"))
            sample.Threads = std::stoul(line.substr(8));
    }
    std::error_code error;
    for (auto entry = std::filesystem::directory_iterator(folder + "/fd", error);
         !error && entry != std::filesystem::directory_iterator(); entry.increment(error))
        ++sample.Descriptors;
    return sample;
}

// The notification server's record, one line each: "notify ID REPLACES-ID PICTURE BODY" or
// "close ID". A tick's notifications take the places of those on show in order, so the
// first of each tick replaces the very first notification, which never closes: that is
// where each tick's notifications begin.
class TNotificationLog {
public:
    void Add(const std::string& line)
    {
        std::lock_guard lock(m_mutex);
        std::istringstream words(line);
        std::string kind;
        unsigned id = 0;
        unsigned replaces = 0;
        words >> kind >> id >> replaces;
        if (kind != "notify")
            return;
        ++m_notifications;
        if (m_ticks.empty()) {
            m_first = id;
            m_ticks.push_back(0);
        } else if (replaces != 0 && replaces == m_first) {
            m_ticks.push_back(0);
        }
        ++m_ticks.back();
    }
    std::size_t Notifications() const
    {
        std::lock_guard lock(m_mutex);
        return m_notifications;
    }
    std::vector<std::size_t> PerTick() const
    {
        std::lock_guard lock(m_mutex);
        return m_ticks;
    }

private:
    mutable std::mutex m_mutex;
    unsigned m_first = 0;
    std::size_t m_notifications = 0;
    std::vector<std::size_t> m_ticks;
};

std::optional<std::uint64_t> FromEnvironment(const char* name)
{
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0')
        return std::nullopt;
    return std::strtoull(value, nullptr, 10);
}

// The lines of the program's standard error that a sanitizer wrote.
std::vector<std::string> SanitizerLines(const std::string& stderrText)
{
    std::vector<std::string> lines;
    std::istringstream text(stderrText);
    for (std::string line; std::getline(text, line);)
        if (line.find("Sanitizer") != std::string::npos || line.find("runtime error:") != std::string::npos)
            lines.push_back(line);
    return lines;
}

TEST(HostileEndToEnd, WatchesAHostileSiteAndStillAnswers)
{
    for (const char* program : {"Xvfb", "xdotool", "dbus-daemon"})
        if (!e2e::OnPath(program))
            GTEST_SKIP() << program << " is missing; scripts/setup-debian.sh installs it";
    const auto sitePort = e2e::LoopbackHostPort(watch::SiteBase);
    const auto avatarPort = e2e::LoopbackHostPort(watch::AvatarBase);
    if (!sitePort || !avatarPort)
        GTEST_SKIP() << "built for another site (" << watch::SiteBase << "); this test needs the loopback defaults";

    const std::uint64_t seed = FromEnvironment("QWATCH_HOSTILE_SEED").value_or(std::random_device()() % 1000000);
    const auto hostile = std::chrono::seconds(FromEnvironment("QWATCH_HOSTILE_SECONDS").value_or(60));
    std::printf("[ hostile  ] seed %" PRIu64 " (QWATCH_HOSTILE_SEED=%" PRIu64 " plays it again), %lld s\n", seed, seed,
        static_cast<long long>(hostile.count()));
    std::fflush(stdout);

    std::unique_ptr<THostileSite> site;
    try {
        site = std::make_unique<THostileSite>(seed, sitePort->second, avatarPort->second);
    } catch (const std::exception& failure) {
        FAIL() << "cannot listen where the program looks: " << failure.what();
    }

    const e2e::TScratchDirectory scratch;
    ASSERT_FALSE(scratch.Path().empty());
    const std::string commands = scratch.Path() + "/commands";
    ASSERT_EQ(mkfifo(commands.c_str(), 0600), 0);
    e2e::TNotificationBus notifications(scratch, {}, {QWATCH_NOTIFICATION_SERVER, commands, "--detail"});
    ASSERT_TRUE(notifications.Failure().empty()) << notifications.Failure();
    TNotificationLog notificationLog;
    std::atomic<bool> reading{true};
    std::thread reader([&] {
        while (reading)
            if (const auto line = notifications.Server().ReadLine(200ms))
                notificationLog.Add(*line);
    });
    struct TJoin {
        std::atomic<bool>& Flag;
        std::thread& Thread;
        ~TJoin()
        {
            Flag = false;
            Thread.join();
        }
    } joinReader{reading, reader};

    // Its standard error goes to a file, for what a sanitizer says there.
    const std::string stderrPath = scratch.Path() + "/stderr";
    e2e::TStart start;
    start.Arguments = {"-c", "exec \"$0\" 2>\"$1\"", QWATCH_APP, stderrPath};
    start.Environment = notifications.Environment();
    start.Environment.push_back("LSAN_OPTIONS=suppressions=" QWATCH_E2E_DIR "/lsan-suppressions.txt");
    e2e::TRunningProgram running = e2e::StartProgram("sh", start);
    ASSERT_TRUE(running.Display) << "Xvfb gave no display";
    ASSERT_FALSE(running.Window.empty()) << "the window did not appear";
    const e2e::TDisplay& display = *running.Display;
    e2e::TChildProcess& program = *running.Program;
    const std::string window = running.Window;
    const auto stderrText = [&] { return testsupport::ReadFile(stderrPath); };

    // Tab reaches the category list, Down picks the first, Tab reaches «Начать», Space
    // presses it. Then another program has the focus, so that questions come as
    // notifications.
    ASSERT_TRUE(display.Run({"xdotool", "windowfocus", window}));
    std::this_thread::sleep_for(300ms);
    ASSERT_TRUE(display.Run({"xdotool", "key", "--clearmodifiers", "Tab", "Down", "Tab", "space"}));
    const TClock::time_point started = TClock::now();
    e2e::TChildProcess other({QWATCH_REFERENCE_BOX, "another program"}, display.Environment());
    std::string otherWindow = display.WaitForWindow(other.Pid(), 60s);
    ASSERT_FALSE(otherWindow.empty());
    const auto focusOther = [&] { display.Run({"xdotool", "windowfocus", otherWindow}); };
    focusOther();

    std::vector<TProcessSample> samples;
    std::size_t boxesClosed = 0;
    std::size_t mostBoxes = 0;
    std::vector<std::string> unclosedBoxes;
    // Each error box as a user closes it: the box takes the focus, Return presses its button,
    // and the user goes back to the other program.
    const auto closeBoxes = [&] {
        const std::vector<std::string> boxes = display.WindowsNamed(program.Pid(), "qwatch");
        mostBoxes = std::max(mostBoxes, boxes.size());
        for (const std::string& box : boxes) {
            bool closed = false;
            for (int attempt = 0; attempt < 3 && !closed; ++attempt) {
                display.Run({"xdotool", "windowfocus", box});
                std::this_thread::sleep_for(200ms);
                display.Run({"xdotool", "key", "--clearmodifiers", "Return"});
                closed = WaitFor(
                    [&] {
                        const auto left = display.WindowsNamed(program.Pid(), "qwatch");
                        return std::find(left.begin(), left.end(), box) == left.end();
                    },
                    5s, 100ms);
            }
            if (closed)
                ++boxesClosed;
            else
                unclosedBoxes.push_back(box);
        }
        if (!boxes.empty())
            focusOther();
    };
    const auto sample = [&] {
        if (const auto taken = SampleProcess(program.Pid()))
            samples.push_back(*taken);
    };

    // The hostile run: a sample of the process a second, and the boxes closed as they come.
    const TClock::time_point hostileEnd = started + hostile;
    bool ended = false;
    TClock::time_point nextReport = started + 60s;
    while (TClock::now() < hostileEnd) {
        if (program.WaitExit(0ms)) {
            ended = true;
            break;
        }
        sample();
        closeBoxes();
        // A line a minute, for a long run's log.
        if (TClock::now() >= nextReport && !samples.empty()) {
            std::printf("[ hostile  ] %lld s: %zu page requests, %zu error boxes closed, %.1f MiB resident\n",
                Seconds(TClock::now() - started), site->PageRequests(false), boxesClosed, samples.back().ResidentMiB);
            std::fflush(stdout);
            nextReport += 60s;
        }
        std::this_thread::sleep_for(500ms);
    }
    ASSERT_FALSE(ended) << "the program ended during the hostile run; its standard error:\n" << stderrText();
    ASSERT_TRUE(unclosedBoxes.empty()) << unclosedBoxes.size() << " error boxes did not close on Return";

    // The site turns calm. Whatever answer is still under way ends (the longest the site
    // plays is a minute and a bit), and a calm tick comes.
    site->Calm();
    const TClock::time_point calmFrom = TClock::now();
    const bool calmTicks = WaitFor(
        [&] {
            sample();
            closeBoxes();
            return site->PageRequests(true) >= 1 || program.WaitExit(0ms).has_value();
        },
        150s, 500ms);
    ASSERT_TRUE(calmTicks && !program.WaitExit(0ms)) << "no calm ticks came in 150 s; its standard error:\n"
                                                     << stderrText();
    std::this_thread::sleep_for(1s);
    closeBoxes();
    sample();

    // «Стоп» stops the ticks, «Начать» starts them again; each a click, on the window's
    // client area (under the menu bar, 195 high).
    const e2e::TGeometry geometry = e2e::GeometryOf(display, window);
    const int clientTop = geometry.Height - 195;
    const auto click = [&](int x, int y) {
        return display
            .Run({"xdotool", "mousemove", "--window", window, std::to_string(x), std::to_string(clientTop + y), "click",
                "1"})
            .has_value();
    };
    ASSERT_TRUE(click(8 + 496 + 37, 8 + 14 + 12)) << "a click on «Стоп»";
    // Once the click has had a moment to arrive, no page request comes, though one would be
    // due every 5 s.
    std::this_thread::sleep_for(1s);
    const std::size_t stoppedAt = site->PageRequests(true);
    std::this_thread::sleep_for(8s);
    EXPECT_EQ(site->PageRequests(true), stoppedAt) << "a page request came in the 8 s after «Стоп»";
    ASSERT_TRUE(click(8 + 407 + 41, 8 + 14 + 13)) << "a click on «Начать»";
    EXPECT_TRUE(WaitFor([&] { return site->PageRequests(true) > stoppedAt; }, 5s + TickSlack))
        << "no page request after «Начать»";
    closeBoxes();
    sample();

    // «Выход» from the keyboard: F10 puts it on the menu bar's first item, Return chooses it.
    ASSERT_TRUE(display.Run({"xdotool", "windowfocus", window}));
    std::this_thread::sleep_for(300ms);
    ASSERT_TRUE(display.Run({"xdotool", "key", "--clearmodifiers", "F10"}));
    std::this_thread::sleep_for(300ms);
    ASSERT_TRUE(display.Run({"xdotool", "key", "--clearmodifiers", "Return"}));
    const auto status = program.WaitExit(60s);
    const TClock::time_point finished = TClock::now();
    site->End();
    const std::string errors = stderrText();
    ASSERT_TRUE(status) << "«Выход» did not end the program";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0)
        << "«Выход» ended it with status " << *status << "; its standard error:\n"
        << errors;
    const std::vector<std::string> reports = SanitizerLines(errors);
    EXPECT_TRUE(reports.empty()) << "a sanitizer spoke; the program's standard error:\n" << errors;

    // Every page request of the hostile run came within 5 s of the one before, but for the
    // waits the site chose in between.
    const std::vector<TServed> served = site->Served();
    std::vector<const TServed*> pages;
    for (const TServed& answer : served)
        if (answer.Host == THostileHost::Page && !answer.Calm)
            pages.push_back(&answer);
    ASSERT_FALSE(pages.empty()) << "no page request came";
    EXPECT_LE(pages.front()->Time - started, 5s + TickSlack) << "the first tick";
    TClock::duration worstExcess = TClock::duration::min();
    for (std::size_t index = 0; index < pages.size(); ++index) {
        const TClock::time_point from = pages[index]->Time;
        const TClock::time_point to = index + 1 < pages.size() ? pages[index + 1]->Time : calmFrom;
        TClock::duration chosen{0};
        for (const TServed& answer : served)
            if (answer.Time >= from && answer.Time < to)
                chosen += answer.Delay;
        const TClock::duration excess = (to - from) - chosen - 5s;
        worstExcess = std::max(worstExcess, excess);
        EXPECT_LE(excess, TickSlack) << "page request " << index << " (" << pages[index]->Content << ", "
                                     << pages[index]->Framing << "): the next came " << SecondsWithTenths(to - from)
                                     << " s later, of which the site chose " << SecondsWithTenths(chosen) << " s";
    }

    // No request carries a page's bytes in its head.
    for (const TServed& answer : served) {
        const std::string line = answer.Head.substr(0, answer.Head.find("\r\n"));
        const std::string expected = answer.Host == THostileHost::Page ? "GET /auto/ HTTP/1.1" : "GET /mail/";
        EXPECT_TRUE(line.starts_with(expected) && line.ends_with(" HTTP/1.1")) << "request line " << line;
        EXPECT_EQ(line.find_first_of(std::string_view("\n\0", 2)), std::string::npos) << "request line " << line;
        EXPECT_EQ(answer.Head.find("X-Injected"), std::string::npos) << "a header from an author key";
    }

    // Bounded, and at most five notifications a tick.
    ASSERT_FALSE(samples.empty());
    const auto most = [&](auto field) {
        return (*std::max_element(samples.begin(), samples.end(),
            [&](const TProcessSample& a, const TProcessSample& b) { return field(a) < field(b); }));
    };
    const TProcessSample mostMemory = most([](const TProcessSample& s) { return s.ResidentMiB; });
    const TProcessSample mostThreads = most([](const TProcessSample& s) { return s.Threads; });
    const TProcessSample mostDescriptors = most([](const TProcessSample& s) { return s.Descriptors; });
    EXPECT_LT(mostMemory.ResidentMiB, MemoryBoundMiB) << "resident memory, MiB";
    EXPECT_LT(mostDescriptors.Descriptors, DescriptorBound) << "open file descriptors";
    EXPECT_LT(mostThreads.Threads, ThreadBound) << "threads";
    EXPECT_LE(mostBoxes, 1u) << "error boxes open at once";
    const std::vector<std::size_t> perTick = notificationLog.PerTick();
    const std::size_t mostPerTick = perTick.empty() ? 0 : *std::max_element(perTick.begin(), perTick.end());
    EXPECT_LE(mostPerTick, NotificationsPerTick) << "notifications of one tick";

    // What the run covered, and the memory curve.
    std::map<std::string, std::size_t> pageContent, avatarContent, framing;
    std::size_t hostilePages = 0, hostileAvatars = 0;
    TClock::duration chosenWaits{0};
    for (const TServed& answer : served) {
        if (answer.Calm)
            continue;
        const bool page = answer.Host == THostileHost::Page;
        ++(page ? pageContent : avatarContent)[answer.Content];
        ++framing[answer.Framing];
        ++(page ? hostilePages : hostileAvatars);
        chosenWaits += answer.Delay;
    }
    std::printf("[ hostile  ] seed %" PRIu64 ": %zu page and %zu avatar answers in %lld s (waits chosen: %lld s), "
                "%zu error boxes closed, %zu notifications in %zu ticks (at most %zu a tick), the whole test %lld s\n",
        seed, hostilePages, hostileAvatars, Seconds(calmFrom - started), Seconds(chosenWaits), boxesClosed,
        notificationLog.Notifications(), perTick.size(), mostPerTick, Seconds(finished - started));
    std::printf("[ hostile  ] the latest page request beyond its 5 s and the waits chosen: %.1f s\n",
        SecondsWithTenths(worstExcess));
    for (const auto& [title, counts] : {std::pair{"page content", &pageContent},
             std::pair{"avatar content", &avatarContent}, std::pair{"framing (both hosts)", &framing}}) {
        std::printf("[ hostile  ] %s:\n", title);
        for (const auto& [kind, count] : *counts)
            std::printf("[ hostile  ]   %5zu  %s\n", count, kind.c_str());
    }
    std::printf("[ hostile  ] at most: %.1f MiB resident (at %lld s), %zu threads, %zu descriptors\n",
        mostMemory.ResidentMiB, Seconds(mostMemory.Time - started), mostThreads.Threads, mostDescriptors.Descriptors);
    std::printf("[ hostile  ] memory curve (s: MiB resident, threads, descriptors; the most of each 10 s):\n");
    for (std::size_t from = 0; from < samples.size();) {
        const long long bucket = Seconds(samples[from].Time - started) / 10;
        TProcessSample peak = samples[from];
        std::size_t to = from;
        for (; to < samples.size() && Seconds(samples[to].Time - started) / 10 == bucket; ++to) {
            peak.ResidentMiB = std::max(peak.ResidentMiB, samples[to].ResidentMiB);
            peak.Threads = std::max(peak.Threads, samples[to].Threads);
            peak.Descriptors = std::max(peak.Descriptors, samples[to].Descriptors);
        }
        std::printf(
            "[ hostile  ]   %4lld: %6.1f %3zu %3zu\n", bucket * 10, peak.ResidentMiB, peak.Threads, peak.Descriptors);
        from = to;
    }
    std::fflush(stdout);
}

} // namespace
