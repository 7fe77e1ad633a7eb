#include "tests/support/LoopbackServer.h"

#include <cerrno>
#include <stdexcept>
#include <string.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "net/Errors.h"
#include "net/Socket.h"

namespace testsupport {

namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// Every blocking call waits in slices this long and then looks at the stop flag.
constexpr milliseconds StopSlice{20};

const char* ReasonPhrase(int status)
{
    switch (status) {
    case 100:
        return "Continue";
    case 200:
        return "OK";
    case 204:
        return "No Content";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 304:
        return "Not Modified";
    case 401:
        return "Unauthorized";
    case 404:
        return "Not Found";
    case 500:
        return "Internal Server Error";
    default:
        return "Status";
    }
}

[[noreturn]] void Fail(const char* what)
{
    throw std::runtime_error(std::string("loopback server: ") + what + ": " + strerror(errno));
}

// Sleeps for delay, or until the server stops.
void SleepFor(milliseconds delay, const std::atomic<bool>& stopping)
{
    const Clock::time_point until = Clock::now() + delay;
    while (Clock::now() < until && !stopping)
        std::this_thread::sleep_for(std::min<Clock::duration>(StopSlice, until - Clock::now()));
}

// One accepted connection, in clear text or over TLS. Every read and write gives up after
// a slice, so the stop flag is looked at often.
class TServerStream {
public:
    TServerStream(int descriptor, const std::atomic<bool>& stopping)
        : m_descriptor(descriptor)
        , m_stopping(stopping)
    {
    }
    ~TServerStream()
    {
        if (m_ssl)
            SSL_free(m_ssl);
    }

    // Meets the client as tls says; true when a TLS connection is up and requests may come.
    bool Handshake(const TTlsMode& tls)
    {
        // Each record goes out at once, not held back for the client's acknowledgement.
        const int noDelay = 1;
        ::setsockopt(m_descriptor, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
        timeval slice{0, static_cast<suseconds_t>(StopSlice.count() * 1000)};
        ::setsockopt(m_descriptor, SOL_SOCKET, SO_RCVTIMEO, &slice, sizeof slice);
        ::setsockopt(m_descriptor, SOL_SOCKET, SO_SNDTIMEO, &slice, sizeof slice);
        if (tls.Handshake != THandshake::Complete) {
            std::string hello;
            char buffer[4096];
            for (const auto deadline = Clock::now() + 10s; !m_stopping && Clock::now() < deadline;) {
                const ssize_t received = ::recv(m_descriptor, buffer, sizeof buffer, 0);
                if (received == 0)
                    return false;
                if (received > 0)
                    hello.append(buffer, static_cast<std::size_t>(received));
                if (!hello.empty() && tls.Handshake != THandshake::Stall)
                    break;
            }
            if (tls.Handshake == THandshake::PlainHttp) {
                const std::string_view answer
                    = "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
                ::send(m_descriptor, answer.data(), answer.size(), MSG_NOSIGNAL);
            }
            return false;
        }
        SleepFor(tls.HandshakeDelay, m_stopping);
        m_ssl = SSL_new(tls.Context.get());
        SSL_set_fd(m_ssl, m_descriptor);
        for (const auto deadline = Clock::now() + 10s; !m_stopping && Clock::now() < deadline;) {
            const int result = SSL_accept(m_ssl);
            if (result == 1)
                return true;
            const int error = SSL_get_error(m_ssl, result);
            if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE)
                return false;
        }
        return false;
    }

    bool Resumed() const { return m_ssl && SSL_session_reused(m_ssl) == 1; }
    std::string ServerName() const
    {
        const char* name = m_ssl ? SSL_get_servername(m_ssl, TLSEXT_NAMETYPE_host_name) : nullptr;
        return name ? name : "";
    }

    // Bytes read, 0 when the client has closed, -1 when none came within a slice.
    long Receive(char* buffer, std::size_t capacity)
    {
        if (!m_ssl || SSL_pending(m_ssl) == 0) {
            pollfd entry{m_descriptor, POLLIN, 0};
            if (::poll(&entry, 1, static_cast<int>(StopSlice.count())) <= 0)
                return -1;
        }
        if (!m_ssl) {
            const ssize_t received = ::recv(m_descriptor, buffer, capacity, 0);
            return received < 0 && errno == EAGAIN ? -1 : std::max<ssize_t>(received, 0);
        }
        const int received = SSL_read(m_ssl, buffer, static_cast<int>(capacity));
        if (received > 0)
            return received;
        return SSL_get_error(m_ssl, received) == SSL_ERROR_WANT_READ ? -1 : 0;
    }

    void SendAll(std::string_view bytes)
    {
        while (!bytes.empty() && !m_stopping) {
            if (m_ssl) {
                const int sent = SSL_write(m_ssl, bytes.data(), static_cast<int>(bytes.size()));
                if (sent > 0) {
                    bytes.remove_prefix(static_cast<std::size_t>(sent));
                    continue;
                }
                const int error = SSL_get_error(m_ssl, sent);
                if (error != SSL_ERROR_WANT_WRITE && error != SSL_ERROR_WANT_READ)
                    return;
                continue;
            }
            const ssize_t sent = ::send(m_descriptor, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (sent < 0 && errno == EAGAIN)
                continue;
            if (sent <= 0)
                return;
            bytes.remove_prefix(static_cast<std::size_t>(sent));
        }
    }

    bool ReceivedCloseNotify() const { return m_ssl && (SSL_get_shutdown(m_ssl) & SSL_RECEIVED_SHUTDOWN) != 0; }

    void SendCloseNotify()
    {
        if (m_ssl)
            SSL_shutdown(m_ssl);
    }

private:
    int m_descriptor;
    const std::atomic<bool>& m_stopping;
    SSL* m_ssl = nullptr;
};

} // namespace

TAction Send(std::string bytes)
{
    return {TAction::TKind::Send, std::move(bytes), milliseconds(0)};
}
TAction Sleep(milliseconds delay)
{
    return {TAction::TKind::Sleep, {}, delay};
}
TAction Close()
{
    return {TAction::TKind::Close, {}, milliseconds(0)};
}
TAction CloseWithoutNotify()
{
    return {TAction::TKind::CloseWithoutNotify, {}, milliseconds(0)};
}
TAction Reset()
{
    return {TAction::TKind::Reset, {}, milliseconds(0)};
}
TAction KeepOpen()
{
    return {TAction::TKind::KeepOpen, {}, milliseconds(0)};
}

std::string HttpResponse(int status, std::string_view body, const THeaders& headers)
{
    std::string response = "HTTP/1.1 " + std::to_string(status) + " " + ReasonPhrase(status) + "\r\n";
    response += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    for (const auto& [name, value] : headers)
        response += name + ": " + value + "\r\n";
    response += "\r\n";
    response += body;
    return response;
}

std::vector<TAction> Respond(int status, std::string_view body, const THeaders& headers, TAfter after)
{
    std::vector<TAction> script{Send(HttpResponse(status, body, headers))};
    script.push_back(after == TAfter::Close ? Close() : KeepOpen());
    return script;
}

TLoopbackServer::TLoopbackServer(THandler handler)
    : m_handler(std::move(handler))
{
    Listen(0);
}

TLoopbackServer::TLoopbackServer(THandler handler, TTlsMode tls)
    : m_handler(std::move(handler))
    , m_tls(std::move(tls))
{
    Listen(0);
}

TLoopbackServer::TLoopbackServer(THandler handler, std::uint16_t port)
    : m_handler(std::move(handler))
{
    Listen(port);
}

TLoopbackServer::TLoopbackServer(THandler handler, TTlsMode tls, std::uint16_t port)
    : m_handler(std::move(handler))
    , m_tls(std::move(tls))
{
    Listen(port);
}

void TLoopbackServer::Listen(std::uint16_t port)
{
    m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_listener < 0)
        Fail("socket");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    const int reuse = 1;
    ::setsockopt(m_listener, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    socklen_t length = sizeof address;
    if (::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(m_listener, 16) != 0
        || ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(m_listener);
        Fail("bind");
    }
    m_port = ntohs(address.sin_port);
    m_acceptor = std::thread([this] { AcceptLoop(); });
}

TLoopbackServer::~TLoopbackServer()
{
    m_stopping = true;
    m_acceptor.join();
    for (TWorker& worker : m_workers)
        worker.Thread.join();
    ::close(m_listener);
}

std::vector<TRequest> TLoopbackServer::Requests() const
{
    std::lock_guard lock(m_mutex);
    return m_requests;
}

std::size_t TLoopbackServer::Connections() const
{
    std::lock_guard lock(m_mutex);
    return m_connections;
}

std::size_t TLoopbackServer::ClosedConnections() const
{
    std::lock_guard lock(m_mutex);
    return m_closedConnections;
}

std::size_t TLoopbackServer::CloseNotifies() const
{
    std::lock_guard lock(m_mutex);
    return m_closeNotifies;
}

bool TLoopbackServer::WaitForRequests(std::size_t count, milliseconds timeout) const
{
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, timeout, [&] { return m_requests.size() >= count; });
}

bool TLoopbackServer::WaitForClosedConnections(std::size_t count, milliseconds timeout) const
{
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, timeout, [&] { return m_closedConnections >= count; });
}

void TLoopbackServer::AcceptLoop()
{
    while (!Stopping()) {
        pollfd entry{m_listener, POLLIN, 0};
        if (::poll(&entry, 1, static_cast<int>(StopSlice.count())) <= 0)
            continue;
        const int descriptor = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (descriptor < 0)
            continue;
        std::size_t connection = 0;
        {
            std::lock_guard lock(m_mutex);
            connection = ++m_connections;
        }
        // Join the connections already served, so a long run does not pile up threads.
        std::erase_if(m_workers, [](TWorker& worker) {
            if (!worker.Done->load())
                return false;
            worker.Thread.join();
            return true;
        });
        auto done = std::make_shared<std::atomic<bool>>(false);
        m_workers.push_back({std::thread([this, descriptor, connection, done] {
                                 Serve(descriptor, connection);
                                 *done = true;
                             }),
            done});
    }
}

void TLoopbackServer::Serve(int descriptor, std::size_t connection)
{
    TServerStream stream(descriptor, m_stopping);
    std::string pending;
    bool open = !m_tls || stream.Handshake(*m_tls);
    while (open && !Stopping()) {
        // Read one request: everything up to the blank line that ends its head.
        std::size_t headEnd;
        while ((headEnd = pending.find("\r\n\r\n")) == std::string::npos && open && !Stopping()) {
            char buffer[4096];
            const long received = stream.Receive(buffer, sizeof buffer);
            if (received == 0)
                open = false;
            else if (received > 0)
                pending.append(buffer, static_cast<std::size_t>(received));
        }
        if (!open || Stopping())
            break;
        TRequest request{pending.substr(0, headEnd + 4), connection, stream.Resumed(), stream.ServerName()};
        pending.erase(0, headEnd + 4);
        {
            std::lock_guard lock(m_mutex);
            m_requests.push_back(request);
        }
        m_changed.notify_all();

        for (const TAction& action : m_handler(request)) {
            if (action.Kind == TAction::TKind::Send) {
                stream.SendAll(action.Bytes);
            } else if (action.Kind == TAction::TKind::Sleep) {
                SleepFor(action.Delay, m_stopping);
            } else if (action.Kind == TAction::TKind::Reset) {
                const linger abortive{1, 0};
                ::setsockopt(descriptor, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
                open = false;
                break;
            } else if (action.Kind == TAction::TKind::Close) {
                stream.SendCloseNotify();
                open = false;
                break;
            } else if (action.Kind == TAction::TKind::CloseWithoutNotify) {
                open = false;
                break;
            } else {
                break;
            }
        }
    }
    ::close(descriptor);
    {
        std::lock_guard lock(m_mutex);
        ++m_closedConnections;
        m_closeNotifies += stream.ReceivedCloseNotify() ? 1 : 0;
    }
    m_changed.notify_all();
}

net::TConnectStep LoopbackConnectStep(
    std::map<std::string, std::uint16_t> hostPorts, const net::TIdAntiFreeze* antiFreeze, milliseconds timeout)
{
    return [hostPorts = std::move(hostPorts), antiFreeze, timeout](const std::string& host, std::uint16_t) {
        const auto found = hostPorts.find(host);
        if (found == hostPorts.end())
            throw net::HostNotFound();
        return net::ConnectTcp("127.0.0.1", found->second, timeout, antiFreeze);
    };
}

} // namespace testsupport
