#include "tests/support/LoopbackServer.h"

#include <cerrno>
#include <stdexcept>
#include <string.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "net/Errors.h"
#include "net/Socket.h"

namespace testsupport {

namespace {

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
    m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_listener < 0)
        Fail("socket");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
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
    std::string pending;
    bool open = true;
    while (open && !Stopping()) {
        // Read one request: everything up to the blank line that ends its head.
        std::size_t headEnd;
        while ((headEnd = pending.find("\r\n\r\n")) == std::string::npos && open && !Stopping()) {
            pollfd entry{descriptor, POLLIN, 0};
            if (::poll(&entry, 1, static_cast<int>(StopSlice.count())) <= 0)
                continue;
            char buffer[4096];
            const ssize_t received = ::recv(descriptor, buffer, sizeof buffer, 0);
            if (received <= 0)
                open = false;
            else
                pending.append(buffer, static_cast<std::size_t>(received));
        }
        if (!open || Stopping())
            break;
        TRequest request{pending.substr(0, headEnd + 4), connection};
        pending.erase(0, headEnd + 4);
        {
            std::lock_guard lock(m_mutex);
            m_requests.push_back(request);
        }
        m_changed.notify_all();

        for (const TAction& action : m_handler(request)) {
            if (action.Kind == TAction::TKind::Send) {
                std::string_view bytes = action.Bytes;
                while (!bytes.empty()) {
                    const ssize_t sent = ::send(descriptor, bytes.data(), bytes.size(), MSG_NOSIGNAL);
                    if (sent <= 0)
                        break;
                    bytes.remove_prefix(static_cast<std::size_t>(sent));
                }
            } else if (action.Kind == TAction::TKind::Sleep) {
                const Clock::time_point until = Clock::now() + action.Delay;
                while (Clock::now() < until && !Stopping())
                    std::this_thread::sleep_for(std::min<Clock::duration>(StopSlice, until - Clock::now()));
            } else if (action.Kind == TAction::TKind::Reset) {
                const linger abortive{1, 0};
                ::setsockopt(descriptor, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
                open = false;
                break;
            } else if (action.Kind == TAction::TKind::Close) {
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
