#include "net/IdHTTP.h"

#include <stdexcept>

#include "net/CookieJar.h"
#include "net/Socket.h"

namespace net {

struct TIdHTTP::TState {
    TConnectStep connectStep;
    TIdAntiFreeze* antiFreeze = nullptr;
    TCookieJar cookies;
    bool busy = false;
};

TIdHTTP::TIdHTTP()
    : m_state(std::make_unique<TState>())
{
}

TIdHTTP::~TIdHTTP() = default;

std::string TIdHTTP::FetchUrl(std::string_view)
{
    throw std::runtime_error("Socket Error # 11001\r\nHost not found.");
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
