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
    setValue(std::clamp(position, 0, maximum()));
}

} // namespace toolkit
