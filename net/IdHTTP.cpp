#include "net/IdHTTP.h"

#include <algorithm>
#include <utility>

#include "net/Address.h"
#include "net/Connection.h"
#include "net/CookieJar.h"
#include "net/Errors.h"
#include "net/IdAntiFreeze.h"
#include "net/ResponseReader.h"
#include "net/Socket.h"
#include "net/Text.h"
#include "net/TlsConnection.h"

namespace net {

namespace {

using namespace detail;
using std::chrono::milliseconds;

// Waits in slices of the anti-freeze's idle time, handing the window its events after each
// silent slice, until the silence reaches a limit, the time spent on the whole exchange
// reaches another, or the anti-freeze says the program is ending. Only the waits count, not the time the window spends
// on its events.
class TPatientWait {
public:
    TPatientWait(const TIdAntiFreeze* antiFreeze, milliseconds silenceLimit, milliseconds wholeLimit)
        : m_antiFreeze(antiFreeze)
        , m_silenceLimit(silenceLimit)
        , m_wholeLimit(wholeLimit)
    {
    }

    void SetSilenceLimit(milliseconds limit, std::string message)
    {
        m_silenceLimit = limit;
        m_timeoutMessage = std::move(message);
    }

    // Calls attempt with the longest wait allowed until it gives a value.
    template <typename TAttempt> auto Until(TAttempt attempt)
    {
        milliseconds idle = m_antiFreeze ? m_antiFreeze->IdleTimeOut : milliseconds(250);
        if (idle <= milliseconds::zero())
            idle = milliseconds(250);
        milliseconds silent{0};
        for (;;) {
            if (m_wholeLimit > milliseconds::zero() && m_spent >= m_wholeLimit)
                throw EReadTimeout("Read timed out.");
            milliseconds slice = idle;
            if (m_silenceLimit > milliseconds::zero())
                slice = std::min(slice, m_silenceLimit - silent);
            if (m_wholeLimit > milliseconds::zero())
                slice = std::min(slice, std::chrono::ceil<milliseconds>(m_wholeLimit - m_spent));
            const auto start = std::chrono::steady_clock::now();
            auto outcome = attempt(slice);
            m_spent += std::chrono::steady_clock::now() - start;
            if (outcome)
                return *outcome;
            silent += slice;
            if (m_silenceLimit > milliseconds::zero() && silent >= m_silenceLimit)
                throw EReadTimeout(m_timeoutMessage);
            if (m_antiFreeze) {
                m_antiFreeze->DoProcess();
                // Nobody waits for the answer once the program is ending; the failure
                // closes the connection.
                if (m_antiFreeze->Terminated())
                    throw EAbandoned();
            }
        }
    }

private:
    const TIdAntiFreeze* m_antiFreeze;
    milliseconds m_silenceLimit;
    milliseconds m_wholeLimit;
    std::chrono::steady_clock::duration m_spent{0};
    std::string m_timeoutMessage = "Read timed out.";
};

// The connection as the reader sees it: each read waits patiently.
class TConnectionSource : public TByteSource {
public:
    TConnectionSource(TConnection& connection, TPatientWait& wait)
        : m_connection(connection)
        , m_wait(wait)
    {
    }

    std::size_t Read(char* buffer, std::size_t capacity) override
    {
        return m_wait.Until([&](milliseconds slice) { return m_connection.Receive(buffer, capacity, slice); });
    }

private:
    TConnection& m_connection;
    TPatientWait& m_wait;
};

bool IsSuccess(const TResponseHead& head)
{
    return head.StatusCode >= 200 && head.StatusCode <= 299 && !head.Find("Location");
}

} // namespace

struct TIdHTTP::TState {
    TConnectStep connectStep;
    TIdAntiFreeze* antiFreeze = nullptr;
    TCookieJar cookies;
    bool busy = false;
    // Made at the first https request; it outlives every connection that uses it.
    std::unique_ptr<TTlsContext> tls;
    std::unique_ptr<TConnection> connection;
    TScheme connectedScheme = TScheme::Http;
    std::string connectedHost;
    std::uint16_t connectedPort = 0;
    // The reader's buffer, kept from request to request.
    std::unique_ptr<char[]> readBuffer;
};

TIdHTTP::TIdHTTP()
    : m_state(std::make_unique<TState>())
{
}

TIdHTTP::~TIdHTTP() = default;

std::string TIdHTTP::FetchUrl(std::string_view address)
{
    std::string content;
    FetchUrl(address, content);
    return content;
}

void TIdHTTP::FetchUrl(std::string_view address, std::string& content)
{
    TState& state = *m_state;
    // The anti-freeze may run the window's events in the middle of an exchange; a request
    // started from there must not touch the connection the outer one is using, nor the
    // content it may be filling.
    if (state.busy)
        throw EClientBusy();
    content.clear();
    state.busy = true;
    struct TBusyReset {
        bool& busy;
        ~TBusyReset() { busy = false; }
    } busyReset{state.busy};

    const TAddress target = ParseAddress(address);
    if (target.Host.empty())
        throw HostNotFound();

    std::string request = "GET " + target.Target + " HTTP/1.1\r\n";
    if (!Request.ContentType.empty())
        request += "Content-Type: " + Request.ContentType + "\r\n";
    if (Request.ContentLength >= 0)
        request += "Content-Length: " + std::to_string(Request.ContentLength) + "\r\n";
    request += "Host: " + target.HostHeader + "\r\n";
    if (!Request.Accept.empty())
        request += "Accept: " + Request.Accept + "\r\n";
    if (!Request.UserAgent.empty())
        request += "User-Agent: " + Request.UserAgent + "\r\n";
    if (AllowCookies) {
        const std::string cookies
            = state.cookies.CookieHeader(target.Host, target.Path, std::chrono::system_clock::now(), target.Scheme);
        if (!cookies.empty())
            request += "Cookie: " + cookies + "\r\n";
    }
    request += "\r\n";

    // One connection at a time: kept for the same scheme, host and port, closed for another.
    if (state.connection
        && (state.connectedScheme != target.Scheme || state.connectedHost != target.Host
            || state.connectedPort != target.Port))
        state.connection.reset();
    if (state.connection) {
        if (state.antiFreeze)
            state.antiFreeze->DoProcess();
        if (state.connection->Unusable())
            state.connection.reset();
    }
    if (!state.connection)
        Connect(target.Scheme, target.Host, target.Port);

    // Whatever goes wrong from here leaves the connection in an unknown state.
    struct TCloseOnFailure {
        std::unique_ptr<TConnection>& connection;
        bool keep = false;
        ~TCloseOnFailure()
        {
            if (!keep)
                connection.reset();
        }
    } closeOnFailure{state.connection};

    const milliseconds sendLimit = ReadTimeout > milliseconds::zero() ? ReadTimeout : milliseconds(3600000);
    state.connection->SendAll(request, sendLimit);
    TPatientWait wait(state.antiFreeze, ReadTimeout, AnswerTimeout);
    TConnectionSource source(*state.connection, wait);
    if (!state.readBuffer)
        state.readBuffer.reset(new char[TResponseReader::BufferCapacity]);
    TResponseReader reader(source, MaxLineLength, MaxBodyLength, state.readBuffer.get());
    const TResponseHead head = reader.ReadHead();
    if (head.StatusCode < 0)
        throw EHTTPProtocol(head.StatusLine, head.StatusCode);

    if (AllowCookies) {
        const auto now = std::chrono::system_clock::now();
        for (const auto& [name, value] : head.Headers) {
            if (EqualsIgnoringCase(name, "Set-Cookie"))
                state.cookies.Store(value, target.Host, target.Path, now, target.Scheme);
            else if (EqualsIgnoringCase(name, "Set-Cookie2"))
                state.cookies.StoreCookie2(value, target.Host, target.Path, now, target.Scheme);
        }
    }

    const bool success = IsSuccess(head);
    // What a failure leaves of an answer cut short is no answer.
    struct TClearOnFailure {
        std::string& content;
        bool done = false;
        ~TClearOnFailure()
        {
            if (!done)
                content.clear();
        }
    } clearOnFailure{content};
    if (success) {
        reader.ReadBody(head, content);
    } else {
        wait.SetSilenceLimit(DrainTimeout, "Read Timeout");
        reader.SkipBody(head);
    }
    // An interim answer other than 100 still has its final answer to come, which no later
    // request may take for its own.
    const bool interim = head.StatusCode >= 100 && head.StatusCode < 200;
    closeOnFailure.keep = !interim && !head.WantsClose() && !reader.EndedAtClose() && !reader.HasUnreadBytes();
    if (!success)
        throw EHTTPProtocol(head.StatusLine, head.StatusCode);
    clearOnFailure.done = true;
}

void TIdHTTP::Connect(TScheme scheme, const std::string& host, std::uint16_t port)
{
    TState& state = *m_state;
    TSocket socket
        = state.connectStep ? state.connectStep(host, port) : ConnectTcp(host, port, ConnectTimeout, state.antiFreeze);
    if (scheme == TScheme::Http) {
        state.connection = std::make_unique<TPlainConnection>(std::move(socket));
    } else {
        if (!state.tls)
            state.tls = std::make_unique<TTlsContext>();
        auto tls = std::make_unique<TTlsConnection>(*state.tls, std::move(socket), host, port);
        // The handshake waits for the server as a read does, within the same limits.
        TPatientWait wait(state.antiFreeze, ReadTimeout, AnswerTimeout);
        wait.Until(
            [&](milliseconds slice) { return tls->Handshake(slice) ? std::optional<bool>(true) : std::nullopt; });
        state.connection = std::move(tls);
    }
    state.connectedScheme = scheme;
    state.connectedHost = host;
    state.connectedPort = port;
}

void TIdHTTP::SetConnectStep(TConnectStep connectStep)
{
    m_state->connectStep = std::move(connectStep);
}
void TIdHTTP::SetAntiFreeze(TIdAntiFreeze* antiFreeze)
{
    m_state->antiFreeze = antiFreeze;
}
const TCookieJar& TIdHTTP::Cookies() const
{
    return m_state->cookies;
}
bool TIdHTTP::Busy() const
{
    return m_state->busy;
}

} // namespace net
