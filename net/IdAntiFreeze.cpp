#include "net/IdAntiFreeze.h"

#include <utility>

#include "net/Errors.h"

namespace net {

void TIdAntiFreeze::SetProcessMessages(std::function<void()> processMessages)
{
    m_processMessages = std::move(processMessages);
}

void TIdAntiFreeze::DoProcess() const
{
    if (Active && m_processMessages)
        m_processMessages();
}

void TIdAntiFreeze::SetTerminated(std::function<bool()> terminated)
{
    m_terminated = std::move(terminated);
}

bool TIdAntiFreeze::Terminated() const
{
    return m_terminated && m_terminated();
}

void detail::ServeWhileWaiting(const TIdAntiFreeze* antiFreeze)
{
    if (!antiFreeze)
        return;
    antiFreeze->DoProcess();
    if (antiFreeze->Terminated())
        throw EAbandoned();
}

} // namespace net
