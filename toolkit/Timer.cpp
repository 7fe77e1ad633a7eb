#include "toolkit/Timer.h"

#include <utility>

#include "toolkit/Errors.h"

namespace toolkit {

TTimer::TTimer(QObject* owner)
    : QObject(owner)
{
    m_timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&m_timer, &QTimer::timeout, this, [this] {
        if (m_onTimer)
            m_onTimer();
    });
}

void TTimer::SetEnabled(bool enabled)
{
    if (enabled == m_enabled)
        return;
    m_enabled = enabled;
    if (enabled)
        Start();
    else
        m_timer.stop();
}

void TTimer::SetInterval(std::chrono::milliseconds interval)
{
    if (interval == m_interval)
        return;
    m_interval = interval;
    if (m_enabled) {
        m_timer.stop();
        Start();
    }
}

void TTimer::SetOnTimer(std::function<void()> onTimer)
{
    m_onTimer = std::move(onTimer);
}

std::chrono::milliseconds TTimer::RemainingTime() const
{
    if (m_timer.timerId() <= 0)
        return std::chrono::milliseconds(-1);
    return std::chrono::milliseconds(m_timer.remainingTime());
}

void TTimer::Start()
{
    m_timer.start(m_interval);
    // Qt gives timer id 0 when it cannot register the timer (a thread without an event
    // loop); QTimer still calls itself active then.
    if (m_timer.timerId() <= 0)
        throw EOutOfResources("Not enough timers available");
}

} // namespace toolkit
