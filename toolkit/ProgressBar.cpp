#include "toolkit/ProgressBar.h"

#include <algorithm>

#include <QMetaObject>

namespace toolkit {

TProgressBar::TProgressBar(QWidget* parent)
    : QProgressBar(parent)
{
    setRange(0, 100);
    setValue(0);
    setTextVisible(false);
    setFocusPolicy(Qt::NoFocus);
}

void TProgressBar::SetMax(int maximum)
{
    const int position = value();
    setRange(0, std::max(maximum, 0));
    // A range that shrinks below the position takes the position with it.
    SetPosition(position);
}

void TProgressBar::SetPosition(int position)
{
    const int clamped = std::clamp(position, 0, maximum());
    if (clamped == value())
        return;
    // QProgressBar::setValue repaints the bar there and then, a paint and a flush to the
    // screen per step. With updates off it only takes the value; they come back on without
    // asking for a paint, which the bar asks for once the steps in a row are over.
    setUpdatesEnabled(false);
    setValue(clamped);
    setAttribute(Qt::WA_ForceUpdatesDisabled, false);
    setAttribute(Qt::WA_UpdatesDisabled, false);
    if (!m_checkDue) {
        m_checkDue = true;
        // Posted events come before the window's paint in the event loop's pass (while a
        // request waits, or after the tick), so a paint asked for here goes with it.
        QMetaObject::invokeMethod(this, &TProgressBar::UpdateIfMoved, Qt::QueuedConnection);
    }
}

void TProgressBar::UpdateIfMoved()
{
    m_checkDue = false;
    if (value() != m_shownPosition)
        update();
}

void TProgressBar::paintEvent(QPaintEvent* event)
{
    m_shownPosition = value();
    QProgressBar::paintEvent(event);
}

} // namespace toolkit
