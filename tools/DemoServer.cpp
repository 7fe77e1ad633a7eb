/*
 * Runs a single-threaded HTTP/1.1 server over non-blocking loopback sockets. Listen opens the
 * listeners, and Run polls them together with every connection each round. Accept adds new
 * connections, and Serve cuts complete requests out of a connection's input buffer, calls the
 * handler and appends serialized responses to its output buffer. Run then sends whatever the
 * output buffer holds and drops connections that failed, finished a closing response or sat idle
 * too long. Responses are framed by Content-Length alone, and request bodies are read by
 * Content-Length and discarded.
 */
#include "tools/DemoServer.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <stdexcept>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace demo {

namespace {

using TClock = std::chrono::steady_clock;

// A head not complete within this many bytes is answered with 431, and one that ends past it with
// 400.
constexpr std::size_t MaxHeadLength = 16384;
// Bodies above 1048576 bytes are refused with 413 rather than buffered.
constexpr std::size_t MaxRequestBodyLength = 1 << 20;
// Connections accepted beyond this count are closed at once, without a response.
constexpr std::size_t MaxConnections = 64;
// Run closes a connection whose last successful read or write is older than this.
constexpr auto IdleLimit = std::chrono::seconds(60);

// Reads errno while building the message, so callers must keep errno from the failing call until
// here.
[[noreturn]] void ThrowErrno(const std::string& what)
{
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

// Listeners are made non-blocking so that Accept can drain them until accept4 fails.
void SetNonBlocking(int descriptor)
{
    const int flags = fcntl(descriptor, F_GETFL);
    if (flags < 0 || fcntl(descriptor, F_SETFL, flags | O_NONBLOCK) < 0)
        ThrowErrno("fcntl");
}

// Lowers only ASCII A to Z and leaves other bytes as they are, so header names and the Connection
// value compare without regard to case.
std::string Lower(std::string_view text)
{
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(),
        [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
    return lower;
}

// Strips spaces and tabs from both ends, plus a trailing carriage return, so lines split at a bare
// line feed lose the CR of a CRLF ending.
std::string_view Trim(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
        text.remove_suffix(1);
    return text;
}

// Parses a request head (without the blank line); false when it is not a request.
bool ParseHead(std::string_view head, TDemoRequest& request)
{
    // For "GET /auto/?p=2 HTTP/1.1" the first and last spaces split out Method "GET", Target
    // "/auto/?p=2" and Version "HTTP/1.1"; a target holding spaces stays whole between them.
    std::size_t lineEnd = head.find('\n');
    std::string_view requestLine = Trim(head.substr(0, lineEnd));
    const std::size_t firstSpace = requestLine.find(' ');
    const std::size_t lastSpace = requestLine.rfind(' ');
    // A line with fewer than two spaces, such as "GET /", has no version, so the head is rejected.
    if (firstSpace == std::string_view::npos || lastSpace == firstSpace)
        return false;
    request.Method = requestLine.substr(0, firstSpace);
    request.Target = requestLine.substr(firstSpace + 1, lastSpace - firstSpace - 1);
    request.Version = requestLine.substr(lastSpace + 1);
    if (!request.Version.starts_with("HTTP/1.") || request.Target.empty())
        return false;
    // Each later line is one header: blank lines are skipped, a repeated name keeps its last
    // value, and a line with nothing before its colon makes the whole head invalid.
    while (lineEnd != std::string_view::npos) {
        const std::size_t start = lineEnd + 1;
        lineEnd = head.find('\n', start);
        const std::string_view line = Trim(head.substr(start, lineEnd - start));
        if (line.empty())
            continue;
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos || colon == 0)
            return false;
        // Names are lowered for lookup through TDemoRequest::Header, while values keep their case.
        request.Headers[Lower(Trim(line.substr(0, colon)))] = Trim(line.substr(colon + 1));
    }
    return true;
}

// Where a request head ends: after "\r\n\r\n" or "\n\n"; npos while incomplete.
std::size_t HeadEnd(std::string_view input)
{
    // Checks each line feed for a blank line right after it. For "GET / HTTP/1.1\r\n\r\n" the line
    // feed at 15 is followed by CR LF, so 18 comes back, which is the whole input.
    for (std::size_t at = input.find('\n'); at != std::string_view::npos; at = input.find('\n', at + 1)) {
        if (at + 1 < input.size() && input[at + 1] == '\n')
            return at + 2;
        if (at + 2 < input.size() && input[at + 1] == '\r' && input[at + 2] == '\n')
            return at + 3;
    }
    return std::string_view::npos;
}

// Content-Length always states the body size, even when headOnly leaves the body out, so a HEAD
// reply gives the length of the matching GET reply. Date is read from the system clock when the
// response is serialized.
std::string Serialize(const TDemoResponse& response, bool headOnly, bool close)
{
    std::string bytes = "HTTP/1.1 " + std::to_string(response.Status) + " " + response.Reason + "\r\n";
    bytes += "Server: demo_site\r\nDate: " + HttpDate(std::chrono::system_clock::now()) + "\r\n";
    for (const auto& [name, value] : response.Headers)
        bytes += name + ": " + value + "\r\n";
    bytes += "Content-Length: " + std::to_string(response.Body.size()) + "\r\n";
    if (close)
        bytes += "Connection: close\r\n";
    bytes += "\r\n";
    if (!headOnly)
        bytes += response.Body;
    return bytes;
}

// Builds a text/plain response whose body repeats the status, such as "405 Method Not Allowed\n".
TDemoResponse PlainError(int status, std::string reason)
{
    TDemoResponse response;
    response.Status = status;
    response.Reason = std::move(reason);
    response.Headers.emplace_back("Content-Type", "text/plain");
    response.Body = std::to_string(status) + " " + response.Reason + "\n";
    return response;
}

} // namespace

// Owns its socket: destroying the object closes the descriptor, so erasing it from m_connections
// ends the connection. Input collects received bytes that Serve has not yet consumed, and Output
// holds serialized bytes not yet sent.
struct TDemoServer::TConnection {
    int Descriptor = -1;
    std::uint16_t LocalPort = 0;
    std::string Input;
    std::string Output;
    // Set once a response asks for the connection to end; Run then stops reading and closes the
    // connection when Output is drained.
    bool CloseAfterOutput = false;
    TClock::time_point LastActivity = TClock::now();

    ~TConnection()
    {
        if (Descriptor >= 0)
            close(Descriptor);
    }
};

// "/auto/?p=2" gives "/auto/", and a target without '?' comes back whole.
std::string TDemoRequest::Path() const
{
    return Target.substr(0, Target.find('?'));
}

// An absent header and an empty one both give an empty string.
std::string TDemoRequest::Header(std::string_view lowerName) const
{
    const auto found = Headers.find(std::string(lowerName));
    return found == Headers.end() ? std::string() : found->second;
}

// Formats the fixed HTTP date form used by Date and cookie expires fields: weekday, two-digit day,
// month name, four-digit year and time in GMT. The 29 characters fit the 40-byte buffer.
std::string HttpDate(std::chrono::system_clock::time_point time)
{
    const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
    std::tm parts{};
    gmtime_r(&seconds, &parts);
    static const char* const Days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const Months[]
        = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    char text[40];
    std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", Days[parts.tm_wday], parts.tm_mday,
        Months[parts.tm_mon], parts.tm_year + 1900, parts.tm_hour, parts.tm_min, parts.tm_sec);
    return text;
}

TDemoServer::TDemoServer() = default;

// Connections are destroyed first, which closes their sockets, and then the listeners are closed.
TDemoServer::~TDemoServer()
{
    m_connections.clear();
    for (const auto& [descriptor, port] : m_listeners)
        close(descriptor);
}

std::uint16_t TDemoServer::Listen(std::uint16_t port)
{
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener < 0)
        ThrowErrno("socket");
    const int on = 1;
    // SO_REUSEADDR lets a restarted server bind a port whose old connections are still in
    // TIME_WAIT.
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    // errno is saved across close so the thrown message names the bind or listen failure.
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) < 0 || listen(listener, 64) < 0) {
        const int error = errno;
        close(listener);
        errno = error;
        ThrowErrno("127.0.0.1:" + std::to_string(port));
    }
    socklen_t length = sizeof address;
    // With port 0 the system chose the port, and getsockname reads it back so the IPv6 listener
    // and the caller get the same number.
    getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    const std::uint16_t bound = ntohs(address.sin_port);
    SetNonBlocking(listener);
    m_listeners.emplace_back(listener, bound);

    // "localhost" may resolve to ::1 first; answering there too saves the client a refusal.
    const int listener6 = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener6 >= 0) {
        setsockopt(listener6, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        setsockopt(listener6, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
        sockaddr_in6 address6{};
        address6.sin6_family = AF_INET6;
        address6.sin6_addr = in6addr_loopback;
        address6.sin6_port = htons(bound);
        if (bind(listener6, reinterpret_cast<sockaddr*>(&address6), sizeof address6) == 0
            && listen(listener6, 64) == 0) {
            SetNonBlocking(listener6);
            m_listeners.emplace_back(listener6, bound);
        } else {
            // Without IPv6 on loopback only the IPv4 listener is kept, and Listen still succeeds.
            close(listener6);
        }
    }
    return bound;
}

void TDemoServer::SetHandler(TDemoHandler handler)
{
    m_handler = std::move(handler);
}

void TDemoServer::SetLog(std::function<void(const std::string&)> log)
{
    m_log = std::move(log);
}

// Drains every pending connection; the loop ends when accept4 fails, which on the non-blocking
// listener includes having none left.
void TDemoServer::Accept(int listener, std::uint16_t port)
{
    for (;;) {
        const int descriptor = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (descriptor < 0)
            return;
        if (m_connections.size() >= MaxConnections) {
            close(descriptor);
            continue;
        }
        const int on = 1;
        // TCP_NODELAY sends small responses at once instead of waiting to coalesce them.
        setsockopt(descriptor, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        auto connection = std::make_unique<TConnection>();
        connection->Descriptor = descriptor;
        connection->LocalPort = port;
        m_connections.push_back(std::move(connection));
    }
}

// Handles as many complete requests as Input holds, in order, so pipelined requests each get a
// response in Output. It stops at an incomplete request or once a response closes the connection.
void TDemoServer::Serve(TConnection& connection)
{
    while (!connection.CloseAfterOutput) {
        const std::size_t headEnd = HeadEnd(connection.Input);
        if (headEnd == std::string::npos) {
            if (connection.Input.size() > MaxHeadLength) {
                connection.Output += Serialize(PlainError(431, "Request Header Fields Too Large"), false, true);
                connection.CloseAfterOutput = true;
            }
            break;
        }
        TDemoRequest request;
        request.LocalPort = connection.LocalPort;
        if (headEnd > MaxHeadLength || !ParseHead(std::string_view(connection.Input).substr(0, headEnd), request)) {
            connection.Output += Serialize(PlainError(400, "Bad Request"), false, true);
            connection.CloseAfterOutput = true;
            break;
        }
        // GET carries no body, but a client may send one: it is read and dropped.
        std::size_t bodyLength = 0;
        // A Content-Length that is not a number gives 0 from strtoull, so the request counts as
        // having no body.
        const std::string contentLength = request.Header("content-length");
        if (!contentLength.empty())
            bodyLength = std::strtoull(contentLength.c_str(), nullptr, 10);
        // Any Transfer-Encoding is refused, because bodies are measured by Content-Length alone.
        if (bodyLength > MaxRequestBodyLength || !request.Header("transfer-encoding").empty()) {
            connection.Output += Serialize(PlainError(413, "Payload Too Large"), false, true);
            connection.CloseAfterOutput = true;
            break;
        }
        // The body has not fully arrived, so the head is parsed again on a later call once more
        // bytes are in.
        if (connection.Input.size() < headEnd + bodyLength)
            break;
        request.Head = connection.Input.substr(0, headEnd);
        // Head and body leave Input together, so the next round of the loop starts at the
        // following request.
        connection.Input.erase(0, headEnd + bodyLength);

        const bool headOnly = request.Method == "HEAD";
        TDemoResponse response
            = request.Method == "GET" || headOnly ? m_handler(request) : PlainError(405, "Method Not Allowed");
        const std::string connectionHeader = Lower(request.Header("connection"));
        // HTTP/1.0 closes unless it asks for keep-alive, and HTTP/1.1 stays open unless it asks
        // for close.
        const bool close
            = connectionHeader == "close" || (request.Version == "HTTP/1.0" && connectionHeader != "keep-alive");
        if (m_log)
            m_log(std::to_string(connection.LocalPort) + " " + request.Method + " " + request.Target + " "
                + std::to_string(response.Status) + " " + std::to_string(response.Body.size()));
        connection.Output += Serialize(response, headOnly, close);
        connection.CloseAfterOutput = close;
    }
}

void TDemoServer::Run(const std::function<bool()>& keepRunning)
{
    std::vector<pollfd> polled;
    while (keepRunning()) {
        polled.clear();
        for (const auto& [descriptor, port] : m_listeners)
            polled.push_back({descriptor, POLLIN, 0});
        // Connections take the poll slots after the listeners, in m_connections order, and the
        // loop below relies on that order to find each one's revents.
        for (const auto& connection : m_connections) {
            // A closing connection is no longer read, only written until its Output is empty.
            short events = connection->CloseAfterOutput ? 0 : POLLIN;
            if (!connection->Output.empty())
                events |= POLLOUT;
            polled.push_back({connection->Descriptor, events, 0});
        }
        // The 250 ms timeout lets keepRunning and the idle limit be checked even when there is no
        // traffic.
        if (poll(polled.data(), polled.size(), 250) < 0) {
            if (errno == EINTR)
                continue;
            ThrowErrno("poll");
        }
        const auto now = TClock::now();
        // Walks backward so that erasing entry i leaves the indexes, and poll slots, of the
        // entries still to visit unchanged.
        for (std::size_t i = m_connections.size(); i-- > 0;) {
            TConnection& connection = *m_connections[i];
            const short revents = polled[m_listeners.size() + i].revents;
            bool open = true;
            if (revents & POLLIN) {
                char buffer[16384];
                const ssize_t received = recv(connection.Descriptor, buffer, sizeof buffer, 0);
                if (received > 0) {
                    connection.Input.append(buffer, static_cast<std::size_t>(received));
                    connection.LastActivity = now;
                    Serve(connection);
                } else if (received == 0 || (errno != EAGAIN && errno != EINTR)) {
                    open = false;
                }
            } else if (revents & (POLLERR | POLLHUP | POLLNVAL)) {
                open = false;
            }
            // Output is tried each round even without POLLOUT, so a response built from this
            // round's input goes out at once; unsent bytes stay for later rounds.
            if (open && !connection.Output.empty()) {
                const ssize_t sent
                    = send(connection.Descriptor, connection.Output.data(), connection.Output.size(), MSG_NOSIGNAL);
                if (sent > 0) {
                    connection.Output.erase(0, static_cast<std::size_t>(sent));
                    connection.LastActivity = now;
                } else if (sent < 0 && errno != EAGAIN && errno != EINTR) {
                    open = false;
                }
            }
            if (connection.CloseAfterOutput && connection.Output.empty())
                open = false;
            if (now - connection.LastActivity > IdleLimit)
                open = false;
            if (!open)
                m_connections.erase(m_connections.begin() + static_cast<std::ptrdiff_t>(i));
        }
        // Accepting after the connection loop keeps new connections out of this round, since they
        // have no poll slot yet.
        for (std::size_t i = 0; i < m_listeners.size(); ++i)
            if (polled[i].revents & POLLIN)
                Accept(m_listeners[i].first, m_listeners[i].second);
    }
}

} // namespace demo
