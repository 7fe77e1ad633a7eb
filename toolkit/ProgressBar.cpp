#include "toolkit/ProgressBar.h"

#include <algorithm>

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
    // screen per step. With updates off it only takes the value; turning them on again asks
    // for one paint when the window next paints (while a request waits, or after the tick).
    setUpdatesEnabled(false);
    setValue(clamped);
    setUpdatesEnabled(true);
}

} // namespace toolkit
