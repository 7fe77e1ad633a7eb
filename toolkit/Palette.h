#pragma once

#include <QColor>
#include <QPalette>

namespace toolkit {

// The least contrast a text keeps against the background it is drawn on.
inline constexpr double TextContrast = 7.0;

// The contrast of the first colour drawn on the second: the ratio of their relative
// luminances, each plus 0.05, from 1 (the same) to 21 (black on white). A translucent first
// colour counts as drawn, blended by its alpha with the second; the second is opaque.
double ContrastRatio(const QColor& first, const QColor& second);

// The desktop's palette with a white window and a window text that reads on it in every
// colour group: the desktop's own text colour where it keeps TextContrast against white,
// as on a light desktop, and black where it does not, as on a dark one.
QPalette WhiteWindowPalette(const QPalette& desktop);

} // namespace toolkit
