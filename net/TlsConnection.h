#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <string>

#include "net/Connection.h"
#include "net/Socket.h"

struct ssl_ctx_st;
struct ssl_st;
struct ssl_session_st;

namespace net {

// The client's TLS settings, fixed: TLS 1.2 at least, the chain verified against the
// system's trust store (OpenSSL's default verify paths, so SSL_CERT_FILE and SSL_CERT_DIR
// apply) and the host checked against the certificate. It keeps the last session each
// server gave, so that the next connection to it resumes instead of running a full handshake.
class TTlsContext {
public:
    TTlsContext();
    ~TTlsContext();
    TTlsContext(const TTlsContext&) = delete;
    TTlsContext& operator=(const TTlsContext&) = delete;

private:
    friend class TTlsConnection;
    static int OnNewSession(ssl_st* ssl, ssl_session_st* session);
    void KeepSession(const std::string& server, ssl_session_st* session);
    ssl_session_st* SessionOf(const std::string& server) const;

    ssl_ctx_st* m_context = nullptr;
    std::map<std::string, ssl_session_st*> m_sessions; // by "host:port", one reference each
};

// TLS over a connected socket, non-blocking: the handshake and every read and write wait
// only as long as their caller allows, so the caller can serve the window between waits.
// The destructor sends close_notify unless the connection failed.
class TTlsConnection final : public TConnection {
public:
    // Sets up the handshake for host (SNI and the name the certificate must carry); the
    // context must outlive the connection.
    TTlsConnection(TTlsContext& context, TSocket socket, const std::string& host, std::uint16_t port);
    ~TTlsConnection() override;
    TTlsConnection(const TTlsConnection&) = delete;
    TTlsConnection& operator=(const TTlsConnection&) = delete;

    // Moves the handshake on for up to wait: true once it is complete, false when the wait
    // passed in silence. Throws ECertificateError, ETlsError or the socket's failure.
    bool Handshake(std::chrono::milliseconds wait);

    std::optional<std::size_t> Receive(char* buffer, std::size_t capacity, std::chrono::milliseconds wait) override;
    void SendAll(std::string_view bytes, std::chrono::milliseconds timeout) override;
    bool Unusable() override;

    // For the socket layer under OpenSSL, which cannot throw through it.
    long ReadForTls(char* buffer, std::size_t capacity);
    long WriteForTls(const char* bytes, std::size_t count);
    bool PeerClosed() const { return m_peerClosed; }

private:
    // After a call that did not complete: waits as OpenSSL asks, until deadline. False when
    // the deadline passed; throws on a failure.
    bool WaitAfter(int result, std::chrono::steady_clock::time_point deadline);
    [[noreturn]] void Fail(int error);

    TSocket m_socket;
    ssl_st* m_ssl = nullptr;
    std::string m_host;
    std::string m_server; // the key of this server's session
    bool m_failed = false;
    bool m_peerClosed = false;
    int m_socketError = 0;
};

} // namespace net
