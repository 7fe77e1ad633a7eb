#include "toolkit/GroupBox.h"

#include <QPaintEvent>
#include <QPainter>
#include <QRegion>

namespace toolkit {

namespace {

// The caption starts this far from the frame's left edge.
constexpr int CaptionIndent = 8;

} // namespace

TGroupBox::TGroupBox(QWidget* parent, const QString& caption)
    : QGroupBox(caption, parent)
{
}

void TGroupBox::paintEvent(QPaintEvent* event)
{
    // A control inside that repaints has the box paint its background under it: the frame
    // and the caption are drawn only where the paint's region meets them, since nothing
    // outside it reaches the screen.
    const QRegion& region = event->region();
    QPainter painter(this);
    const QFontMetrics metrics = fontMetrics();
    const int top = metrics.height() / 2;
    const QRect frame(0, top, width() - 1, height() - top - 1);
    // An etched line: a shadow with a light line just inside it. The two cover the frame's
    // edges and the pixel inside and outside each.
    const QRegion etching = QRegion(frame.adjusted(0, 0, 1, 1)) - QRegion(frame.adjusted(3, 3, -2, -2));
    if (region.intersects(etching)) {
        painter.setPen(palette().color(QPalette::Mid));
        painter.drawRect(frame.adjusted(0, 0, -1, -1));
        painter.setPen(palette().color(QPalette::Light));
        painter.drawRect(frame.adjusted(1, 1, 0, 0));
    }

    const QString caption = title();
    if (caption.isEmpty() || !region.intersects(QRect(0, 0, width(), metrics.height())))
        return;
    const int captionWidth = metrics.horizontalAdvance(caption);
    const QRect captionRect(CaptionIndent, 0, captionWidth, metrics.height());
    painter.fillRect(captionRect, palette().color(QPalette::Window));
    painter.setPen(palette().color(QPalette::WindowText));
    painter.drawText(captionRect, Qt::AlignLeft | Qt::AlignVCenter, caption);
}

} // namespace toolkit
