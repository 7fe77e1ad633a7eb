#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace net {

class TIdAntiFreeze;

// Owns one connected TCP socket, non-blocking, closed on destruction. Every wait is bounded
// by the caller; every failure throws.
class TSocket {
public:
    TSocket() = default;
    explicit TSocket(int descriptor);
    ~TSocket();
    TSocket(TSocket&& other) noexcept;
    TSocket& operator=(TSocket&& other) noexcept;
    TSocket(const TSocket&) = delete;
    TSocket& operator=(const TSocket&) = delete;

    bool IsOpen() const { return m_descriptor >= 0; }
    int Descriptor() const { return m_descriptor; }
    void Close();

    // Waits up to wait for data. Gives the number of bytes read, 0 when the peer has closed,
    // or nothing when the wait passed in silence.
    std::optional<std::size_t> Receive(char* buffer, std::size_t capacity, std::chrono::milliseconds wait);
    // Writes all of bytes; fails with "Read timed out." if the peer takes none for timeout.
    void SendAll(std::string_view bytes, std::chrono::milliseconds timeout);
    // True when the peer has closed or reset the connection, or sent bytes nobody asked for:
    // either way the connection cannot carry another exchange.
    bool Unusable() const;

    // For a layer that frames its own bytes over the socket (TLS): one read or write that
    // never waits, giving the count moved, or -1 with errno set (EAGAIN when it would wait).
    // A peer that has gone away is an error, never a SIGPIPE.
    long ReadSome(char* buffer, std::size_t capacity);
    long WriteSome(const char* bytes, std::size_t count);
    enum class TReady { Read, Write };
    // Waits up to wait for the socket to be ready; false when the wait passed in silence.
    bool WaitReady(TReady what, std::chrono::milliseconds wait) const;

private:
    int m_descriptor = -1;
};

// Resolves host and connects to each of its addresses in turn until one accepts, within
// timeout in all. A name is resolved on a thread of its own and each attempt runs
// non-blocking; antiFreeze (may be null) is called every 125 ms while either waits. Once
// the anti-freeze says the program is ending, a name still resolving or a connection not
// yet accepted fails with EAbandoned.
TSocket ConnectTcp(
    const std::string& host, std::uint16_t port, std::chrono::milliseconds timeout, const TIdAntiFreeze* antiFreeze);

// Lookups whose thread is still asking the name service, those given up included (for tests).
std::size_t LookupsUnderWay();

} // namespace net
