#pragma once

#include <chrono>
#include <functional>

namespace net {

// Lets the window's events run while a request waits. net/ never knows what the hook does;
// the window gives it one that dispatches its pending events.
class TIdAntiFreeze {
public:
    bool Active = true;
    std::chrono::milliseconds IdleTimeOut{250};
    // How the hook is called, fixed: each call hands the window all its pending events, and
    // the client calls it only where a request waits, never while data flows.
    static constexpr bool ApplicationHasPriority = true;
    static constexpr bool OnlyWhenIdle = true;

    void SetProcessMessages(std::function<void()> processMessages);
    // Called by the client at the moments it waits; does nothing while inactive or unset.
    void DoProcess() const;

    // Tells the client whether the program is ending, so that a wait nobody needs any more
    // can give up. Unset: never.
    void SetTerminated(std::function<bool()> terminated);
    bool Terminated() const;

private:
    std::function<void()> m_processMessages;
    std::function<bool()> m_terminated;
};

namespace detail {

// What every wait of the client does between its slices: hands the window its events, then
// gives the wait up with EAbandoned once the program is ending. Nothing when antiFreeze is
// null.
void ServeWhileWaiting(const TIdAntiFreeze* antiFreeze);

} // namespace detail

} // namespace net
