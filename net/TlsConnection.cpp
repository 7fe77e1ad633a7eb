/*
 * Gives the client a TLS layer over an already connected TSocket, with OpenSSL loaded through
 * dlopen the first time any of it is needed. TTlsContext holds the shared client settings plus one
 * resumable session per "host:port". TTlsConnection builds an SSL object whose custom BIO reads
 * and writes through the socket's non-blocking ReadForTls and WriteForTls, which record a peer
 * close or a socket errno on the way. Handshake, Receive and SendAll repeat OpenSSL calls; on
 * want-read or want-write WaitAfter polls the socket until the deadline, and any other error goes
 * to Fail, which turns the recorded state into one thrown exception and marks the connection
 * failed. OnNewSession finds the TTlsContext through the SSL_CTX's ex_data slot 0, so a context
 * has to be alive whenever OpenSSL may deliver a session from one of its connections.
 */
#include "net/TlsConnection.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <utility>

#include <dlfcn.h>
#include <openssl/err.h>
#include <openssl/opensslv.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include "net/Errors.h"

namespace net {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The OpenSSL functions the client calls. The library is loaded when the first connection
// needs TLS, not with the program: a program whose servers are both plain HTTP never pays
// for relocating OpenSSL at its start. OpenSSL's macros over these (the app data, the
// controls, the retry flags) are written out where they are used.
#define QWATCH_OPENSSL_FUNCTIONS(F)                                                                                    \
    F(TLS_client_method)                                                                                               \
    F(SSL_CTX_new)                                                                                                     \
    F(SSL_CTX_free)                                                                                                    \
    F(SSL_CTX_ctrl)                                                                                                    \
    F(SSL_CTX_set_ex_data)                                                                                             \
    F(SSL_CTX_get_ex_data)                                                                                             \
    F(SSL_CTX_set_verify)                                                                                              \
    F(SSL_CTX_set_default_verify_paths)                                                                                \
    F(SSL_CTX_set_options)                                                                                             \
    F(SSL_CTX_set_default_read_buffer_len)                                                                             \
    F(SSL_CTX_sess_set_new_cb)                                                                                         \
    F(SSL_SESSION_free)                                                                                                \
    F(SSL_SESSION_is_resumable)                                                                                        \
    F(SSL_new)                                                                                                         \
    F(SSL_free)                                                                                                        \
    F(SSL_set_bio)                                                                                                     \
    F(SSL_set_ex_data)                                                                                                 \
    F(SSL_get_ex_data)                                                                                                 \
    F(SSL_get_SSL_CTX)                                                                                                 \
    F(SSL_get0_param)                                                                                                  \
    F(SSL_ctrl)                                                                                                        \
    F(SSL_set1_host)                                                                                                   \
    F(SSL_set_session)                                                                                                 \
    F(SSL_set_connect_state)                                                                                           \
    F(SSL_is_init_finished)                                                                                            \
    F(SSL_shutdown)                                                                                                    \
    F(SSL_connect)                                                                                                     \
    F(SSL_get_error)                                                                                                   \
    F(SSL_get_verify_result)                                                                                           \
    F(SSL_read_ex)                                                                                                     \
    F(SSL_write_ex)                                                                                                    \
    F(SSL_has_pending)                                                                                                 \
    F(BIO_clear_flags)                                                                                                 \
    F(BIO_set_flags)                                                                                                   \
    F(BIO_get_data)                                                                                                    \
    F(BIO_set_data)                                                                                                    \
    F(BIO_set_init)                                                                                                    \
    F(BIO_new)                                                                                                         \
    F(BIO_meth_new)                                                                                                    \
    F(BIO_meth_set_read)                                                                                               \
    F(BIO_meth_set_write)                                                                                              \
    F(BIO_meth_set_ctrl)                                                                                               \
    F(BIO_get_new_index)                                                                                               \
    F(ERR_peek_last_error)                                                                                             \
    F(ERR_reason_error_string)                                                                                         \
    F(ERR_clear_error)                                                                                                 \
    F(X509_VERIFY_PARAM_set1_ip_asc)                                                                                   \
    F(X509_VERIFY_PARAM_set_hostflags)                                                                                 \
    F(X509_verify_cert_error_string)

// One pointer per name in QWATCH_OPENSSL_FUNCTIONS, typed from the declaration in OpenSSL's
// headers, so every call is checked against the headers' signature; all stay null until OpenSsl()
// fills them.
struct TOpenSsl {
// Expands to, for instance, "decltype(&::SSL_new) SSL_new = nullptr;" for each listed name.
#define QWATCH_OPENSSL_POINTER(name) decltype(&::name) name = nullptr;
    QWATCH_OPENSSL_FUNCTIONS(QWATCH_OPENSSL_POINTER)
#undef QWATCH_OPENSSL_POINTER
};

// Two levels so that OPENSSL_SHLIB_VERSION is expanded before it is stringified: were it defined
// as 3, QWATCH_SONAME gives "libssl.so.3", whereas a single level would give the macro's name.
#define QWATCH_STRINGIFY(text) #text
#define QWATCH_SONAME(version) "libssl.so." QWATCH_STRINGIFY(version)
// The library of the version the client was built against; libcrypto comes with it.
constexpr const char* SslLibrary = QWATCH_SONAME(OPENSSL_SHLIB_VERSION);

// Loaded once, for the rest of the run; a library that cannot be loaded is tried again by
// the next connection.
const TOpenSsl& OpenSsl()
{
    // A function-local static set by a lambda: if the lambda throws, the static stays
    // uninitialised and the next call runs the lambda again, which is what makes a failed load
    // retryable; the language also makes this initialisation thread-safe.
    static const TOpenSsl library = [] {
        // RTLD_NOW binds every symbol at load, so a broken library fails here rather than at its
        // first call; RTLD_LOCAL keeps OpenSSL's symbols out of the program's global namespace.
        void* handle = dlopen(SslLibrary, RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) {
            const char* reason = dlerror();
            // dlerror can give null, in which case the message names the library instead.
            throw ETlsError(std::string("TLS is not available (") + (reason ? reason : SslLibrary) + ").");
        }
        TOpenSsl functions;
        // Holds only the first absent name, so the error message reports one function.
        const char* missing = nullptr;
#define QWATCH_OPENSSL_LOOKUP(name)                                                                                    \
    functions.name = reinterpret_cast<decltype(&::name)>(dlsym(handle, #name));                                        \
    if (functions.name == nullptr && missing == nullptr)                                                               \
        missing = #name;
        QWATCH_OPENSSL_FUNCTIONS(QWATCH_OPENSSL_LOOKUP)
#undef QWATCH_OPENSSL_LOOKUP
        if (missing != nullptr) {
            // The handle is closed only on this path; after success it stays open for the rest of
            // the run, because every pointer in the table refers into it.
            dlclose(handle);
            throw ETlsError(std::string("TLS is not available (") + SslLibrary + " has no " + missing + ").");
        }
        return functions;
    }();
    return library;
}

// OpenSSL reads and writes through the socket's own calls, so that a peer gone away is an
// error and never a SIGPIPE, and nothing throws through OpenSSL's frames.
int SocketRead(BIO* bio, char* buffer, int capacity)
{
    // Flags left from an earlier call are cleared first, so a real error or an end of stream is
    // never mistaken for a retry.
    OpenSsl().BIO_clear_flags(bio, BIO_FLAGS_RWS | BIO_FLAGS_SHOULD_RETRY);
    auto* connection = static_cast<TTlsConnection*>(OpenSsl().BIO_get_data(bio));
    const long received = connection->ReadForTls(buffer, static_cast<std::size_t>(capacity));
    // Only EAGAIN sets the retry flags, which makes SSL_get_error report SSL_ERROR_WANT_READ; a 0
    // or another error leaves them clear, so OpenSSL sees an end of stream or a failure.
    if (received < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        OpenSsl().BIO_set_flags(bio, BIO_FLAGS_READ | BIO_FLAGS_SHOULD_RETRY);
    return static_cast<int>(received);
}

int SocketWrite(BIO* bio, const char* bytes, int count)
{
    OpenSsl().BIO_clear_flags(bio, BIO_FLAGS_RWS | BIO_FLAGS_SHOULD_RETRY);
    auto* connection = static_cast<TTlsConnection*>(OpenSsl().BIO_get_data(bio));
    // Same pattern as SocketRead: want-write only when the socket would block.
    const long sent = connection->WriteForTls(bytes, static_cast<std::size_t>(count));
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        OpenSsl().BIO_set_flags(bio, BIO_FLAGS_WRITE | BIO_FLAGS_SHOULD_RETRY);
    return static_cast<int>(sent);
}

// Every command other than flush and end-of-stream returns 0, which OpenSSL reads as unsupported
// or false.
long SocketControl(BIO* bio, int command, long, void*)
{
    // Every write goes straight to the socket: there is nothing to flush. The end of the
    // stream is how OpenSSL tells a close without close_notify from a failed read.
    if (command == BIO_CTRL_FLUSH)
        return 1;
    // PeerClosed becomes true after ReadForTls has seen a zero-byte read.
    if (command == BIO_CTRL_EOF)
        return static_cast<TTlsConnection*>(OpenSsl().BIO_get_data(bio))->PeerClosed() ? 1 : 0;
    return 0;
}

BIO_METHOD* SocketMethod()
{
    // Built once; if BIO_meth_new fails, the null is kept and every later connection fails in its
    // constructor.
    static BIO_METHOD* const method = [] {
        // BIO_get_new_index gives a fresh type number, and BIO_TYPE_SOURCE_SINK marks this BIO as
        // the end of its chain.
        BIO_METHOD* created
            = OpenSsl().BIO_meth_new(OpenSsl().BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "qwatch socket");
        if (created) {
            OpenSsl().BIO_meth_set_read(created, SocketRead);
            OpenSsl().BIO_meth_set_write(created, SocketWrite);
            OpenSsl().BIO_meth_set_ctrl(created, SocketControl);
        }
        return created;
    }();
    return method;
}

std::string LastErrorText()
{
    // Peeks without removing, so the error queue stays for the caller to clear.
    const unsigned long error = OpenSsl().ERR_peek_last_error();
    // An error of 0 means the queue is empty.
    const char* reason = error ? OpenSsl().ERR_reason_error_string(error) : nullptr;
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
    : m_context(OpenSsl().SSL_CTX_new(OpenSsl().TLS_client_method()))
{
    if (!m_context)
        throw ETlsError("TLS is not available (" + LastErrorText() + ").");
    // Slot 0 keeps this object's address for OnNewSession to find from any SSL made on this
    // context.
    OpenSsl().SSL_CTX_set_ex_data(m_context, 0, this);
    OpenSsl().SSL_CTX_ctrl(m_context, SSL_CTRL_SET_MIN_PROTO_VERSION, TLS1_2_VERSION, nullptr);
    // No callback: a failed verification aborts the handshake, and Fail reads the reason back with
    // SSL_get_verify_result.
    OpenSsl().SSL_CTX_set_verify(m_context, SSL_VERIFY_PEER, nullptr);
    // Without a trust store every server fails verification, which is the safe way to fail.
    OpenSsl().SSL_CTX_set_default_verify_paths(m_context);
    // Many servers close a connection without close_notify; a content framed by the close
    // then ends there, and one framed by its length or chunks still fails when cut short.
    OpenSsl().SSL_CTX_set_options(m_context, SSL_OP_IGNORE_UNEXPECTED_EOF);
    // Read what the socket holds at once rather than record header and body apart: half the
    // system calls for a page of many records.
    OpenSsl().SSL_CTX_ctrl(m_context, SSL_CTRL_SET_READ_AHEAD, 1, nullptr);
    // A 64 KiB buffer for the read-ahead above.
    OpenSsl().SSL_CTX_set_default_read_buffer_len(m_context, 64 * 1024);
    // Client caching with no internal store: OpenSSL hands each new session to OnNewSession and
    // keeps none itself, so m_sessions is the only cache.
    OpenSsl().SSL_CTX_ctrl(
        m_context, SSL_CTRL_SET_SESS_CACHE_MODE, SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE, nullptr);
    OpenSsl().SSL_CTX_sess_set_new_cb(m_context, OnNewSession);
    // Errors queued during setup are dropped so they cannot surface later in LastErrorText.
    OpenSsl().ERR_clear_error();
}

TTlsContext::~TTlsContext()
{
    // Each kept session holds one reference, given up here before the context goes.
    for (auto& [server, session] : m_sessions)
        OpenSsl().SSL_SESSION_free(session);
    OpenSsl().SSL_CTX_free(m_context);
}

// Called by OpenSSL when the server issues a session, possibly several times per connection, after
// the handshake as well.
int TTlsContext::OnNewSession(ssl_st* ssl, ssl_session_st* session)
{
    auto* context = static_cast<TTlsContext*>(OpenSsl().SSL_CTX_get_ex_data(OpenSsl().SSL_get_SSL_CTX(ssl), 0));
    // Slot 0 of the SSL holds &m_server, set by the TTlsConnection constructor.
    const auto* server = static_cast<const std::string*>(OpenSsl().SSL_get_ex_data(ssl, 0));
    context->KeepSession(*server, session);
    // Returning 1 tells OpenSSL the callback keeps the session's reference, which KeepSession then
    // owns.
    return 1; // the reference is ours now
}

// One session per server key: a second one for "h:443" replaces the first and frees the first's
// reference, so the map never holds two for the same server.
void TTlsContext::KeepSession(const std::string& server, ssl_session_st* session)
{
    auto [entry, added] = m_sessions.try_emplace(server, session);
    if (!added) {
        OpenSsl().SSL_SESSION_free(entry->second);
        entry->second = session;
    }
}

ssl_session_st* TTlsContext::SessionOf(const std::string& server) const
{
    const auto found = m_sessions.find(server);
    // Sessions that can no longer be resumed stay in the map but are not offered; the pointer
    // returned stays owned by the map, and SSL_set_session takes a reference of its own.
    return found != m_sessions.end() && OpenSsl().SSL_SESSION_is_resumable(found->second) ? found->second : nullptr;
}

TTlsConnection::TTlsConnection(TTlsContext& context, TSocket socket, const std::string& host, std::uint16_t port)
    : m_socket(std::move(socket))
    , m_host(host)
    , m_server(host + ":" + std::to_string(port))
{
    // Each step runs only when the one before it succeeded, so a single check of bio covers all
    // three.
    BIO_METHOD* method = SocketMethod();
    m_ssl = method ? OpenSsl().SSL_new(context.m_context) : nullptr;
    BIO* bio = m_ssl ? OpenSsl().BIO_new(method) : nullptr;
    if (!bio) {
        OpenSsl().SSL_free(m_ssl);
        throw ETlsError("TLS is not available (" + LastErrorText() + ").");
    }
    // The BIO keeps this address for SocketRead, SocketWrite and SocketControl, so the object has
    // to stay where it is for the SSL's lifetime.
    OpenSsl().BIO_set_data(bio, this);
    OpenSsl().BIO_set_init(bio, 1);
    // The same BIO serves reading and writing; the SSL takes it over and SSL_free releases it.
    OpenSsl().SSL_set_bio(m_ssl, bio, bio);
    OpenSsl().SSL_set_ex_data(m_ssl, 0, &m_server);
    // A literal address is checked against the certificate's addresses; a name against its
    // names, and it goes out as SNI, which never carries an address.
    // Either setting failing would leave a certificate of any host accepted, or ask the
    // server for the wrong one: the connection fails instead.
    X509_VERIFY_PARAM* verification = OpenSsl().SSL_get0_param(m_ssl);
    if (OpenSsl().X509_VERIFY_PARAM_set1_ip_asc(verification, host.c_str()) != 1) {
        // A wildcard may stand only for a whole label: "*.h" can match, "w*.h" cannot.
        OpenSsl().X509_VERIFY_PARAM_set_hostflags(verification, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        if (OpenSsl().SSL_ctrl(
                m_ssl, SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name, const_cast<char*>(host.c_str()))
                != 1
            || OpenSsl().SSL_set1_host(m_ssl, host.c_str()) != 1) {
            const std::string reason = LastErrorText();
            OpenSsl().SSL_free(m_ssl);
            OpenSsl().ERR_clear_error();
            throw ETlsError("The TLS handshake with " + host + " failed (" + reason + ").");
        }
    }
    // Offers resumption only when an earlier connection to the same "host:port" left a resumable
    // session.
    if (ssl_session_st* session = context.SessionOf(m_server))
        OpenSsl().SSL_set_session(m_ssl, session);
    // Sets the client role so the first SSL_connect, read or write starts the handshake.
    OpenSsl().SSL_set_connect_state(m_ssl);
    OpenSsl().ERR_clear_error();
}

TTlsConnection::~TTlsConnection()
{
    // close_notify goes out without waiting for the server's; after a failure OpenSSL must
    // not be asked to send anything more.
    if (!m_failed && OpenSsl().SSL_is_init_finished(m_ssl))
        OpenSsl().SSL_shutdown(m_ssl);
    // Frees the SSL, and with it the BIO given by SSL_set_bio.
    OpenSsl().SSL_free(m_ssl);
    OpenSsl().ERR_clear_error();
}

// A zero read is remembered for SocketControl's end-of-stream answer; a hard errno is remembered
// for Fail; EAGAIN is left for SocketRead to turn into a retry.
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

// True once the handshake is done, false when wait passes first; any other outcome throws through
// Fail. The deadline is fixed once, so all rounds together stay within wait.
bool TTlsConnection::Handshake(milliseconds wait)
{
    const Clock::time_point deadline = Clock::now() + wait;
    for (;;) {
        // SSL_get_error consults the thread's error queue, so errors from earlier calls must not
        // be left in it.
        OpenSsl().ERR_clear_error();
        const int result = OpenSsl().SSL_connect(m_ssl);
        if (result == 1)
            return true;
        if (!WaitAfter(OpenSsl().SSL_get_error(m_ssl, result), deadline))
            return false;
    }
}

bool TTlsConnection::WaitAfter(int error, Clock::time_point deadline)
{
    // Fail always throws, so past this line error is want-read or want-write.
    if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE)
        Fail(error);
    // Rounded up: 0.3 ms left becomes a 1 ms wait rather than a poll that returns at once.
    const auto left = std::chrono::ceil<milliseconds>(deadline - Clock::now());
    if (left <= milliseconds::zero())
        return false;
    return m_socket.WaitReady(error == SSL_ERROR_WANT_READ ? TSocket::TReady::Read : TSocket::TReady::Write, left);
}

void TTlsConnection::Fail(int error)
{
    // Marked first so that the destructor sends no close_notify and Unusable reports true.
    m_failed = true;
    // A socket error takes precedence, since OpenSSL would otherwise report it as a vaguer error
    // of its own.
    if (m_socketError != 0)
        throw SocketErrorFromErrno(m_socketError);
    const long verification = OpenSsl().SSL_get_verify_result(m_ssl);
    // The verification result counts only for a protocol error; with SSL_VERIFY_PEER a rejected
    // certificate ends the handshake that way.
    if (error == SSL_ERROR_SSL && verification != X509_V_OK)
        throw ECertificateError(m_host, CauseOf(verification), OpenSsl().X509_verify_cert_error_string(verification));
    if (m_peerClosed || error == SSL_ERROR_SYSCALL || error == SSL_ERROR_ZERO_RETURN)
        throw EConnClosedGracefully();
    const std::string reason = LastErrorText();
    OpenSsl().ERR_clear_error();
    // A finished handshake tells a failure during setup from one on an established connection.
    if (!OpenSsl().SSL_is_init_finished(m_ssl))
        throw ETlsError("The TLS handshake with " + m_host + " failed (" + reason + ").");
    throw ETlsError("The TLS connection to " + m_host + " failed (" + reason + ").");
}

std::optional<std::size_t> TTlsConnection::Receive(char* buffer, std::size_t capacity, milliseconds wait)
{
    // The deadline spans every retry, so one call never waits longer than wait in total.
    const Clock::time_point deadline = Clock::now() + wait;
    for (;;) {
        OpenSsl().ERR_clear_error();
        std::size_t received = 0;
        const int result = OpenSsl().SSL_read_ex(m_ssl, buffer, capacity, &received);
        if (result == 1)
            return received;
        const int error = OpenSsl().SSL_get_error(m_ssl, result);
        // A close_notify, or under SSL_OP_IGNORE_UNEXPECTED_EOF a bare close, gives 0, as
        // TSocket::Receive does for a closed peer.
        if (error == SSL_ERROR_ZERO_RETURN)
            return 0;
        if (!WaitAfter(error, deadline))
            return std::nullopt;
    }
}

void TTlsConnection::SendAll(std::string_view bytes, milliseconds timeout)
{
    while (!bytes.empty()) {
        OpenSsl().ERR_clear_error();
        std::size_t sent = 0;
        const int result = OpenSsl().SSL_write_ex(m_ssl, bytes.data(), bytes.size(), &sent);
        if (result == 1) {
            bytes.remove_prefix(sent);
            continue;
        }
        // The timeout starts afresh at each stall, unlike Receive's single deadline; a write may
        // also have to wait for reading, e.g. mid-handshake.
        if (!WaitAfter(OpenSsl().SSL_get_error(m_ssl, result), Clock::now() + timeout))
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
        // OpenSSL may already hold buffered bytes from read-ahead that a poll on the socket cannot
        // see, so both are checked before deciding that nothing has arrived.
        if (!OpenSsl().SSL_has_pending(m_ssl) && !m_socket.WaitReady(TSocket::TReady::Read, milliseconds::zero()))
            return false;
        OpenSsl().ERR_clear_error();
        char byte = 0;
        std::size_t received = 0;
        // Reading one byte makes OpenSSL process non-data records such as session tickets and come
        // back with want-read; a byte actually read is data nobody asked for.
        const int result = OpenSsl().SSL_read_ex(m_ssl, &byte, 1, &received);
        if (result == 1)
            return true;
        const int error = OpenSsl().SSL_get_error(m_ssl, result);
        if (error != SSL_ERROR_WANT_READ) {
            // A clean close is not a failure, so the destructor may still send close_notify; any
            // other error blocks it.
            m_failed = error != SSL_ERROR_ZERO_RETURN;
            return true;
        }
    }
}

} // namespace net
