#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "net/Address.h"
#include "net/ConnectStep.h"

namespace net {
class TConnection;
class TIdAntiFreeze;
class TTlsContext;
} // namespace net

// Which connection an exchange goes over, and how a new one is made: the connect step, then
// for https the TLS handshake (TlsConnection.h) within the waits of PatientWait.h.
namespace net::detail {

// The client's one connection, kept from exchange to exchange for the same scheme, host and
// port and closed for another, with the TLS context whose sessions let a new connection to
// a host resume the last one.
class TKeptConnection {
public:
    TKeptConnection();
    ~TKeptConnection();
    TKeptConnection(const TKeptConnection&) = delete;
    TKeptConnection& operator=(const TKeptConnection&) = delete;

    // Null: ConnectTcp.
    void SetConnectStep(TConnectStep connectStep);

    // The connection for target: the kept one if it serves the same scheme, host and port and
    // the server has not closed it meanwhile (the anti-freeze runs once before that check),
    // else a new one, whose attempt has connectTimeout and whose TLS handshake waits as a read
    // does, within silenceLimit and wholeLimit.
    TConnection& Open(const TAddress& target, const TIdAntiFreeze* antiFreeze, std::chrono::milliseconds connectTimeout,
        std::chrono::milliseconds silenceLimit, std::chrono::milliseconds wholeLimit);
    // True when the connection the last Open gave was kept from an earlier exchange.
    bool Reused() const { return m_reused; }
    // For an exchange that left the connection in an unknown state.
    void Close();

private:
    void Connect(const TAddress& target, const TIdAntiFreeze* antiFreeze, std::chrono::milliseconds connectTimeout,
        std::chrono::milliseconds silenceLimit, std::chrono::milliseconds wholeLimit);

    TConnectStep m_connectStep;
    // Made at the first https request; it outlives every connection that uses it.
    std::unique_ptr<TTlsContext> m_tls;
    std::unique_ptr<TConnection> m_connection;
    TScheme m_scheme = TScheme::Http;
    std::string m_host;
    std::uint16_t m_port = 0;
    bool m_reused = false;
};

} // namespace net::detail
