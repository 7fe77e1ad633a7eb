#pragma once

#include <chrono>
#include <functional>

#include <QObject>
#include <QTimer>

namespace toolkit {

// A timer switched by one flag. Unlike QTimer::start, enabling it while enabled restarts
// nothing; each enabling counts one whole interval to the first tick. Where the window
// system has no timer to give, enabling throws and the timer counts as enabled without
// ticking, so only disabling and enabling again tries anew.
class TTimer : public QObject {
public:
    explicit TTimer(QObject* owner);

    bool Enabled() const { return m_enabled; }
    void SetEnabled(bool enabled);
    std::chrono::milliseconds Interval() const { return m_interval; }
    void SetInterval(std::chrono::milliseconds interval);
    void SetOnTimer(std::function<void()> onTimer);

    // Time to the next tick; -1 while the timer is not counting.
    std::chrono::milliseconds RemainingTime() const;

private:
    void Start();

    QTimer m_timer;
    bool m_enabled = false;
    std::chrono::milliseconds m_interval{1000};
    std::function<void()> m_onTimer;
};

} // namespace toolkit
