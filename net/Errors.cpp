#include "net/Errors.h"

#include <cerrno>
#include <clocale>
#include <cstring>

#include <locale.h>
#include <netdb.h>

namespace net {

namespace {

struct TSocketErrorText {
    int ErrorNumber;
    int SocketErrorCode;
    const char* Description;
};

// The errno values a connection commonly meets, with the Winsock numbers and texts users know.
constexpr TSocketErrorText KnownSocketErrors[] = {
    {EINTR, 10004, "Interrupted system call."},
    {EACCES, 10013, "Permission denied."},
    {EMFILE, 10024, "Too many open files."},
    {EWOULDBLOCK, 10035, "Resource temporarily unavailable."},
    {EAFNOSUPPORT, 10047, "Address family not supported by protocol family."},
    {EADDRINUSE, 10048, "Address already in use."},
    {EADDRNOTAVAIL, 10049, "Cannot assign requested address."},
    {ENETDOWN, 10050, "Network is down."},
    {ENETUNREACH, 10051, "Network is unreachable."},
    {ENETRESET, 10052, "Net dropped connection or reset."},
    {ECONNABORTED, 10053, "Software caused connection abort."},
    {EPIPE, 10053, "Software caused connection abort."},
    {ECONNRESET, 10054, "Connection reset by peer."},
    {ENOBUFS, 10055, "No buffer space available."},
    {ETIMEDOUT, 10060, "Connection timed out."},
    {ECONNREFUSED, 10061, "Connection refused."},
    {EHOSTDOWN, 10064, "Host is down."},
    {EHOSTUNREACH, 10065, "No route to host."},
};

std::string Message(int socketErrorCode, const std::string& description)
{
    return "Socket Error # " + std::to_string(socketErrorCode) + "\r\n" + description;
}

// The C locale, whatever the user's: every message the program shows is English.
locale_t CLocale()
{
    static const locale_t locale = ::newlocale(LC_ALL_MASK, "C", locale_t{});
    return locale;
}

} // namespace

std::string SystemErrorText(int errorNumber)
{
    if (const locale_t locale = CLocale())
        return ::strerror_l(errorNumber, locale);
    return "Unknown error " + std::to_string(errorNumber);
}

std::string ResolverErrorText(int resolveResult)
{
    // gai_strerror has no form that takes a locale; it translates by the calling thread's.
    const locale_t locale = CLocale();
    const locale_t previous = locale ? ::uselocale(locale) : locale_t{};
    std::string text = ::gai_strerror(resolveResult);
    if (locale)
        ::uselocale(previous);
    return text;
}

ESocketError::ESocketError(int errorNumber, int socketErrorCode, const std::string& description)
    : std::runtime_error(Message(socketErrorCode, description))
    , m_errorNumber(errorNumber)
    , m_socketErrorCode(socketErrorCode)
{
}

ESocketError SocketErrorFromErrno(int errorNumber)
{
    for (const TSocketErrorText& known : KnownSocketErrors) {
        if (known.ErrorNumber == errorNumber)
            return ESocketError(errorNumber, known.SocketErrorCode, known.Description);
    }
    return ESocketError(errorNumber, errorNumber, SystemErrorText(errorNumber));
}

ESocketError HostNotFound()
{
    return ESocketError(0, 11001, "Host not found.");
}

EConnectTimeout::EConnectTimeout()
    : std::runtime_error("Connect timed out.")
{
}

EConnClosedGracefully::EConnClosedGracefully()
    : std::runtime_error("Connection Closed Gracefully.")
{
}

EAbandoned::EAbandoned()
    : std::runtime_error("The request was given up: the program is ending.")
{
}

EMaxLineLength::EMaxLineLength()
    : std::runtime_error("Max line length exceeded.")
{
}

EReadTimeout::EReadTimeout(const std::string& message)
    : std::runtime_error(message)
{
}

EResponseTooLarge::EResponseTooLarge()
    : std::runtime_error("Response too large.")
{
}

EHTTPProtocol::EHTTPProtocol(const std::string& statusLine, int statusCode)
    : std::runtime_error(statusLine)
    , m_statusCode(statusCode)
{
}

EInvalidResponse::EInvalidResponse(const std::string& message)
    : std::runtime_error(message)
{
}

EInvalidAddress::EInvalidAddress(const std::string& message)
    : std::runtime_error(message)
{
}

ECertificateError::ECertificateError(const std::string& host, const std::string& cause, const std::string& verification)
    : std::runtime_error("The certificate of " + host + " is not accepted: " + cause + " (" + verification + ").")
{
}

ETlsError::ETlsError(const std::string& message)
    : std::runtime_error(message)
{
}

EClientBusy::EClientBusy()
    : std::runtime_error("The HTTP client is still busy with another request.")
{
}

} // namespace net
