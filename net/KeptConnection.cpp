/*
 * Keeps the client's one connection between exchanges and makes a new one when the target's
 * scheme, host or port differs or the kept one has become unusable. Open decides and Connect
 * builds: the connect step or ConnectTcp gives the socket, and for https it is wrapped in TLS
 * whose handshake is waited on through TPatientWait.
 */
#include "net/KeptConnection.h"

#include <optional>
#include <utility>

#include "net/Connection.h"
#include "net/IdAntiFreeze.h"
#include "net/PatientWait.h"
#include "net/Socket.h"
#include "net/TlsConnection.h"

namespace net::detail {

using std::chrono::milliseconds;

TKeptConnection::TKeptConnection() = default;
TKeptConnection::~TKeptConnection() = default;

void TKeptConnection::SetConnectStep(TConnectStep connectStep)
{
    m_connectStep = std::move(connectStep);
}

TConnection& TKeptConnection::Open(const TAddress& target, const TIdAntiFreeze* antiFreeze, milliseconds connectTimeout,
    milliseconds silenceLimit, milliseconds wholeLimit)
{
    // One connection at a time: kept for the same scheme, host and port, closed for another.
    if (m_connection && (m_scheme != target.Scheme || m_host != target.Host || m_port != target.Port))
        m_connection.reset();
    if (m_connection) {
        if (antiFreeze)
            antiFreeze->DoProcess();
        if (m_connection->Unusable())
            m_connection.reset();
    }
    // Reused is true only for a kept connection that passed the checks above, so the client can
    // tell whether a connection that dies before any answer should be tried again on a new one.
    m_reused = m_connection != nullptr;
    if (!m_connection)
        Connect(target, antiFreeze, connectTimeout, silenceLimit, wholeLimit);
    return *m_connection;
}

void TKeptConnection::Close()
{
    m_connection.reset();
}

void TKeptConnection::Connect(const TAddress& target, const TIdAntiFreeze* antiFreeze, milliseconds connectTimeout,
    milliseconds silenceLimit, milliseconds wholeLimit)
{
    // A connect step that was set replaces ConnectTcp entirely and gets only host and port, so
    // connectTimeout and the anti-freeze do not reach it.
    TSocket socket = m_connectStep ? m_connectStep(target.Host, target.Port)
                                   : ConnectTcp(target.Host, target.Port, connectTimeout, antiFreeze);
    if (target.Scheme == TScheme::Http) {
        m_connection = std::make_unique<TPlainConnection>(std::move(socket));
    } else {
        // The TLS context is made once and kept for every later https connection.
        if (!m_tls)
            m_tls = std::make_unique<TTlsContext>();
        auto tls = std::make_unique<TTlsConnection>(*m_tls, std::move(socket), target.Host, target.Port);
        // The handshake waits for the server as a read does, within the same limits.
        TPatientWait wait(antiFreeze, silenceLimit, wholeLimit);
        // The attempt gives a value only once Handshake reports done; until then Until keeps
        // waiting in slices and throws when a limit is reached.
        wait.Until(
            [&](milliseconds slice) { return tls->Handshake(slice) ? std::optional<bool>(true) : std::nullopt; });
        m_connection = std::move(tls);
    }
    // Recorded only after the socket and any handshake succeed; if either throws, m_connection
    // stays empty and the next Open connects afresh.
    m_scheme = target.Scheme;
    m_host = target.Host;
    m_port = target.Port;
}

} // namespace net::detail
