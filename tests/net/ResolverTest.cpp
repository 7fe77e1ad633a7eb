// Resolving against a name server that never answers, or says at once that a name does not
// exist. The tests run in a mount namespace of
// their own (see EnterDeadResolver) and skip where this process may not make one.

#include <algorithm>
#include <chrono>
#include <iostream>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "net/Errors.h"
#include "net/IdAntiFreeze.h"
#include "net/IdHTTP.h"
#include "net/Socket.h"
#include "tests/support/DeadResolver.h"
#include "tests/support/LoopbackServer.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Long beside the anti-freeze's slices, so that a wait in one piece cannot pass for slices
// however slow the machine.
constexpr int SecondsPerTry = 3;

std::optional<std::string> s_skipReason = "the private name service was not set up";

class TDeadResolverEnvironment : public ::testing::Environment {
public:
    // Runs before any test starts a thread.
    void SetUp() override
    {
        s_skipReason = testsupport::EnterDeadResolver(testsupport::TLocalhost::Kept, SecondsPerTry);
    }
};

const auto* const s_environment = ::testing::AddGlobalTestEnvironment(new TDeadResolverEnvironment);

#define SKIP_WITHOUT_DEAD_RESOLVER()                                                                                   \
    if (s_skipReason)                                                                                                  \
    GTEST_SKIP() << "needs a private name server: " << *s_skipReason

// Records when the anti-freeze is called; says the program is ending from a given call on.
struct TGapProbe {
    net::TIdAntiFreeze antiFreeze;
    int calls = 0;
    int terminateAtCall = 0; // 0: never
    Clock::time_point last = Clock::now();
    Clock::duration longestGap{0};

    TGapProbe()
    {
        antiFreeze.SetProcessMessages([this] {
            Note();
            ++calls;
        });
        antiFreeze.SetTerminated([this] { return terminateAtCall > 0 && calls >= terminateAtCall; });
    }
    void Start() { last = Clock::now(); }
    void Note()
    {
        const Clock::time_point now = Clock::now();
        longestGap = std::max(longestGap, now - last);
        last = now;
    }
};

bool WaitForLookups(std::size_t count, milliseconds timeout)
{
    const Clock::time_point deadline = Clock::now() + timeout;
    while (net::LookupsUnderWay() != count) {
        if (Clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

struct TWaitCase {
    const char* Name;
    milliseconds ConnectLimit;
    int TerminateAtCall;
    std::string Message;
    milliseconds LeastTime;
    milliseconds MostTime;
};

// The resolver's one try takes three seconds; each way of ending the wait keeps the window's
// events going, and the lookup's thread is gone once its late answer has come. The message
// tells which end came; the upper bounds only catch a hang.
TEST(Resolver, WaitsForANameInSlicesUntilItsEnd)
{
    SKIP_WITHOUT_DEAD_RESOLVER();
    const TWaitCase cases[] = {
        {"the resolver gives up", 30s, 0, "Socket Error # 11002\r\nNon-authoritative host not found.", 2900ms, 20s},
        {"the connect limit passes", 2s, 0, "Connect timed out.", 2s, 20s},
        {"the program ends", 30s, 3, "The request was given up: the program is ending.", 250ms, 20s},
    };
    for (const TWaitCase& c : cases) {
        ASSERT_TRUE(WaitForLookups(0, 10s)) << "case: " << c.Name;
        TGapProbe probe;
        probe.terminateAtCall = c.TerminateAtCall;
        std::string message = "connected";
        const Clock::time_point start = Clock::now();
        probe.Start();
        try {
            net::ConnectTcp(testsupport::UnansweredName, 80, c.ConnectLimit, &probe.antiFreeze);
        } catch (const std::exception& failure) {
            message = failure.what();
        }
        probe.Note();
        const auto spent = Clock::now() - start;
        EXPECT_EQ(message, c.Message) << "case: " << c.Name;
        EXPECT_GE(spent, c.LeastTime) << "case: " << c.Name;
        EXPECT_LE(spent, c.MostTime) << "case: " << c.Name;
        // A slice is the anti-freeze's idle time; a busy machine may add to it, but not the
        // seconds of a wait in one piece.
        EXPECT_LT(probe.longestGap, probe.antiFreeze.IdleTimeOut + 1s) << "case: " << c.Name;
        std::cout << "[ measured ] " << c.Name << ": " << probe.calls << " anti-freeze calls in "
                  << std::chrono::duration_cast<milliseconds>(spent).count() << " ms, longest gap "
                  << std::chrono::duration_cast<milliseconds>(probe.longestGap).count() << " ms\n";
        EXPECT_TRUE(WaitForLookups(0, 10s)) << "case: " << c.Name << ": the lookup's thread outlived its answer";
    }
}

// A name the server says does not exist fails at once, the same on every machine, through
// the client as through the connect.
TEST(Resolver, ANameThatDoesNotExistIsNotFound)
{
    SKIP_WITHOUT_DEAD_RESOLVER();
    const std::string notFound = "Socket Error # 11001\r\nHost not found.";
    std::string message = "connected";
    try {
        net::ConnectTcp(testsupport::NoSuchName, 80, 30s, nullptr);
    } catch (const std::exception& failure) {
        message = failure.what();
    }
    EXPECT_EQ(message, notFound);
    net::TIdHTTP http;
    message = "fetched";
    try {
        http.FetchUrl("http://" + std::string(testsupport::NoSuchName) + "/it/");
    } catch (const std::exception& failure) {
        message = failure.what();
    }
    EXPECT_EQ(message, notFound);
    EXPECT_TRUE(WaitForLookups(0, 10s));
}

// A request given up while its name resolves leaves the client able to carry the next one,
// which finds the name once the hosts file has it, while the first lookup still waits.
TEST(Resolver, NextRequestWorksOnceTheNameResolves)
{
    SKIP_WITHOUT_DEAD_RESOLVER();
    const std::string name = "late.qwatch.test";
    testsupport::TLoopbackServer server(
        [](const testsupport::TRequest&) { return testsupport::Respond(200, "found"); });
    const std::string address = "http://" + name + ":" + std::to_string(server.Port()) + "/q/";
    TGapProbe probe;
    probe.terminateAtCall = 2;
    net::TIdHTTP http;
    http.SetAntiFreeze(&probe.antiFreeze);
    EXPECT_THROW(http.FetchUrl(address), net::EAbandoned);
    EXPECT_FALSE(http.Busy());
    EXPECT_EQ(net::LookupsUnderWay(), 1u);

    probe.terminateAtCall = 0;
    testsupport::AddHost(name);
    EXPECT_EQ(http.FetchUrl(address), "found");
    ASSERT_EQ(server.Requests().size(), 1u);
    EXPECT_TRUE(server.Requests()[0].Bytes.starts_with(
        "GET /q/ HTTP/1.1\r\nContent-Type: text/html\r\nHost: " + name + ":" + std::to_string(server.Port()) + "\r\n"));
    EXPECT_TRUE(WaitForLookups(0, 10s));
}

} // namespace
