#include "net/TlsConnection.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <utility>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include "net/Errors.h"

namespace net {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// OpenSSL reads and writes through the socket's own calls, so that a peer gone away is an
// error and never a SIGPIPE, and nothing throws through OpenSSL's frames.
int SocketRead(BIO* bio, char* buffer, int capacity)
{
    BIO_clear_retry_flags(bio);
    auto* connection = static_cast<TTlsConnection*>(BIO_get_data(bio));
    const long received = connection->ReadForTls(buffer, static_cast<std::size_t>(capacity));
    if (received < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        BIO_set_retry_read(bio);
    return static_cast<int>(received);
}

int SocketWrite(BIO* bio, const char* bytes, int count)
{
    BIO_clear_retry_flags(bio);
    auto* connection = static_cast<TTlsConnection*>(BIO_get_data(bio));
    const long sent = connection->WriteForTls(bytes, static_cast<std::size_t>(count));
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        BIO_set_retry_write(bio);
    return static_cast<int>(sent);
}

long SocketControl(BIO* bio, int command, long, void*)
{
    // Every write goes straight to the socket: there is nothing to flush. The end of the
    // stream is how OpenSSL tells a close without close_notify from a failed read.
    if (command == BIO_CTRL_FLUSH)
        return 1;
    if (command == BIO_CTRL_EOF)
        return static_cast<TTlsConnection*>(BIO_get_data(bio))->PeerClosed() ? 1 : 0;
    return 0;
}

BIO_METHOD* SocketMethod()
{
    static BIO_METHOD* const method = [] {
        BIO_METHOD* created = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "qwatch socket");
        if (created) {
            BIO_meth_set_read(created, SocketRead);
            BIO_meth_set_write(created, SocketWrite);
            BIO_meth_set_ctrl(created, SocketControl);
        }
        return created;
    }();
    return method;
}

std::string LastErrorText()
{
    const unsigned long error = ERR_peek_last_error();
    const char* reason = error ? ERR_reason_error_string(error) : nullptr;
    return reason ? reason : "no reason given";
}

// What the user can do something about, in words; the verification's own text follows it.
std::string CauseOf(long verification)
{
    switch (verification) {
    case X509_V_ERR_CERT_HAS_EXPIRED:
    case X509_V_ERR_CERT_NOT_YET_VALID:
    case X509_V_ERR_ERROR_IN_CERT_NOT_BEFORE_FIELD:
    case X509_V_ERR_ERROR_IN_CERT_NOT_AFTER_FIELD:
        return "it has expired or is not valid yet; check the computer's date, or the site has to renew it";
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
        return "it was issued for another host";
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_CERT_UNTRUSTED:
    case X509_V_ERR_CERT_REJECTED:
        return "it is not signed by an authority this computer trusts";
    case X509_V_ERR_CERT_REVOKED:
        return "it has been revoked";
    default:
        return "it is not valid";
    }
}

} // namespace

TTlsContext::TTlsContext()
    : m_context(SSL_CTX_new(TLS_client_method()))
{
    if (!m_context)
        throw ETlsError("TLS is not available (" + LastErrorText() + ").");
    SSL_CTX_set_app_data(m_context, this);
    SSL_CTX_set_min_proto_version(m_context, TLS1_2_VERSION);
    SSL_CTX_set_verify(m_context, SSL_VERIFY_PEER, nullptr);
    // Without a trust store every server fails verification, which is the safe way to fail.
    SSL_CTX_set_default_verify_paths(m_context);
    // Many servers close a connection without close_notify; a content framed by the close
    // then ends there, and one framed by its length or chunks still fails when cut short.
    SSL_CTX_set_options(m_context, SSL_OP_IGNORE_UNEXPECTED_EOF);
    // Read what the socket holds at once rather than record header and body apart: half the
    // system calls for a page of many records.
    SSL_CTX_set_read_ahead(m_context, 1);
    SSL_CTX_set_default_read_buffer_len(m_context, 64 * 1024);
    SSL_CTX_set_session_cache_mode(m_context, SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
    SSL_CTX_sess_set_new_cb(m_context, OnNewSession);
    ERR_clear_error();
}

TTlsContext::~TTlsContext()
{
    for (auto& [server, session] : m_sessions)
        SSL_SESSION_free(session);
    SSL_CTX_free(m_context);
}

int TTlsContext::OnNewSession(ssl_st* ssl, ssl_session_st* session)
{
    auto* context = static_cast<TTlsContext*>(SSL_CTX_get_app_data(SSL_get_SSL_CTX(ssl)));
    const auto* server = static_cast<const std::string*>(SSL_get_app_data(ssl));
    context->KeepSession(*server, session);
    return 1; // the reference is ours now
}

void TTlsContext::KeepSession(const std::string& server, ssl_session_st* session)
{
    auto [entry, added] = m_sessions.try_emplace(server, session);
    if (!added) {
        SSL_SESSION_free(entry->second);
        entry->second = session;
    }
}

ssl_session_st* TTlsContext::SessionOf(const std::string& server) const
{
    const auto found = m_sessions.find(server);
    return found != m_sessions.end() && SSL_SESSION_is_resumable(found->second) ? found->second : nullptr;
}

TTlsConnection::TTlsConnection(TTlsContext& context, TSocket socket, const std::string& host, std::uint16_t port)
    : m_socket(std::move(socket))
    , m_host(host)
    , m_server(host + ":" + std::to_string(port))
{
    BIO_METHOD* method = SocketMethod();
    m_ssl = method ? SSL_new(context.m_context) : nullptr;
    BIO* bio = m_ssl ? BIO_new(method) : nullptr;
    if (!bio) {
        SSL_free(m_ssl);
        throw ETlsError("TLS is not available (" + LastErrorText() + ").");
    }
    BIO_set_data(bio, this);
    BIO_set_init(bio, 1);
    SSL_set_bio(m_ssl, bio, bio);
    SSL_set_app_data(m_ssl, &m_server);
    // A literal address is checked against the certificate's addresses; a name against its
    // names, and it goes out as SNI, which never carries an address.
    // Either setting failing would leave a certificate of any host accepted, or ask the
    // server for the wrong one: the connection fails instead.
    X509_VERIFY_PARAM* verification = SSL_get0_param(m_ssl);
    if (X509_VERIFY_PARAM_set1_ip_asc(verification, host.c_str()) != 1) {
        X509_VERIFY_PARAM_set_hostflags(verification, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        if (SSL_set_tlsext_host_name(m_ssl, host.c_str()) != 1 || SSL_set1_host(m_ssl, host.c_str()) != 1) {
            const std::string reason = LastErrorText();
            SSL_free(m_ssl);
            ERR_clear_error();
            throw ETlsError("The TLS handshake with " + host + " failed (" + reason + ").");
        }
    }
    if (ssl_session_st* session = context.SessionOf(m_server))
        SSL_set_session(m_ssl, session);
    SSL_set_connect_state(m_ssl);
    ERR_clear_error();
}

TTlsConnection::~TTlsConnection()
{
    // close_notify goes out without waiting for the server's; after a failure OpenSSL must
    // not be asked to send anything more.
    if (!m_failed && SSL_is_init_finished(m_ssl))
        SSL_shutdown(m_ssl);
    SSL_free(m_ssl);
    ERR_clear_error();
}

long TTlsConnection::ReadForTls(char* buffer, std::size_t capacity)
{
    const long received = m_socket.ReadSome(buffer, capacity);
    if (received == 0)
        m_peerClosed = true;
    else if (received < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
        m_socketError = errno;
    return received;
}

long TTlsConnection::WriteForTls(const char* bytes, std::size_t count)
{
    const long sent = m_socket.WriteSome(bytes, count);
    if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
        m_socketError = errno;
    return sent;
}

bool TTlsConnection::Handshake(milliseconds wait)
{
    const Clock::time_point deadline = Clock::now() + wait;
    for (;;) {
        ERR_clear_error();
        const int result = SSL_connect(m_ssl);
        if (result == 1)
            return true;
        if (!WaitAfter(SSL_get_error(m_ssl, result), deadline))
            return false;
    }
}

bool TTlsConnection::WaitAfter(int error, Clock::time_point deadline)
{
    if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE)
        Fail(error);
    const auto left = std::chrono::ceil<milliseconds>(deadline - Clock::now());
    if (left <= milliseconds::zero())
        return false;
    return m_socket.WaitReady(error == SSL_ERROR_WANT_READ ? TSocket::TReady::Read : TSocket::TReady::Write, left);
}

void TTlsConnection::Fail(int error)
{
    m_failed = true;
    if (m_socketError != 0)
        throw SocketErrorFromErrno(m_socketError);
    const long verification = SSL_get_verify_result(m_ssl);
    if (error == SSL_ERROR_SSL && verification != X509_V_OK)
        throw ECertificateError(m_host, CauseOf(verification), X509_verify_cert_error_string(verification));
    if (m_peerClosed || error == SSL_ERROR_SYSCALL || error == SSL_ERROR_ZERO_RETURN)
        throw EConnClosedGracefully();
    const std::string reason = LastErrorText();
    ERR_clear_error();
    if (!SSL_is_init_finished(m_ssl))
        throw ETlsError("The TLS handshake with " + m_host + " failed (" + reason + ").");
    throw ETlsError("The TLS connection to " + m_host + " failed (" + reason + ").");
}

std::optional<std::size_t> TTlsConnection::Receive(char* buffer, std::size_t capacity, milliseconds wait)
{
    const Clock::time_point deadline = Clock::now() + wait;
    for (;;) {
        ERR_clear_error();
        std::size_t received = 0;
        const int result = SSL_read_ex(m_ssl, buffer, capacity, &received);
        if (result == 1)
            return received;
        const int error = SSL_get_error(m_ssl, result);
        if (error == SSL_ERROR_ZERO_RETURN)
            return 0;
        if (!WaitAfter(error, deadline))
            return std::nullopt;
    }
}

void TTlsConnection::SendAll(std::string_view bytes, milliseconds timeout)
{
    while (!bytes.empty()) {
        ERR_clear_error();
        std::size_t sent = 0;
        const int result = SSL_write_ex(m_ssl, bytes.data(), bytes.size(), &sent);
        if (result == 1) {
            bytes.remove_prefix(sent);
            continue;
        }
        if (!WaitAfter(SSL_get_error(m_ssl, result), Clock::now() + timeout))
            throw EReadTimeout("Read timed out.");
    }
}

bool TTlsConnection::Unusable()
{
    if (m_failed)
        return true;
    // A server may send records of its own between answers, such as new session tickets;
    // only data, a close or a failure make the connection unfit for the next request.
    for (;;) {
        if (!SSL_has_pending(m_ssl) && !m_socket.WaitReady(TSocket::TReady::Read, milliseconds::zero()))
            return false;
        ERR_clear_error();
        char byte = 0;
        std::size_t received = 0;
        const int result = SSL_read_ex(m_ssl, &byte, 1, &received);
        if (result == 1)
            return true;
        const int error = SSL_get_error(m_ssl, result);
        if (error != SSL_ERROR_WANT_READ) {
            m_failed = error != SSL_ERROR_ZERO_RETURN;
            return true;
        }
    }
}

} // namespace net
