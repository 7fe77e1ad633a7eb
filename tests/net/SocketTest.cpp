/*
 * Exercises the TCP socket layer against local servers. It covers a full exchange and the peer's
 * close that ends it, the messages of failed connects, and a connect step that sends chosen host
 * names to loopback ports. It also checks a connect that runs out its limit against a listener
 * that never completes a connection, counting the anti-freeze calls made while it waits.
 */
#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "net/Errors.h"
#include "net/IdAntiFreeze.h"
#include "net/Socket.h"
#include "tests/support/FullListener.h"
#include "tests/support/LoopbackServer.h"

namespace {

using namespace std::chrono_literals;
using testsupport::TLoopbackServer;

// Each Receive has a 5 s limit. An empty optional means the limit passed and is recorded as a
// failure; zero bytes means the peer closed. Either ends the loop with what was gathered so far.
std::string ReceiveAll(net::TSocket& socket)
{
    std::string bytes;
    char buffer[1024];
    for (;;) {
        const auto received = socket.Receive(buffer, sizeof buffer, 5s);
        if (!received)
            ADD_FAILURE() << "server went quiet";
        if (!received || *received == 0)
            return bytes;
        bytes.append(buffer, *received);
    }
}

// A port that was just listening and is now closed refuses connections.
std::uint16_t ClosedPort()
{
    // The server is destroyed when the inner block ends, so the port returned is no longer
    // listening and connecting to it is refused.
    std::uint16_t port = 0;
    {
        TLoopbackServer server([](const testsupport::TRequest&) { return testsupport::Respond(200, ""); });
        port = server.Port();
    }
    return port;
}

TEST(Socket, ExchangesBytesWithAServerAndSeesItsClose)
{
    TLoopbackServer server([](const testsupport::TRequest& request) {
        // TAfter::Close makes the server close after answering, which lets ReceiveAll end. The "1"
        // after "got" is request.Connection, the server's first connection.
        return testsupport::Respond(200, "got " + std::to_string(request.Connection), {}, testsupport::TAfter::Close);
    });
    net::TSocket socket = net::ConnectTcp("127.0.0.1", server.Port(), 5s, nullptr);
    socket.SendAll("GET / HTTP/1.1\r\n\r\n", 5s);
    EXPECT_EQ(ReceiveAll(socket), "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\ngot 1");
    // Once the peer has closed, the socket reports itself unusable.
    EXPECT_TRUE(socket.Unusable());
    ASSERT_EQ(server.Requests().size(), 1u);
    EXPECT_EQ(server.Requests()[0].Bytes, "GET / HTTP/1.1\r\n\r\n");
}

TEST(Socket, ConnectFailuresCarryTheirMessages)
{
    const auto messageOf = [](const std::string& host, std::uint16_t port) -> std::string {
        try {
            net::ConnectTcp(host, port, 5s, nullptr);
        } catch (const std::exception& failure) {
            return failure.what();
        }
        return "connected";
    };
    EXPECT_EQ(messageOf("127.0.0.1", ClosedPort()), "Socket Error # 10061\r\nConnection refused.");
    // An empty host name fails as not found.
    EXPECT_EQ(messageOf("", 80), "Socket Error # 11001\r\nHost not found.");
}

TEST(Socket, ConnectStepRoutesNamedHostsAndFailsOthers)
{
    TLoopbackServer server([](const testsupport::TRequest&) { return testsupport::Respond(204, ""); });
    // Only pages.example is routed, to the server's port; any other name throws ESocketError.
    const net::TConnectStep step = testsupport::LoopbackConnectStep({{"pages.example", server.Port()}});
    net::TSocket socket = step("pages.example", 80);
    EXPECT_TRUE(socket.IsOpen());
    EXPECT_THROW(step("other.example", 80), net::ESocketError);
}

// A connection that is never completed waits its whole limit, the last part of it in one
// wait: the anti-freeze is called after each wait, so a spin would call it hundreds of times.
TEST(Socket, ConnectWaitsOutItsLimitWithoutSpinning)
{
    testsupport::TFullListener full;
    // 30 ms ends within the first 125 ms slice. 160 ms spans one full slice plus 35 ms, so that
    // connect should make two calls, one after each wait.
    for (const auto limit : {30ms, 160ms}) {
        net::TIdAntiFreeze antiFreeze;
        int calls = 0;
        antiFreeze.SetProcessMessages([&] { ++calls; });
        const auto start = std::chrono::steady_clock::now();
        std::string message = "connected";
        try {
            net::ConnectTcp("127.0.0.1", full.Port(), limit, &antiFreeze);
        } catch (const std::exception& failure) {
            message = failure.what();
        }
        EXPECT_EQ(message, "Connect timed out.") << "limit " << limit.count() << " ms";
        EXPECT_GE(std::chrono::steady_clock::now() - start, limit);
        EXPECT_LE(calls, 3) << "limit " << limit.count() << " ms: one call per 125 ms slice and the last";
    }
}

} // namespace
