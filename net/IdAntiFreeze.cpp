#include "net/IdAntiFreeze.h"

#include <utility>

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

} // namespace net
