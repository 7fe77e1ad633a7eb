#include "toolkit/Palette.h"

#include <algorithm>
#include <cmath>

namespace toolkit {

namespace {

double Linear(double channel)
{
    return channel <= 0.04045 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
}

double RelativeLuminance(const QColor& colour)
{
    const QColor rgb = colour.toRgb();
    return 0.2126 * Linear(rgb.redF()) + 0.7152 * Linear(rgb.greenF()) + 0.0722 * Linear(rgb.blueF());
}

} // namespace

double ContrastRatio(const QColor& first, const QColor& second)
{
    // A translucent colour shows as its blend with what lies under it, channel by channel
    // as the painter blends them.
    const QColor over = first.toRgb();
    const QColor under = second.toRgb();
    const double alpha = over.alphaF();
    const auto blend = [alpha](double top, double bottom) { return alpha * top + (1 - alpha) * bottom; };
    const QColor drawn = QColor::fromRgbF(static_cast<float>(blend(over.redF(), under.redF())),
        static_cast<float>(blend(over.greenF(), under.greenF())),
        static_cast<float>(blend(over.blueF(), under.blueF())));
    const double a = RelativeLuminance(drawn) + 0.05;
    const double b = RelativeLuminance(under) + 0.05;
    return std::max(a, b) / std::min(a, b);
}

QPalette WhiteWindowPalette(const QPalette& desktop)
{
    QPalette palette = desktop;
    const QColor white(Qt::white);
    const QColor desktopText = desktop.color(QPalette::Active, QPalette::WindowText);
    // One colour for every group: the window is inactive exactly while a notification or
    // a box takes the user elsewhere, and the question must read then too.
    const QColor text = ContrastRatio(desktopText, white) >= TextContrast ? desktopText : QColor(Qt::black);
    palette.setColor(QPalette::Window, white);
    palette.setColor(QPalette::WindowText, text);
    return palette;
}

} // namespace toolkit
