/*
 * Drives net::TIdHTTP against TLoopbackServer instances on the loopback interface, with
 * SetConnectStep mapping made-up host names to their ports. Each test then checks the exact
 * request bytes sent, the content or failure message handed back, and, through the connection
 * number the server records for each request, when a connection is reused, closed or opened again.
 * Servers answer with scripts of actions (send, sleep, close, reset, keep open), so a test can
 * split an answer, stall it or drop the connection at a chosen moment. Tables of cases cover
 * address handling, cookies, the retry after a kept connection dies, content framings, failing
 * statuses, timeouts, and the anti-freeze hook that runs while a request waits.
 */
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "net/CookieJar.h"
#include "net/Errors.h"
#include "net/IdAntiFreeze.h"
#include "net/IdHTTP.h"
#include "net/Socket.h"
#include "tests/support/Fixtures.h"
#include "tests/support/LoopbackServer.h"

namespace {

using namespace std::chrono_literals;
using testsupport::Close;
using testsupport::ExpectedRequest;
using testsupport::FailureOf;
using testsupport::HttpResponse;
using testsupport::KeepOpen;
using testsupport::Reset;
using testsupport::Respond;
using testsupport::Send;
using testsupport::Sleep;
using testsupport::TAction;
using testsupport::TAfter;
using testsupport::TLoopbackServer;
using testsupport::TRequest;

// This is the longest the test waits for a server to record requests or closes; it bounds how long
// a failing test hangs.
constexpr auto ServerWait = 5s;

// Every byte value from 0 to 255 appears once, in order. Content with NULs, CR, LF and high bytes
// makes any byte that the framing code changes or drops show up.
std::string AllBytes()
{
    std::string bytes;
    for (int value = 0; value < 256; ++value)
        bytes += static_cast<char>(value);
    return bytes;
}

// An address given to FetchUrl, with the request target and Host header value expected in the
// request it sends.
struct TTargetCase {
    const char* Name;
    std::string Address;
    std::string Target;
    std::string HostHeader;
};

TEST(IdHTTP, SendsTheRequestBytesOfTheAddressExactly)
{
    // Every request gets a 200 with "page", so only the request bytes differ between cases.
    TLoopbackServer server([](const TRequest&) { return Respond(200, "page"); });
    net::TIdHTTP http;
    http.SetConnectStep(testsupport::LoopbackConnectStep({{"pages.example", server.Port()}}));
    // The target goes out as written, with no percent-encoding of spaces, non-ASCII or control
    // bytes. Backslashes become slashes, the fragment is dropped, an empty path becomes "/", and
    // Host carries the port only when it is not 80.
    const TTargetCase cases[] = {
        {"category page", "http://pages.example/it/", "/it/", "pages.example"},
        {"no path", "http://pages.example", "/", "pages.example"},
        {"query without path", "http://pages.example?a=1", "/?a=1", "pages.example"},
        {"a port other than 80", "http://pages.example:18461/it/", "/it/", "pages.example:18461"},
        {"port 80 is not named", "http://pages.example:80/it/", "/it/", "pages.example"},
        {"fragment left off", "http://pages.example/question/7/?begin_reply=1#reply", "/question/7/?begin_reply=1",
            "pages.example"},
        {"backslashes become slashes", "http://pages.example\\mail\\key\\_avatarsmall.jpg",
            "/mail/key/_avatarsmall.jpg", "pages.example"},
        {"nothing percent-encoded", "http://pages.example/a b/%41\xc3\xbc\x01?q=\"x\"", "/a b/%41\xc3\xbc\x01?q=\"x\"",
            "pages.example"},
        {"scheme in capitals", "HTTP://pages.example/x", "/x", "pages.example"},
    };
    std::size_t served = 0;
    for (const TTargetCase& c : cases) {
        EXPECT_EQ(http.FetchUrl(c.Address), "page") << "case: " << c.Name;
        // served counts requests across all cases on this one server, so back() is the request
        // this case just sent.
        ASSERT_TRUE(server.WaitForRequests(++served, ServerWait));
        EXPECT_EQ(server.Requests().back().Bytes, ExpectedRequest(c.Target, c.HostHeader)) << "case: " << c.Name;
    }
}

TEST(IdHTTP, SendsStoredCookiesBackToTheHostsTheyApplyTo)
{
    // The login answer sets four cookies, one under a lower-case header name. The Domain=.com one
    // and the Secure one are refused, which leaves own=1 for pages.example.com and shared=2 for
    // .example.com.
    TLoopbackServer pages([](const TRequest& request) {
        if (request.Bytes.starts_with("GET /login "))
            return Respond(200, "",
                {{"Set-Cookie", "own=1"}, {"set-cookie", "shared=2; Domain=.example.com; Path=/"},
                    {"Set-Cookie", "wide=3; Domain=.com"}, {"Set-Cookie", "safe=4; Secure"}});
        return Respond(200, "");
    });
    TLoopbackServer avatars([](const TRequest&) { return Respond(200, ""); });
    net::TIdHTTP http;
    http.SetConnectStep(testsupport::LoopbackConnectStep({{"pages.example.com", pages.Port()},
        {"avatar.example.com", avatars.Port()}, {"other.example.org", avatars.Port()}}));

    http.FetchUrl("http://pages.example.com/login");
    http.FetchUrl("http://pages.example.com/it/");
    http.FetchUrl("http://avatar.example.com/mail/k/_avatarsmall.jpg");
    http.FetchUrl("http://other.example.org/");
    ASSERT_TRUE(pages.WaitForRequests(2, ServerWait));
    ASSERT_TRUE(avatars.WaitForRequests(2, ServerWait));
    // own=1 goes only to its own host, shared=2 also reaches avatar.example.com, and the .org host
    // gets no Cookie header at all.
    EXPECT_EQ(pages.Requests()[0].Bytes, ExpectedRequest("/login", "pages.example.com"));
    EXPECT_EQ(pages.Requests()[1].Bytes, ExpectedRequest("/it/", "pages.example.com", "own=1; shared=2"));
    EXPECT_EQ(
        avatars.Requests()[0].Bytes, ExpectedRequest("/mail/k/_avatarsmall.jpg", "avatar.example.com", "shared=2"));
    EXPECT_EQ(avatars.Requests()[1].Bytes, ExpectedRequest("/", "other.example.org"));
    EXPECT_EQ(http.Cookies().Count(), 2u); // a secure one from a plain-http answer is refused
}

TEST(IdHTTP, KeepsOneConnectionPerHostReopensOnASwitch)
{
    TLoopbackServer pages([](const TRequest& request) {
        // Connection: CLOSE in capitals must still make the client drop the connection after this
        // answer.
        if (request.Bytes.starts_with("GET /last "))
            return Respond(200, "bye", {{"Connection", "CLOSE"}});
        return Respond(200, "page");
    });
    TLoopbackServer avatars([](const TRequest&) { return Respond(200, "jpeg"); });
    net::TIdHTTP http;
    http.SetConnectStep(
        testsupport::LoopbackConnectStep({{"pages.example", pages.Port()}, {"avatar.example", avatars.Port()}}));

    // Tracing the expected numbers: the first two fetches share connection 1, and the switch to
    // the avatar host closes it. Returning opens connection 2, which also carries /last, and the
    // server's close after /last forces connection 3.
    http.FetchUrl("http://pages.example/it/");
    http.FetchUrl("http://pages.example/it/");
    http.FetchUrl("http://avatar.example/mail/k/_avatarsmall.jpg");
    http.FetchUrl("http://pages.example/it/");
    http.FetchUrl("http://pages.example/last");
    http.FetchUrl("http://pages.example/it/");
    ASSERT_TRUE(pages.WaitForRequests(5, ServerWait));
    std::vector<std::size_t> connections;
    for (const TRequest& request : pages.Requests())
        connections.push_back(request.Connection);
    EXPECT_EQ(connections, (std::vector<std::size_t>{1, 1, 2, 2, 3}));
    // The switch to the avatar host closed the first page connection.
    EXPECT_TRUE(pages.WaitForClosedConnections(2, ServerWait));
    EXPECT_EQ(avatars.Connections(), 1u);
}

TEST(IdHTTP, ReconnectsWhenTheServerDroppedTheKeptConnection)
{
    // After its answer the server either closes or resets the kept connection, and the next fetch
    // must notice this and open a new connection instead of failing.
    for (const TAction& ending : {Close(), Reset()}) {
        TLoopbackServer server([&](const TRequest&) {
            return std::vector<TAction>{Send(HttpResponse(200, "x")), ending};
        });
        net::TIdHTTP http;
        http.SetConnectStep(testsupport::LoopbackConnectStep({{"pages.example", server.Port()}}));
        EXPECT_EQ(http.FetchUrl("http://pages.example/"), "x");
        // Waiting for the server side to close first makes sure the kept connection is already
        // dead when the second fetch tries it.
        ASSERT_TRUE(server.WaitForClosedConnections(1, ServerWait));
        EXPECT_EQ(http.FetchUrl("http://pages.example/"), "x") << "ending: " << static_cast<int>(ending.Kind);
        EXPECT_EQ(server.Connections(), 2u);
    }
}

struct TRetryCase {
    const char* Name;
    // The answers to the requests in their order of arrival; past the last, the page.
    std::vector<std::vector<TAction>> Scripts;
    std::string First; // the outcome of each fetch: its content, or its failure's message
    std::string Second;
    std::vector<std::size_t> Connections; // the connection each request arrived on
    bool RefuseReconnect = false; // connections after the first are refused
    bool EndingBeforeSecond = false; // the program is ending when the second fetch starts
};

// The close of a kept connection may cross the next request on the wire, past the check
// before reuse. With nothing of the answer in, the request goes out once more, the same
// bytes, over a new connection; anything else is the failure it was.
TEST(IdHTTP, SendsOnceMoreWhenTheKeptConnectionDiesBeforeTheAnswer)
{
    const std::vector<TAction> page = Respond(200, "page");
    const std::string closed = "Connection Closed Gracefully.";
    // In the kept cases the first fetch gets the page and the scripted second answer kills the
    // reused connection. The request is sent again only if no byte of the answer arrived, a new
    // connection opens and the program is not ending. In the fresh cases the failed connection was
    // new, so its failure is reported, and the next fetch uses connection 2.
    const TRetryCase cases[] = {
        {"kept, closed as the request arrives", {page, {Close()}}, "page", "page", {1, 1, 2}},
        {"kept, reset as the request arrives", {page, {Reset()}}, "page", "page", {1, 1, 2}},
        {"kept, closed after half a status line", {page, {Send("HTTP/1.1 20"), Close()}}, "page", closed, {1, 1}},
        {"kept, reset after half a status line", {page, {Send("HTTP/1.1 20"), Sleep(50ms), Reset()}}, "page",
            "Socket Error # 10054\r\nConnection reset by peer.", {1, 1}},
        {"kept, the new connection refused", {page, {Close()}}, "page", "Socket Error # 10061\r\nConnection refused.",
            {1, 1}, true},
        {"kept, the new connection closed too", {page, {Close()}, {Close()}}, "page", closed, {1, 1, 2}},
        {"kept, the program ending", {page, {Close()}}, "page", closed, {1, 1}, false, true},
        {"fresh, closed before the answer", {{Close()}}, closed, "page", {1, 2}},
        {"fresh, reset before the answer", {{Reset()}}, "Socket Error # 10054\r\nConnection reset by peer.", "page",
            {1, 2}},
    };
    for (const TRetryCase& c : cases) {
        std::atomic<std::size_t> answered{0};
        TLoopbackServer server([&](const TRequest&) {
            // Each arriving request takes the next script, and once the scripts run out it gets
            // the page.
            const std::size_t index = answered++;
            return index < c.Scripts.size() ? c.Scripts[index] : Respond(200, "page");
        });
        // A server that is opened and closed at once leaves a port nothing listens on, so a
        // reconnect sent there is refused.
        std::uint16_t closedPort = 0;
        {
            TLoopbackServer gone([](const TRequest&) { return Respond(200, ""); });
            closedPort = gone.Port();
        }
        bool ending = false;
        net::TIdAntiFreeze antiFreeze;
        // A wait long enough that the server's close, not the anti-freeze, ends each read.
        antiFreeze.IdleTimeOut = 10s;
        // SetTerminated reports ending, which the program-ending case sets before the second fetch
        // so that the client gives up instead of sending again.
        antiFreeze.SetTerminated([&] { return ending; });
        net::TIdHTTP http;
        http.SetAntiFreeze(&antiFreeze);
        int connects = 0;
        http.SetConnectStep([&](const std::string&, std::uint16_t) {
            // With RefuseReconnect, every connect after the first goes to the closed port.
            const bool refused = c.RefuseReconnect && connects++ > 0;
            return net::ConnectTcp("127.0.0.1", refused ? closedPort : server.Port(), 10s, nullptr);
        });

        // outcome turns a fetch into either its content or its exception's message, so the table
        // compares success and failure alike as strings.
        const auto outcome = [&] {
            std::string content;
            try {
                http.FetchUrl("http://pages.example/it/", content);
            } catch (const std::exception& failure) {
                return std::string(failure.what());
            }
            return content;
        };
        EXPECT_EQ(outcome(), c.First) << "case: " << c.Name;
        ending = c.EndingBeforeSecond;
        EXPECT_EQ(outcome(), c.Second) << "case: " << c.Name;
        EXPECT_TRUE(server.WaitForRequests(c.Connections.size(), ServerWait)) << "case: " << c.Name;
        std::vector<std::pair<std::size_t, std::string>> expected, received;
        for (std::size_t connection : c.Connections)
            expected.emplace_back(connection, ExpectedRequest("/it/", "pages.example"));
        for (const TRequest& request : server.Requests())
            received.emplace_back(request.Connection, request.Bytes);
        EXPECT_EQ(received, expected) << "case: " << c.Name;
        // Busy must be false after any outcome, so a failure never leaves the client marked as in
        // the middle of a request.
        EXPECT_FALSE(http.Busy()) << "case: " << c.Name;
    }
}

struct TBodyCase {
    const char* Name;
    std::vector<TAction> Script;
    std::string Body;
};

// Content split into small writes with pauses between them still arrives whole.
TEST(IdHTTP, HandsBackTheContentWholeInEachFraming)
{
    const std::string bytes = AllBytes() + AllBytes();
    // 0x1FF is 511 bytes, and the chunk of size 1 carries the last byte, 512 in all. The chunked
    // case also carries an extension and a trailer. The until-close case has no length and ends at
    // Close. The 100 Continue is skipped, and 204 has no content.
    const TBodyCase cases[] = {
        {"chunked",
            {Send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1FF;x=y\r\n"), Sleep(30ms),
                Send(bytes.substr(0, 0x1FF) + "\r\n"), Sleep(30ms), Send("1\r\n" + bytes.substr(0x1FF) + "\r\n0\r\n"),
                Sleep(30ms), Send("Trailer: t\r\n\r\n")},
            bytes},
        {"until close",
            {Send("HTTP/1.1 200 OK\r\n\r\n" + bytes.substr(0, 100)), Sleep(30ms), Send(bytes.substr(100)), Close()},
            bytes},
        {"length", {Send("HTTP/1.1 200 OK\r\nContent-Length: 512\r\n\r\n"), Sleep(30ms), Send(bytes)}, bytes},
        {"100 read past", {Send("HTTP/1.1 100 Continue\r\n\r\n"), Sleep(30ms), Send(HttpResponse(200, "ok"))}, "ok"},
        {"204", {Send("HTTP/1.1 204 No Content\r\n\r\n")}, ""},
    };
    for (const TBodyCase& c : cases) {
        TLoopbackServer server([&](const TRequest&) { return c.Script; });
        net::TIdHTTP http;
        http.SetConnectStep(testsupport::LoopbackConnectStep({{"pages.example", server.Port()}}));
        EXPECT_EQ(http.FetchUrl("http://pages.example/"), c.Body) << "case: " << c.Name;
        // The connection is fit for the next request, or was closed by the server; the
        // caller's string loses what it held before.
        std::string kept = "left from before";
        http.FetchUrl("http://pages.example/", kept);
        EXPECT_EQ(kept, c.Body) << "case: " << c.Name << ", again";
    }
}

TEST(IdHTTP, FillsTheCallersStringAndLeavesItEmptyOnFailure)
{
    // The second fetch of the same size lets the test check that the caller's buffer is filled in
    // place.
    const std::string page(150000, 'p');
    TLoopbackServer server([&](const TRequest& request) -> std::vector<TAction> {
        if (request.Bytes.starts_with("GET /cut"))
            return {Send("HTTP/1.1 200 OK\r\nContent-Length: 150000\r\n\r\n" + page.substr(0, 1000)), Close()};
        return Respond(200, page);
    });
    net::TIdHTTP http;
    http.SetConnectStep(testsupport::LoopbackConnectStep({{"pages.example", server.Port()}}));
    std::string content;
    http.FetchUrl("http://pages.example/", content);
    ASSERT_EQ(content, page);
    // The unchanged data pointer shows the next fetch wrote into the caller's existing storage.
    const char* storage = content.data();
    http.FetchUrl("http://pages.example/", content);
    EXPECT_EQ(content, page);
    EXPECT_EQ(content.data(), storage);
    // /cut promises 150000 bytes, sends 1000 and then closes. The fetch throws, and the string is
    // emptied instead of holding the part that arrived.
    EXPECT_THROW(http.FetchUrl("http://pages.example/cut", content), net::EConnClosedGracefully);
    EXPECT_TRUE(content.empty());
}

struct TStatusCase {
    const char* Name;
    std::string Answer;
    std::string Message;
    std::size_t Connections = 1; // after the next request
};

// Every answer that is not a success fails with its status line, after its content has been
// read, so the connection still carries the next request.
TEST(IdHTTP, FailsEveryNonSuccessWithItsStatusLine)
{
    // Each failing answer's content is read by its framing before the failure is raised, so the
    // next request reuses connection 1. A 304 and a 204 have no content whatever their headers
    // say. The reason phrase goes into the message as sent, spaces included, and a 101 ends its
    // connection.
    const TStatusCase cases[] = {
        {"301", HttpResponse(301, "moved", {{"Location", "http://pages.example/new/"}}),
            "HTTP/1.1 301 Moved Permanently"},
        {"302", HttpResponse(302, "", {{"Location", "/x"}}), "HTTP/1.1 302 Found"},
        {"304", "HTTP/1.1 304 Not Modified\r\nContent-Length: 100\r\n\r\n", "HTTP/1.1 304 Not Modified"},
        {"401", HttpResponse(401, "who?", {{"WWW-Authenticate", "Basic realm=\"x\""}}), "HTTP/1.1 401 Unauthorized"},
        {"404, chunked", "HTTP/1.1 404 Not Found\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nno!\r\n0\r\n\r\n",
            "HTTP/1.1 404 Not Found"},
        {"200 with Location", HttpResponse(200, "here", {{"location", "/elsewhere"}}), "HTTP/1.1 200 OK"},
        {"204 with Location", "HTTP/1.1 204 No Content\r\nLocation: /x\r\n\r\n", "HTTP/1.1 204 No Content"},
        // An interim answer has its final answer still to come: that connection is done.
        {"101", "HTTP/1.1 101 Switching Protocols\r\n\r\n", "HTTP/1.1 101 Switching Protocols", 2},
        {"reason kept as sent", "HTTP/1.0 500  Broken  \r\nContent-Length: 0\r\n\r\n", "HTTP/1.0 500  Broken  "},
    };
    for (const TStatusCase& c : cases) {
        TLoopbackServer server([&](const TRequest& request) {
            // Only /fail gets the scripted answer; /next shows the client can go on afterwards.
            return request.Bytes.starts_with("GET /fail ") ? std::vector<TAction>{Send(c.Answer)} : Respond(200, "ok");
        });
        net::TIdHTTP http;
        http.SetConnectStep(testsupport::LoopbackConnectStep({{"pages.example", server.Port()}}));
        EXPECT_EQ(FailureOf(http, "http://pages.example/fail"), c.Message) << "case: " << c.Name;
        EXPECT_EQ(http.FetchUrl("http://pages.example/next"), "ok") << "case: " << c.Name;
        EXPECT_EQ(server.Connections(), c.Connections) << "case: " << c.Name;
    }
}

// The final answer after an interim one may come late; it must never pass for the answer to
// the next request.
TEST(IdHTTP, DropsTheConnectionAfterAnInterimOtherThan100)
{
    TLoopbackServer server([](const TRequest& request) {
        // The 103 fails at once. Its 200 arrives 300 ms later on that connection, so the next
        // fetch must use a new connection and get "fresh".
        if (request.Bytes.starts_with("GET /hints "))
            return std::vector<TAction>{Send("HTTP/1.1 103 Early Hints\r\nLink: </a.css>\r\n\r\n"), Sleep(300ms),
                Send(HttpResponse(200, "stale"))};
        return Respond(200, "fresh");
    });
    net::TIdHTTP http;
    http.SetConnectStep(testsupport::LoopbackConnectStep({{"pages.example", server.Port()}}));
    EXPECT_EQ(FailureOf(http, "http://pages.example/hints"), "HTTP/1.1 103 Early Hints");
    EXPECT_EQ(http.FetchUrl("http://pages.example/next"), "fresh");
    EXPECT_EQ(server.Connections(), 2u);
}

TEST(IdHTTP, ReadTimeoutWhenAFailingAnswersContentStalls)
{
    TLoopbackServer server([](const TRequest&) {
        // The 404 promises 100 bytes, sends nine and keeps the connection open, so reading its
        // content runs into the read timeout.
        return std::vector<TAction>{Send("HTTP/1.1 404 Not Found\r\nContent-Length: 100\r\n\r\nonly some"), KeepOpen()};
    });
    net::TIdHTTP http;
    http.SetConnectStep(testsupport::LoopbackConnectStep({{"pages.example", server.Port()}}));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(FailureOf(http, "http://pages.example/"), "Read Timeout");
    EXPECT_GE(std::chrono::steady_clock::now() - start, 1900ms); // the default wait is 2000 ms
    // The half-read connection was dropped, not reused.
    EXPECT_EQ(FailureOf(http, "http://pages.example/"), "Read Timeout");
    EXPECT_EQ(server.Connections(), 2u);
}

struct TBrokenCase {
    const char* Name;
    std::vector<TAction> Script;
    std::string Message;
};

TEST(IdHTTP, FailsWithTheMessageOfABrokenExchange)
{
    const TBrokenCase cases[] = {
        {"closed before the status line", {Close()}, "Connection Closed Gracefully."},
        {"closed inside the headers", {Send("HTTP/1.1 200 OK\r\nContent-"), Close()}, "Connection Closed Gracefully."},
        {"closed inside the content", {Send("HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nabc"), Close()},
            "Connection Closed Gracefully."},
        {"reset before the answer", {Reset()}, "Socket Error # 10054\r\nConnection reset by peer."},
        {"over-long header line", {Send("HTTP/1.1 200 OK\r\nX-Long: " + std::string(20000, 'x') + "\r\n\r\n")},
            "Max line length exceeded."},
        {"content past the limit", {Send(HttpResponse(200, std::string(5000, 'x')))}, "Response too large."},
        {"not an answer", {Send("<html>hello</html>\r\n"), Close()}, "<html>hello</html>"},
        {"silence", {Sleep(2s)}, "Read timed out."},
    };
    for (const TBrokenCase& c : cases) {
        TLoopbackServer server([&](const TRequest&) { return c.Script; });
        net::TIdHTTP http;
        // Small limits make each script below break the exchange. A 20000-byte header line hits
        // the line limit, a first line that is not a status line becomes the message, and two
        // seconds of silence passes the 300 ms wait.
        http.MaxBodyLength = 4096;
        http.ReadTimeout = 300ms;
        http.SetConnectStep(testsupport::LoopbackConnectStep({{"pages.example", server.Port()}}));
        EXPECT_EQ(FailureOf(http, "http://pages.example/"), c.Message) << "case: " << c.Name;
    }
}

// Each byte comes well within the silence limit, but the answer never ends: the time spent on
// the whole answer is bounded too, for the content of a success and of a failing answer alike.
TEST(IdHTTP, FailsAnAnswerThatTricklesOnPastItsTimeLimit)
{
    // A success head and a 404 head both run, because the content of a failing answer is read too.
    for (const char* head : {"HTTP/1.1 200 OK\r\n\r\n", "HTTP/1.1 404 Not Found\r\n\r\n"}) {
        std::vector<TAction> trickle{Send(head)};
        // Ten seconds of bytes: far past the limit, however slow the machine.
        for (int byte = 0; byte < 200; ++byte) {
            trickle.push_back(Sleep(50ms));
            trickle.push_back(Send("x"));
        }
        trickle.push_back(Close());
        TLoopbackServer server([&](const TRequest&) { return trickle; });
        net::TIdHTTP http;
        http.ReadTimeout = 500ms;
        // ReadTimeout bounds each gap and AnswerTimeout the whole answer. With 50 ms between bytes
        // only AnswerTimeout can end this, and it is reported with the read-timeout message.
        http.AnswerTimeout = 1000ms;
        http.SetConnectStep(testsupport::LoopbackConnectStep({{"pages.example", server.Port()}}));
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(FailureOf(http, "http://pages.example/"), "Read timed out.") << "head: " << head;
        // Six seconds leaves room above the one-second limit and stays well below the ten seconds
        // the trickle lasts.
        EXPECT_LT(std::chrono::steady_clock::now() - start, 6s) << "head: " << head;
    }
}

TEST(IdHTTP, ReportsRefusedUnresolvableAndEmptyAddresses)
{
    std::uint16_t closedPort = 0;
    {
        TLoopbackServer server([](const TRequest&) { return Respond(200, ""); });
        closedPort = server.Port();
    }
    net::TIdHTTP http;
    // No connect step is set yet, so the client connects for real and the closed port refuses.
    EXPECT_EQ(FailureOf(http, "http://127.0.0.1:" + std::to_string(closedPort) + "/it/"),
        "Socket Error # 10061\r\nConnection refused.");

    int attempts = 0;
    // From here on every connect throws HostNotFound, and attempts shows which addresses never
    // reach the connect step.
    http.SetConnectStep([&](const std::string&, std::uint16_t) -> net::TSocket {
        ++attempts;
        throw net::HostNotFound();
    });
    // An empty address and one with no host fail as host not found before any connect. CR and LF
    // in the address and a port that is not a number are refused before connecting too.
    EXPECT_EQ(FailureOf(http, ""), "Socket Error # 11001\r\nHost not found.");
    EXPECT_EQ(FailureOf(http, "http:///it/"), "Socket Error # 11001\r\nHost not found.");
    EXPECT_EQ(attempts, 0);
    EXPECT_EQ(FailureOf(http, "http://pages.example/a\r\nX-Injected: 1"), "Invalid character in the address.");
    EXPECT_EQ(FailureOf(http, "http://pages.example:http/"), "Invalid port number.");
    EXPECT_EQ(attempts, 0);
    EXPECT_FALSE(http.Busy());
}

// Counts the anti-freeze's calls, and can run a nested request from inside one as the
// window's event loop might.
struct TAntiFreezeProbe {
    net::TIdAntiFreeze antiFreeze;
    int calls = 0;
    TAntiFreezeProbe()
    {
        // Each call of the process-messages hook adds one to calls.
        antiFreeze.SetProcessMessages([this] { ++calls; });
    }
};

TEST(IdHTTP, CallsTheAntiFreezeWhileWaitingNotWhileDataFlows)
{
    // Twenty one-byte chunks 40 ms apart. Each gap is shorter than the 250 ms of silence that
    // prompts a call.
    std::vector<TAction> streaming{Send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n")};
    for (int piece = 0; piece < 20; ++piece) {
        streaming.push_back(Send("1\r\nx\r\n"));
        streaming.push_back(Sleep(40ms));
    }
    streaming.push_back(Send("0\r\n\r\n"));
    TLoopbackServer server([&](const TRequest& request) {
        if (request.Bytes.starts_with("GET /slow "))
            return std::vector<TAction>{Sleep(900ms), Send(HttpResponse(200, "late"))};
        if (request.Bytes.starts_with("GET /stream "))
            return streaming;
        return Respond(200, "quick");
    });
    TAntiFreezeProbe probe;
    net::TIdHTTP http;
    http.SetAntiFreeze(&probe.antiFreeze);
    // The connect step gets the anti-freeze as well, yet the stream on a new connection still
    // yields no call.
    http.SetConnectStep(testsupport::LoopbackConnectStep({{"pages.example", server.Port()}}, &probe.antiFreeze));

    EXPECT_EQ(http.FetchUrl("http://pages.example/stream"), std::string(20, 'x'));
    EXPECT_EQ(probe.calls, 0) << "data kept arriving on a new connection";
    EXPECT_EQ(http.FetchUrl("http://pages.example/quick"), "quick");
    EXPECT_EQ(probe.calls, 1) << "once at the start of a request over the kept connection";
    probe.calls = 0;
    // /slow stays silent for 900 ms. Split into 250 ms waits, that gives three calls after the
    // check, and the bounds allow for timing slack either way.
    EXPECT_EQ(http.FetchUrl("http://pages.example/slow"), "late");
    EXPECT_GE(probe.calls, 1 + 2) << "the check, then after each 250 ms of silence";
    EXPECT_LE(probe.calls, 1 + 4);
}

TEST(IdHTTP, RefusesARequestStartedFromTheAntiFreezeWhileBusy)
{
    // The pause comes before the head and again inside the content, which the nested
    // request, handed the outer one's string, must leave as it is.
    TLoopbackServer server([](const TRequest&) {
        return std::vector<TAction>{Sleep(400ms), Send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nout"),
            Sleep(400ms), Send("\r\n2\r\ner\r\n0\r\n\r\n")};
    });
    net::TIdAntiFreeze antiFreeze;
    net::TIdHTTP http;
    std::string content;
    std::vector<std::string> nested;
    // The hook tries a nested fetch into the same string while the outer one is running. The
    // nested fetch must be refused, the outer one must still produce "outer", and the server must
    // see only one request.
    antiFreeze.SetProcessMessages([&] {
        EXPECT_TRUE(http.Busy());
        try {
            http.FetchUrl("http://pages.example/nested", content);
            nested.push_back("no failure");
        } catch (const std::exception& failure) {
            nested.push_back(failure.what());
        }
    });
    http.SetAntiFreeze(&antiFreeze);
    http.SetConnectStep(testsupport::LoopbackConnectStep({{"pages.example", server.Port()}}));
    http.FetchUrl("http://pages.example/outer", content);
    EXPECT_EQ(content, "outer");
    ASSERT_FALSE(nested.empty());
    EXPECT_EQ(nested.front(), "The HTTP client is still busy with another request.");
    EXPECT_FALSE(http.Busy());
    EXPECT_EQ(server.Requests().size(), 1u);
}

} // namespace
