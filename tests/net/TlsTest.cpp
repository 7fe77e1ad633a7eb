// https:// through the client's public face: real OpenSSL on both ends, the server's
// certificate signed by an authority made for the run and trusted through SSL_CERT_FILE.
#include <atomic>
#include <chrono>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include "net/CookieJar.h"
#include "net/Errors.h"
#include "net/IdAntiFreeze.h"
#include "net/IdHTTP.h"
#include "net/Socket.h"
#include "tests/support/Fixtures.h"
#include "tests/support/FullListener.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/TestCertificates.h"

namespace {

using namespace std::chrono_literals;
using testsupport::Close;
using testsupport::CloseWithoutNotify;
using testsupport::ExpectedRequest;
using testsupport::FailureOf;
using testsupport::HttpResponse;
using testsupport::Respond;
using testsupport::Send;
using testsupport::TAction;
using testsupport::THandshake;
using testsupport::TLoopbackServer;
using testsupport::TRequest;
using testsupport::TrustedAuthority;
using testsupport::TTlsMode;
using testsupport::TValidity;

// How long a test waits for the server's thread to record requests or closed connections before it
// fails.
constexpr auto ServerWait = 5s;

const testsupport::TServerContext& SiteCertificate()
{
    // A function-local static, issued once and shared by every test that serves the site. It names
    // both hosts and the loopback address, which the literal-address case needs.
    static const auto context = TrustedAuthority().Issue({"pages.example", "avatar.example", "127.0.0.1"});
    return context;
}

TTlsMode Tls(THandshake handshake = THandshake::Complete)
{
    // The site's certificate with a handshake mode: Complete unless a test asks for one that
    // fails.
    return {SiteCertificate(), handshake};
}

struct TRequestCase {
    const char* Name;
    std::string Address;
    std::string Target;
    std::string HostHeader;
    std::string ServerName; // SNI, never an address
};

// The same bytes as over plain HTTP, 443 left out of the Host header as 80 is.
TEST(Tls, SendsTheSameRequestBytesWithTheHostAsServerName)
{
    // One server serves every case. Each case uses a fresh client, so no kept connection carries
    // over from the case before.
    TLoopbackServer server([](const TRequest&) { return Respond(200, "secret page"); }, Tls());
    const TRequestCase cases[] = {
        {"category page", "https://pages.example/it/", "/it/", "pages.example", "pages.example"},
        {"443 is not named", "https://pages.example:443/it/", "/it/", "pages.example", "pages.example"},
        {"another port is", "https://pages.example:8443/it/", "/it/", "pages.example:8443", "pages.example"},
        {"scheme in capitals", "HTTPS://avatar.example/mail/k/_avatarsmall.jpg", "/mail/k/_avatarsmall.jpg",
            "avatar.example", "avatar.example"},
        {"a literal address", "https://127.0.0.1/x?y", "/x?y", "127.0.0.1", ""},
    };
    std::size_t served = 0;
    for (const TRequestCase& c : cases) {
        net::TIdHTTP http;
        // All three names lead to the same port. The name in the address therefore changes only
        // the SNI, the Host header and the certificate check.
        http.SetConnectStep(testsupport::LoopbackConnectStep(
            {{"pages.example", server.Port()}, {"avatar.example", server.Port()}, {"127.0.0.1", server.Port()}}));
        EXPECT_EQ(http.FetchUrl(c.Address), "secret page") << "case: " << c.Name;
        // served counts requests across all cases, since the server's list keeps growing; back()
        // is then the current case's request.
        ASSERT_TRUE(server.WaitForRequests(++served, ServerWait));
        EXPECT_EQ(server.Requests().back().Bytes, ExpectedRequest(c.Target, c.HostHeader)) << "case: " << c.Name;
        // For the literal address the expected server name is empty, so no SNI goes out.
        EXPECT_EQ(server.Requests().back().ServerName, c.ServerName) << "case: " << c.Name;
    }
}

// A new-question tick: the page, then the avatar from the other host, then the page again.
// Each switch closes the kept connection with close_notify, and each reconnect resumes.
TEST(Tls, KeepsOneConnectionAndResumesAfterASwitch)
{
    TLoopbackServer pages([](const TRequest&) { return Respond(200, "page"); }, Tls());
    TLoopbackServer avatars([](const TRequest&) { return Respond(200, "jpeg"); }, Tls());
    net::TIdHTTP http;
    http.SetConnectStep(
        testsupport::LoopbackConnectStep({{"pages.example", pages.Port()}, {"avatar.example", avatars.Port()}}));
    // Six fetches: page, page, avatar, page, avatar, page. An address with "mail" in it must give
    // "jpeg".
    for (const char* address :
        {"https://pages.example/it/", "https://pages.example/it/", "https://avatar.example/mail/k/_avatarsmall.jpg",
            "https://pages.example/it/", "https://avatar.example/mail/k/_avatarsmall.jpg", "https://pages.example/it/"})
        EXPECT_EQ(http.FetchUrl(address), std::string(address).find("mail") != std::string::npos ? "jpeg" : "page")
            << address;
    ASSERT_TRUE(pages.WaitForRequests(4, ServerWait));
    ASSERT_TRUE(avatars.WaitForRequests(2, ServerWait));
    std::vector<std::pair<std::size_t, bool>> pageConnections, avatarConnections;
    for (const TRequest& request : pages.Requests())
        pageConnections.emplace_back(request.Connection, request.Resumed);
    for (const TRequest& request : avatars.Requests())
        avatarConnections.emplace_back(request.Connection, request.Resumed);
    // The second page request reuses connection 1. After each switch back, a new connection (2,
    // then 3) resumes the session. Avatars have a fresh connection 1, then a resumed connection 2.
    EXPECT_EQ(
        pageConnections, (std::vector<std::pair<std::size_t, bool>>{{1, false}, {1, false}, {2, true}, {3, true}}));
    EXPECT_EQ(avatarConnections, (std::vector<std::pair<std::size_t, bool>>{{1, false}, {2, true}}));
    // Each switch closed one connection on each server, two apiece. The last page connection is
    // still kept, so pages has three connections but only two closed, and both counts of
    // close_notify come to 2.
    ASSERT_TRUE(pages.WaitForClosedConnections(2, ServerWait));
    ASSERT_TRUE(avatars.WaitForClosedConnections(2, ServerWait));
    EXPECT_EQ(pages.CloseNotifies(), 2u);
    EXPECT_EQ(avatars.CloseNotifies(), 2u);
}

// A kept connection the server has ended, with or without close_notify or by a reset, is
// found out before the next request, which goes over a new one without a failure.
TEST(Tls, ReconnectsWhenTheServerDroppedTheKeptConnection)
{
    // Every ending gets its own server and client, so the counts of connections start from zero.
    for (const TAction& ending : {Close(), CloseWithoutNotify(), testsupport::Reset()}) {
        TLoopbackServer server(
            [&](const TRequest&) {
                return std::vector<TAction>{Send(HttpResponse(200, "x")), ending};
            },
            Tls());
        net::TIdHTTP http;
        http.SetConnectStep(testsupport::LoopbackConnectStep({{"pages.example", server.Port()}}));
        EXPECT_EQ(http.FetchUrl("https://pages.example/"), "x");
        // The second fetch waits until the server has closed its side, so the client meets a kept
        // connection that is already dead.
        ASSERT_TRUE(server.WaitForClosedConnections(1, ServerWait));
        EXPECT_EQ(http.FetchUrl("https://pages.example/"), "x") << "ending: " << static_cast<int>(ending.Kind);
        // The dead connection and the new one. The second fetch returned content without throwing.
        EXPECT_EQ(server.Connections(), 2u);
    }
}

struct TKeptEndingCase {
    const char* Name;
    std::vector<TAction> Ending; // the answer to the second request on the first connection
    std::string Outcome; // of that request: the content, or the failure's message
    // (connection, resumed) of each request as it arrived
    std::vector<std::pair<std::size_t, bool>> Connections;
};

// The server ends the kept connection just as the next request arrives, past the check before
// reuse: with nothing of the answer in, the request goes out once more over a new connection,
// which resumes the session after an orderly close.
TEST(Tls, SendsOnceMoreWhenTheKeptConnectionDiesBeforeTheAnswer)
{
    // The first request goes on connection 1. The second also goes on 1 and dies there, and is
    // then sent again on connection 2, which resumes the session.
    const std::vector<std::pair<std::size_t, bool>> retried{{1, false}, {1, false}, {2, true}};
    const TKeptEndingCase cases[] = {
        {"close_notify", {Close()}, "page", retried},
        {"closed without close_notify", {CloseWithoutNotify()}, "page", retried},
        // OpenSSL resumes no session of a connection that failed.
        {"reset", {testsupport::Reset()}, "page", {{1, false}, {1, false}, {2, false}}},
        {"close_notify after half a status line", {Send("HTTP/1.1 20"), Close()}, "Connection Closed Gracefully.",
            {{1, false}, {1, false}}},
    };
    for (const TKeptEndingCase& c : cases) {
        std::atomic<int> answered{0};
        TLoopbackServer server(
            [&](const TRequest&) { return answered++ == 1 ? c.Ending : Respond(200, "page"); }, Tls());
        net::TIdHTTP http;
        http.SetConnectStep(testsupport::LoopbackConnectStep({{"pages.example", server.Port()}}));
        EXPECT_EQ(http.FetchUrl("https://pages.example/it/"), "page") << "case: " << c.Name;
        std::string outcome;
        try {
            outcome = http.FetchUrl("https://pages.example/it/");
        } catch (const std::exception& failure) {
            outcome = failure.what();
        }
        EXPECT_EQ(outcome, c.Outcome) << "case: " << c.Name;
        EXPECT_TRUE(server.WaitForRequests(c.Connections.size(), ServerWait)) << "case: " << c.Name;
        std::vector<std::pair<std::size_t, bool>> connections;
        for (const TRequest& request : server.Requests()) {
            connections.emplace_back(request.Connection, request.Resumed);
            // Every request carries the same bytes, the resent one included.
            EXPECT_EQ(request.Bytes, ExpectedRequest("/it/", "pages.example")) << "case: " << c.Name;
        }
        EXPECT_EQ(connections, c.Connections) << "case: " << c.Name;
    }
}

struct TCertificateCase {
    const char* Name;
    testsupport::TServerContext Certificate;
    std::string Address;
    std::string Message;
};

TEST(Tls, RejectsEachCertificateFailureNamingItsCause)
{
    // An authority made for the run but not the trusted one. Being static, it is built once.
    static const testsupport::TTestAuthority stranger("an authority nobody trusts");
    const TCertificateCase cases[] = {
        {"untrusted", stranger.Issue({"pages.example"}), "https://pages.example/",
            "The certificate of pages.example is not accepted: it is not signed by an authority this computer "
            "trusts (unable to get local issuer certificate)."},
        {"expired", TrustedAuthority().Issue({"pages.example"}, TValidity::Expired), "https://pages.example/",
            "The certificate of pages.example is not accepted: it has expired or is not valid yet; check the "
            "computer's date, or the site has to renew it (certificate has expired)."},
        {"another host", TrustedAuthority().Issue({"other.example"}), "https://pages.example/",
            "The certificate of pages.example is not accepted: it was issued for another host (hostname mismatch)."},
        {"a name is no address", TrustedAuthority().Issue({"pages.example"}), "https://127.0.0.1/",
            "The certificate of 127.0.0.1 is not accepted: it was issued for another host (IP address mismatch)."},
        {"a wildcard covers one label", TrustedAuthority().Issue({"*.example"}), "https://a.pages.example/",
            "The certificate of a.pages.example is not accepted: it was issued for another host (hostname "
            "mismatch)."},
    };
    for (const TCertificateCase& c : cases) {
        TLoopbackServer server([](const TRequest&) { return Respond(200, "must not arrive"); }, {c.Certificate});
        net::TIdHTTP http;
        http.SetConnectStep(testsupport::LoopbackConnectStep(
            {{"pages.example", server.Port()}, {"a.pages.example", server.Port()}, {"127.0.0.1", server.Port()}}));
        EXPECT_EQ(FailureOf(http, c.Address), c.Message) << "case: " << c.Name;
        EXPECT_TRUE(server.Requests().empty()) << "case: " << c.Name;
        // Nothing is remembered of a failure: the next tick tries again.
        EXPECT_EQ(FailureOf(http, c.Address), c.Message) << "case: " << c.Name << ", again";
        // A failed handshake leaves the client idle, ready for the next request.
        EXPECT_FALSE(http.Busy());
    }
}

struct THandshakeCase {
    const char* Name;
    THandshake Handshake;
    std::string Message;
    // Cases that name no certificate use the site's.
    testsupport::TServerContext Certificate = SiteCertificate();
};

// A server context that speaks nothing newer than TLS 1.1.
testsupport::TServerContext OnlyTls11()
{
    auto context = TrustedAuthority().Issue({"pages.example"});
    // Lowers the server's security level so that OpenSSL may use TLS 1.0 and 1.1. The range below
    // then keeps the server from anything newer.
    SSL_CTX_set_security_level(context.get(), 0);
    SSL_CTX_set_min_proto_version(context.get(), TLS1_VERSION);
    SSL_CTX_set_max_proto_version(context.get(), TLS1_1_VERSION);
    return context;
}

TEST(Tls, FailsAServerThatDoesNotCompleteTheHandshake)
{
    const THandshakeCase cases[] = {
        {"plain HTTP on the port", THandshake::PlainHttp,
            "The TLS handshake with pages.example failed (wrong "
            "version number)."},
        {"closes during it", THandshake::Close, "Connection Closed Gracefully."},
        {"never answers it", THandshake::Stall, "Read timed out."},
        {"TLS 1.1 at most", THandshake::Complete,
            "The TLS handshake with pages.example failed (tlsv1 alert protocol "
            "version).",
            OnlyTls11()},
    };
    for (const THandshakeCase& c : cases) {
        TLoopbackServer server([](const TRequest&) { return Respond(200, "x"); }, {c.Certificate, c.Handshake});
        net::TIdHTTP http;
        // 500 ms ends the stalled handshake with "Read timed out."; the other cases fail before
        // this limit matters.
        http.ReadTimeout = 500ms;
        http.SetConnectStep(testsupport::LoopbackConnectStep({{"pages.example", server.Port()}}));
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(FailureOf(http, "https://pages.example/"), c.Message) << "case: " << c.Name;
        // Only a hang passes this; the stalled handshake never ends by itself.
        EXPECT_LT(std::chrono::steady_clock::now() - start, 20s) << "case: " << c.Name;
    }
}

struct TFramingCase {
    const char* Name;
    std::vector<TAction> Script;
    std::string Outcome; // the content, or the failure's message
};

// A close ends a content framed by the close, with or without close_notify; a length or
// chunks cut short fail as over plain HTTP.
TEST(Tls, EndsAtCloseAndFailsAnAnswerCutShort)
{
    // The status line alone; each case adds its headers, the blank line and content.
    const std::string head = "HTTP/1.1 200 OK\r\n";
    // Content framed by the close ends at either kind of close. A length or chunks missing bytes
    // fail with the graceful-close message. The last case leaves the connection open, and its
    // content still ends because the zero chunk closes the framing.
    const TFramingCase cases[] = {
        {"until close, close_notify", {Send(head + "\r\nall of it"), Close()}, "all of it"},
        {"until close, no close_notify", {Send(head + "\r\nall of it"), CloseWithoutNotify()}, "all of it"},
        {"length cut, close_notify", {Send(head + "Content-Length: 20\r\n\r\nsome"), Close()},
            "Connection Closed Gracefully."},
        {"length cut, no close_notify", {Send(head + "Content-Length: 20\r\n\r\nsome"), CloseWithoutNotify()},
            "Connection Closed Gracefully."},
        {"chunks cut", {Send(head + "Transfer-Encoding: chunked\r\n\r\n4\r\nsome\r\n"), CloseWithoutNotify()},
            "Connection Closed Gracefully."},
        {"chunked, then kept", {Send(head + "Transfer-Encoding: chunked\r\n\r\n4\r\nsome\r\n0\r\n\r\n")}, "some"},
    };
    for (const TFramingCase& c : cases) {
        // The script is taken by reference. The case outlives the server, which is destroyed at
        // the end of each pass.
        TLoopbackServer server([&](const TRequest&) { return c.Script; }, Tls());
        net::TIdHTTP http;
        http.SetConnectStep(testsupport::LoopbackConnectStep({{"pages.example", server.Port()}}));
        std::string outcome;
        try {
            outcome = http.FetchUrl("https://pages.example/");
        } catch (const std::exception& failure) {
            outcome = failure.what();
        }
        EXPECT_EQ(outcome, c.Outcome) << "case: " << c.Name;
    }
}

TEST(Tls, SendsSecureCookiesBackOverHttpsOnly)
{
    // Only /login sets cookies, one Secure and one plain, both for the whole site.
    const auto answer = [](const TRequest& request) {
        if (request.Bytes.starts_with("GET /login "))
            return Respond(200, "", {{"Set-Cookie", "safe=1; Secure; Path=/"}, {"Set-Cookie", "open=2; Path=/"}});
        return Respond(200, "");
    };
    TLoopbackServer secure(answer, Tls());
    TLoopbackServer plain(answer);
    net::TIdHTTP http;
    // Port 443 leads to the TLS server and any other port to the plain one. Names other than
    // pages.example fail as not found.
    http.SetConnectStep([&](const std::string& host, std::uint16_t port) {
        if (host != "pages.example")
            throw net::HostNotFound();
        return net::ConnectTcp("127.0.0.1", port == 443 ? secure.Port() : plain.Port(), 5s, nullptr);
    });
    // The login goes over https, so both cookies are set by the secure server.
    http.FetchUrl("https://pages.example/login");
    http.FetchUrl("https://pages.example/it/");
    http.FetchUrl("http://pages.example/it/");
    ASSERT_TRUE(secure.WaitForRequests(2, ServerWait));
    ASSERT_TRUE(plain.WaitForRequests(1, ServerWait));
    // Index 1 is the secure server's second request, the first one made after the cookies were
    // set.
    EXPECT_EQ(secure.Requests()[1].Bytes, ExpectedRequest("/it/", "pages.example", "safe=1; open=2"));
    EXPECT_EQ(plain.Requests()[0].Bytes, ExpectedRequest("/it/", "pages.example", "open=2"));
}

TEST(Tls, CallsTheAntiFreezeWhileASlowHandshakeWaits)
{
    TTlsMode slow = Tls();
    // 900 ms of delay over waits of 250 ms makes three full waits and the last part, hence between
    // 3 and 4 calls.
    slow.HandshakeDelay = 900ms;
    TLoopbackServer server([](const TRequest&) { return Respond(200, "late"); }, slow);
    net::TIdAntiFreeze antiFreeze;
    int calls = 0;
    antiFreeze.SetProcessMessages([&] { ++calls; });
    net::TIdHTTP http;
    http.SetAntiFreeze(&antiFreeze);
    // The connect step gets the anti-freeze too, so calls are made while the handshake waits and
    // not only while the client waits to read.
    http.SetConnectStep(testsupport::LoopbackConnectStep({{"pages.example", server.Port()}}, &antiFreeze));
    EXPECT_EQ(http.FetchUrl("https://pages.example/"), "late");
    EXPECT_GE(calls, 3) << "after each 250 ms of the handshake's silence";
    EXPECT_LE(calls, 4);
}

struct TGiveUpCase {
    const char* Name;
    std::string Address;
    bool NeverConnects = false; // the server's queue is full
    THandshake Handshake = THandshake::Complete;
};

// Once the program is ending, every wait ends at the anti-freeze's next call, well inside
// the client's own limits, and closes the connection.
TEST(Tls, GivesUpEveryWaitOnceTheProgramEnds)
{
    // The handler answers nothing, so a read waits until the request is given up.
    const auto silent = [](const TRequest&) { return std::vector<TAction>{}; };
    const TGiveUpCase cases[] = {
        {"connecting", "http://pages.example/", true},
        {"the TLS handshake", "https://pages.example/", false, THandshake::Stall},
        {"reading, plain", "http://pages.example/"},
        {"reading, TLS", "https://pages.example/"},
    };
    for (const TGiveUpCase& c : cases) {
        // Every case makes a full listener and both servers, but uses only one of them.
        testsupport::TFullListener full;
        TLoopbackServer plain(silent);
        TLoopbackServer secure(silent, Tls(c.Handshake));
        TLoopbackServer& server = c.Address.starts_with("https") ? secure : plain;
        net::TIdAntiFreeze antiFreeze;
        int calls = 0;
        antiFreeze.SetProcessMessages([&] { ++calls; });
        antiFreeze.SetTerminated([&] { return calls >= 2; });
        net::TIdHTTP http;
        http.SetAntiFreeze(&antiFreeze);
        // The connect step's limit of 30 s lies far beyond the 15 s bound below, so a request that
        // waited out its limits would fail that check.
        http.SetConnectStep(testsupport::LoopbackConnectStep(
            {{"pages.example", c.NeverConnects ? full.Port() : server.Port()}}, &antiFreeze, 30s));

        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(FailureOf(http, c.Address), "The request was given up: the program is ending.") << "case: " << c.Name;
        const auto spent = std::chrono::steady_clock::now() - start;
        // Well inside the connect step's 30 s: the request did not wait it out.
        EXPECT_LT(spent, 15s) << "case: " << c.Name;
        EXPECT_EQ(calls, 2) << "case: " << c.Name;
        EXPECT_FALSE(http.Busy()) << "case: " << c.Name;
        // The full listener never completes a connection, so in that case there is no closed
        // connection to wait for.
        if (!c.NeverConnects) {
            EXPECT_TRUE(server.WaitForClosedConnections(1, ServerWait)) << "case: " << c.Name;
        }
        std::cout << "[ measured ] " << c.Name << ": given up after "
                  << std::chrono::duration_cast<std::chrono::milliseconds>(spent).count() << " ms\n";
    }
}

} // namespace
