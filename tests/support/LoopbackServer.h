#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "net/IdHTTP.h"
#include "tests/support/TestCertificates.h"

namespace net {
class TIdAntiFreeze;
}

namespace testsupport {

// One step of a connection's script.
struct TAction {
    enum class TKind { Send, Sleep, Close, CloseWithoutNotify, Reset, KeepOpen };
    TKind Kind = TKind::KeepOpen;
    std::string Bytes;
    std::chrono::milliseconds Delay{0};
};

TAction Send(std::string bytes);
TAction Sleep(std::chrono::milliseconds delay);
// Over TLS, Close sends close_notify first; CloseWithoutNotify closes the socket as it is.
TAction Close();
TAction CloseWithoutNotify();
// Closes with SO_LINGER 0, so the peer sees a reset instead of an orderly close.
TAction Reset();
// Ends the script for this request; the connection waits for the next one. Also what
// happens when a script ends without Close or Reset.
TAction KeepOpen();

using THeaders = std::vector<std::pair<std::string, std::string>>;
enum class TAfter { KeepOpen, Close };

// "HTTP/1.1 <status> <reason>", a Content-Length of body, then headers, a blank line, body.
std::string HttpResponse(int status, std::string_view body, const THeaders& headers = {});
// The script that sends HttpResponse and then keeps or closes the connection.
std::vector<TAction> Respond(
    int status, std::string_view body, const THeaders& headers = {}, TAfter after = TAfter::KeepOpen);

struct TRequest {
    std::string Bytes; // as received, up to and including the blank line
    std::size_t Connection = 0; // 1 for the first accepted connection, 2 for the next, ...
    bool Resumed = false; // over TLS: the connection's handshake resumed an earlier session
    std::string ServerName; // over TLS: the name the client asked for (SNI)
};

// How a TLS server meets each new connection before any request.
enum class THandshake {
    Complete,
    Stall, // takes the client's first bytes and never answers
    Close, // closes once the client's first bytes are in
    PlainHttp, // a plain HTTP server on the port: a 400 answer in clear text, then the close
};

struct TTlsMode {
    TServerContext Context;
    THandshake Handshake = THandshake::Complete;
    std::chrono::milliseconds HandshakeDelay{0}; // before the server's first handshake bytes
};

// Gets each request with the number of its connection and gives the script that answers it.
using THandler = std::function<std::vector<TAction>(const TRequest& request)>;

// A scripted HTTP server on 127.0.0.1 and an ephemeral port, each connection served on a
// thread of its own. Every wait inside it is bounded; the destructor stops and joins all.
class TLoopbackServer {
public:
    explicit TLoopbackServer(THandler handler);
    // The same over TLS, each connection meeting tls's handshake first.
    TLoopbackServer(THandler handler, TTlsMode tls);
    // On a fixed port of 127.0.0.1, for a program whose addresses are compiled in.
    TLoopbackServer(THandler handler, std::uint16_t port);
    TLoopbackServer(THandler handler, TTlsMode tls, std::uint16_t port);
    ~TLoopbackServer();
    TLoopbackServer(const TLoopbackServer&) = delete;
    TLoopbackServer& operator=(const TLoopbackServer&) = delete;

    std::uint16_t Port() const { return m_port; }
    std::vector<TRequest> Requests() const;
    std::size_t Connections() const;
    std::size_t ClosedConnections() const;
    // Over TLS: the connections the client ended with close_notify.
    std::size_t CloseNotifies() const;
    // False when timeout passes first.
    bool WaitForRequests(std::size_t count, std::chrono::milliseconds timeout) const;
    bool WaitForClosedConnections(std::size_t count, std::chrono::milliseconds timeout) const;

private:
    void AcceptLoop();
    void Serve(int descriptor, std::size_t connection);
    void Listen(std::uint16_t port);
    bool Stopping() const { return m_stopping.load(); }

    THandler m_handler;
    std::optional<TTlsMode> m_tls;
    int m_listener = -1;
    std::uint16_t m_port = 0;
    std::atomic<bool> m_stopping{false};
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::vector<TRequest> m_requests;
    std::size_t m_connections = 0;
    std::size_t m_closedConnections = 0;
    std::size_t m_closeNotifies = 0;
    struct TWorker {
        std::thread Thread;
        std::shared_ptr<std::atomic<bool>> Done;
    };
    std::vector<TWorker> m_workers; // touched by the accepting thread only, until it is joined
    std::thread m_acceptor;
};

// A connect step that sends each named host to its port on 127.0.0.1 through the client's
// own connect, and fails any other host as a name that does not resolve.
net::TConnectStep LoopbackConnectStep(std::map<std::string, std::uint16_t> hostPorts,
    const net::TIdAntiFreeze* antiFreeze = nullptr, std::chrono::milliseconds timeout = std::chrono::seconds(10));

} // namespace testsupport
