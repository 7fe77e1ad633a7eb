#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "net/ConnectStep.h"
#include "net/IdHTTPRequest.h"

namespace net {

class TCookieJar;
class TIdAntiFreeze;

// The client is the one face of net/ that the poll cycle sees. It composes the pairs that
// hold the pieces of an exchange: the address (Address.h), what a request carries
// (IdHTTPRequest.h), the cookies of an exchange (ExchangeCookies.h), the connection kept
// or made for it (KeptConnection.h), the waits (PatientWait.h) and the reading of the answer
// (ResponseReader.h).

// An HTTP/1.1 client over http:// and https:// that carries one exchange at a time over at
// most one kept connection.
class TIdHTTP {
public:
    TIdHTTP();
    ~TIdHTTP();
    TIdHTTP(const TIdHTTP&) = delete;
    TIdHTTP& operator=(const TIdHTTP&) = delete;

    // One GET; the body with chunk framing removed. Throws on every failure, the message
    // being what the user reads. A kept connection that dies before any of the answer has
    // come is no failure: the request goes once more over a new one.
    std::string FetchUrl(std::string_view address);
    // The same into content, which is cleared first and keeps its storage, so that a caller
    // fetching page after page allocates nothing once it has grown. On a failure content is
    // left empty, except that a request refused as busy leaves it alone.
    void FetchUrl(std::string_view address, std::string& content);

    TIdHTTPRequest Request;
    bool AllowCookies = true;
    std::chrono::milliseconds ConnectTimeout{120000};
    std::chrono::milliseconds ReadTimeout{60000}; // silence allowed once connected; 0: no limit
    // Time allowed for the whole answer once the request is sent, so that a server trickling
    // bytes within ReadTimeout cannot hold the request for good; 0: no limit. Ten minutes
    // carry the largest body allowed even over a slow line.
    std::chrono::milliseconds AnswerTimeout{600000};
    // Silence allowed while the content of a failing answer is read and dropped.
    std::chrono::milliseconds DrainTimeout{2000};
    std::size_t MaxLineLength = 16384;
    std::size_t MaxBodyLength = std::size_t{64} << 20;

    // Defaults to ConnectTcp with ConnectTimeout and the anti-freeze.
    void SetConnectStep(TConnectStep connectStep);
    // The anti-freeze that is called while a request waits; null for none.
    void SetAntiFreeze(TIdAntiFreeze* antiFreeze);

    const TCookieJar& Cookies() const;
    bool Busy() const; // an exchange is under way

private:
    struct TState;
    std::unique_ptr<TState> m_state;
};

} // namespace net
