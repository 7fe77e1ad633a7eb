#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

namespace qtsupport {

// Ends the test process when the window's thread is stuck: a call that never returns keeps
// every timer of that thread from firing, so this one waits on a thread of its own. Each
// step, named by Step for the message, has the limit to itself. It belongs to the test that
// makes it and stops with it.
class TWatchdog {
public:
    explicit TWatchdog(std::chrono::milliseconds limit)
        : m_limit(limit)
        , m_deadline(std::chrono::steady_clock::now() + limit)
        , m_thread([this] { Watch(); })
    {
    }
    ~TWatchdog()
    {
        {
            const std::lock_guard lock(m_mutex);
            m_done = true;
        }
        m_wake.notify_all();
        m_thread.join();
    }
    TWatchdog(const TWatchdog&) = delete;
    TWatchdog& operator=(const TWatchdog&) = delete;

    void Step(std::string step)
    {
        const std::lock_guard lock(m_mutex);
        m_step = std::move(step);
        m_deadline = std::chrono::steady_clock::now() + m_limit;
    }

private:
    void Watch()
    {
        std::unique_lock lock(m_mutex);
        while (!m_done) {
            if (m_wake.wait_until(lock, m_deadline, [this] { return m_done; }))
                return;
            if (std::chrono::steady_clock::now() < m_deadline)
                continue;
            std::fprintf(stderr, "FAIL: still running after %lld ms: %s\n", static_cast<long long>(m_limit.count()),
                m_step.c_str());
            std::fflush(stderr);
            std::_Exit(1);
        }
    }

    const std::chrono::milliseconds m_limit;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_done = false;
    std::string m_step;
    std::chrono::steady_clock::time_point m_deadline;
    std::thread m_thread;
};

} // namespace qtsupport
