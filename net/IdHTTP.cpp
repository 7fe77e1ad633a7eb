#include "net/IdHTTP.h"

#include <optional>
#include <utility>

#include "net/Address.h"
#include "net/Connection.h"
#include "net/CookieJar.h"
#include "net/Errors.h"
#include "net/ExchangeCookies.h"
#include "net/IdAntiFreeze.h"
#include "net/KeptConnection.h"
#include "net/PatientWait.h"
#include "net/ResponseReader.h"

// One exchange, start to end: what counts as success, when the connection is kept, and
// what a failure leaves. The pieces it runs are in the pairs that IdHTTP.h lists.
namespace net {

namespace {

using namespace detail;
using std::chrono::milliseconds;

bool IsSuccess(const TResponseHead& head)
{
    return head.StatusCode >= 200 && head.StatusCode <= 299 && !head.Find("Location");
}

} // namespace

struct TIdHTTP::TState {
    TIdAntiFreeze* antiFreeze = nullptr;
    TCookieJar cookies;
    bool busy = false;
    TKeptConnection connection;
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
    const std::string request
        = RequestBytes(Request, target, AllowCookies ? CookiesFor(state.cookies, target) : std::string());

    TConnection* connection
        = &state.connection.Open(target, state.antiFreeze, ConnectTimeout, ReadTimeout, AnswerTimeout);
    // Whatever goes wrong from here leaves the connection in an unknown state.
    struct TCloseOnFailure {
        TKeptConnection& connection;
        bool keep = false;
        ~TCloseOnFailure()
        {
            if (!keep)
                connection.Close();
        }
    } closeOnFailure{state.connection};

    const milliseconds sendLimit = ReadTimeout > milliseconds::zero() ? ReadTimeout : milliseconds(3600000);
    if (!state.readBuffer)
        state.readBuffer.reset(new char[TResponseReader::BufferCapacity]);
    std::optional<TPatientWait> wait;
    std::optional<TConnectionSource> source;
    std::optional<TResponseReader> reader;
    TResponseHead head;
    // A server may close a kept connection just as the next request goes out: the check before
    // reuse passed, and the close crosses the request on the wire. When nothing of the answer
    // has come, the same request goes once more over a new connection, as a GET may. A new
    // connection gets no second try, nor does a request of a program that is ending.
    for (bool reused = state.connection.Reused();; reused = false) {
        wait.emplace(state.antiFreeze, ReadTimeout, AnswerTimeout);
        source.emplace(*connection, *wait);
        reader.emplace(*source, MaxLineLength, MaxBodyLength, state.readBuffer.get());
        const auto sendAgain = [&] {
            return reused && source->Received() == 0 && !(state.antiFreeze && state.antiFreeze->Terminated());
        };
        try {
            connection->SendAll(request, sendLimit);
            head = reader->ReadHead();
            break;
        } catch (const EConnClosedGracefully&) {
            if (!sendAgain())
                throw;
        } catch (const ESocketError&) {
            if (!sendAgain())
                throw;
        }
        state.connection.Close();
        connection = &state.connection.Open(target, state.antiFreeze, ConnectTimeout, ReadTimeout, AnswerTimeout);
    }
    if (head.StatusCode < 0)
        throw EHTTPProtocol(head.StatusLine, head.StatusCode);
    if (AllowCookies)
        StoreCookiesOf(head, target, state.cookies);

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
        reader->ReadBody(head, content);
    } else {
        wait->SetSilenceLimit(DrainTimeout, "Read Timeout");
        reader->SkipBody(head);
    }
    // An interim answer other than 100 still has its final answer to come, which no later
    // request may take for its own.
    const bool interim = head.StatusCode >= 100 && head.StatusCode < 200;
    closeOnFailure.keep = !interim && !head.WantsClose() && !reader->EndedAtClose() && !reader->HasUnreadBytes();
    if (!success)
        throw EHTTPProtocol(head.StatusLine, head.StatusCode);
    clearOnFailure.done = true;
}

void TIdHTTP::SetConnectStep(TConnectStep connectStep)
{
    m_state->connection.SetConnectStep(std::move(connectStep));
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
