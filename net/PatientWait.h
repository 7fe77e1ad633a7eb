#pragma once

#include <chrono>
#include <cstddef>
#include <string>

#include "net/ResponseReader.h"

namespace net {
class TConnection;
class TIdAntiFreeze;
} // namespace net

// How the client waits for a server: in slices, serving the window between them, within the
// limits of an exchange. The connection is made in KeptConnection.h, the exchange run in
// IdHTTP.cpp.
namespace net::detail {

// Waits in slices of the anti-freeze's idle time, handing the window its events after each
// silent slice, until the silence reaches a limit, the time spent on the whole exchange
// reaches another, or the anti-freeze says the program is ending. Only the waits count, not
// the time the window spends on its events. A limit of 0 is none.
class TPatientWait {
public:
    TPatientWait(
        const TIdAntiFreeze* antiFreeze, std::chrono::milliseconds silenceLimit, std::chrono::milliseconds wholeLimit);

    // The silence allowed from the next wait on, and the failure once it is reached.
    void SetSilenceLimit(std::chrono::milliseconds limit, std::string message);

    // Calls attempt with the longest wait allowed until it gives a value.
    template <typename TAttempt> auto Until(TAttempt attempt)
    {
        const std::chrono::milliseconds idle = IdleSlice();
        std::chrono::milliseconds silent{0};
        for (;;) {
            const std::chrono::milliseconds slice = NextSlice(idle, silent);
            const auto start = std::chrono::steady_clock::now();
            auto outcome = attempt(slice);
            m_spent += std::chrono::steady_clock::now() - start;
            if (outcome)
                return *outcome;
            silent += slice;
            AfterSilence(silent);
        }
    }

private:
    std::chrono::milliseconds IdleSlice() const;
    // The idle slice cut to what the limits leave; fails once the whole exchange has had its time.
    std::chrono::milliseconds NextSlice(std::chrono::milliseconds idle, std::chrono::milliseconds silent) const;
    // Fails once the silence reaches its limit; else serves the window, and gives up when the
    // program is ending.
    void AfterSilence(std::chrono::milliseconds silent) const;

    const TIdAntiFreeze* m_antiFreeze;
    std::chrono::milliseconds m_silenceLimit;
    std::chrono::milliseconds m_wholeLimit;
    std::chrono::steady_clock::duration m_spent{0};
    std::string m_timeoutMessage = "Read timed out.";
};

// The connection as the reader sees it: each read waits patiently.
class TConnectionSource : public TByteSource {
public:
    TConnectionSource(TConnection& connection, TPatientWait& wait);

    std::size_t Read(char* buffer, std::size_t capacity) override;
    // Bytes of the answer read so far.
    std::size_t Received() const { return m_received; }

private:
    TConnection& m_connection;
    TPatientWait& m_wait;
    std::size_t m_received = 0;
};

} // namespace net::detail
