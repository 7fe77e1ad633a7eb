#pragma once

#include <stdexcept>
#include <string>

namespace net {

// A failure of the socket layer, shown as "Socket Error # <number>\r\n<description>" with the
// Winsock number the user's messages have always carried.
class ESocketError : public std::runtime_error {
public:
    // errorNumber is errno, or 0 for a failure that has none (a name that does not resolve).
    ESocketError(int errorNumber, int socketErrorCode, const std::string& description);
    int ErrorNumber() const { return m_errorNumber; }
    int SocketErrorCode() const { return m_socketErrorCode; }

private:
    int m_errorNumber;
    int m_socketErrorCode;
};

// The errno of a failed socket call, mapped to its Winsock number and text where one exists.
ESocketError SocketErrorFromErrno(int errorNumber);
// The C library's descriptions of an errno value and of a getaddrinfo result, in English
// whatever the user's locale.
std::string SystemErrorText(int errorNumber);
std::string ResolverErrorText(int resolveResult);
// A host name that does not resolve, and the empty host.
ESocketError HostNotFound();

class EConnectTimeout : public std::runtime_error {
public:
    EConnectTimeout();
};

// The server closed the connection before the answer was complete.
class EConnClosedGracefully : public std::runtime_error {
public:
    EConnClosedGracefully();
};

// A request given up while it waited (for its host name, the connection or the answer),
// because the program is ending.
class EAbandoned : public std::runtime_error {
public:
    EAbandoned();
};

class EMaxLineLength : public std::runtime_error {
public:
    EMaxLineLength();
};

// The server went quiet: "Read timed out." while waiting for an answer, "Read Timeout" while
// draining the content of a failing one.
class EReadTimeout : public std::runtime_error {
public:
    explicit EReadTimeout(const std::string& message);
};

class EResponseTooLarge : public std::runtime_error {
public:
    EResponseTooLarge();
};

// An answer that does not count as success; the message is its status line.
class EHTTPProtocol : public std::runtime_error {
public:
    EHTTPProtocol(const std::string& statusLine, int statusCode);
    int StatusCode() const { return m_statusCode; }

private:
    int m_statusCode;
};

// An answer that breaks the framing rules, such as a chunk size that is not hexadecimal.
class EInvalidResponse : public std::runtime_error {
public:
    explicit EInvalidResponse(const std::string& message);
};

// An address the client cannot request, such as one with a port that is not a number.
class EInvalidAddress : public std::runtime_error {
public:
    explicit EInvalidAddress(const std::string& message);
};

// A server whose certificate does not pass: the message names the cause and carries the
// verification's own text.
class ECertificateError : public std::runtime_error {
public:
    ECertificateError(const std::string& host, const std::string& cause, const std::string& verification);
};

// A TLS failure other than the certificate's, such as a server that does not speak TLS.
class ETlsError : public std::runtime_error {
public:
    explicit ETlsError(const std::string& message);
};

// A request started while another one of the same client is still under way.
class EClientBusy : public std::runtime_error {
public:
    EClientBusy();
};

} // namespace net
