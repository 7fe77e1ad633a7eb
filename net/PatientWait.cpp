/*
 * Waits for a server in slices bounded by the anti-freeze's idle time, the silence left and the
 * time left for the whole exchange, serving the window after each silent slice. A connection is
 * wrapped as a byte source whose every Read waits this way.
 */
#include "net/PatientWait.h"

#include <algorithm>
#include <utility>

#include "net/Connection.h"
#include "net/Errors.h"
#include "net/IdAntiFreeze.h"

namespace net::detail {

using std::chrono::milliseconds;

TPatientWait::TPatientWait(const TIdAntiFreeze* antiFreeze, milliseconds silenceLimit, milliseconds wholeLimit)
    : m_antiFreeze(antiFreeze)
    , m_silenceLimit(silenceLimit)
    , m_wholeLimit(wholeLimit)
{
}

void TPatientWait::SetSilenceLimit(milliseconds limit, std::string message)
{
    m_silenceLimit = limit;
    m_timeoutMessage = std::move(message);
}

milliseconds TPatientWait::IdleSlice() const
{
    // With no anti-freeze, or an idle time of 0 or less, each slice is 250 ms.
    const milliseconds idle = m_antiFreeze ? m_antiFreeze->IdleTimeOut : milliseconds(250);
    return idle > milliseconds::zero() ? idle : milliseconds(250);
}

milliseconds TPatientWait::NextSlice(milliseconds idle, milliseconds silent) const
{
    // Checked before each attempt, so the attempt that crosses the whole limit finishes and only
    // the next one fails.
    if (m_wholeLimit > milliseconds::zero() && m_spent >= m_wholeLimit)
        throw EReadTimeout("Read timed out.");
    milliseconds slice = idle;
    if (m_silenceLimit > milliseconds::zero())
        slice = std::min(slice, m_silenceLimit - silent);
    if (m_wholeLimit > milliseconds::zero())
        slice = std::min(slice, std::chrono::ceil<milliseconds>(m_wholeLimit - m_spent));
    return slice;
}

void TPatientWait::AfterSilence(milliseconds silent) const
{
    if (m_silenceLimit > milliseconds::zero() && silent >= m_silenceLimit)
        throw EReadTimeout(m_timeoutMessage);
    // Nobody waits for the answer once the program is ending; the failure closes the
    // connection.
    ServeWhileWaiting(m_antiFreeze);
}

TConnectionSource::TConnectionSource(TConnection& connection, TPatientWait& wait)
    : m_connection(connection)
    , m_wait(wait)
{
}

std::size_t TConnectionSource::Read(char* buffer, std::size_t capacity)
{
    const std::size_t received
        = m_wait.Until([&](milliseconds slice) { return m_connection.Receive(buffer, capacity, slice); });
    // Adds up over every Read of this source, giving the bytes of the answer so far.
    m_received += received;
    return received;
}

} // namespace net::detail
