#include "toolkit/Image.h"

#include <QPainter>

#include "graphics/Bitmap.h"
#include "graphics/JPEGImage.h"
#include "toolkit/Guarded.h"
#include "toolkit/accessibility/Accessible.h"

namespace toolkit {

TImage::TImage(QWidget* parent)
    : QWidget(parent)
{
    Picture.SetOnChange([this] {
        update();
        AnnouncePicture(*this);
    });
}

void TImage::resizeEvent(QResizeEvent* event)
{
    // Nothing past the box ever shows, so a picture keeps no more pixels than the box has.
    Picture.SetDrawnArea(width(), height());
    QWidget::resizeEvent(event);
}

void TImage::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), Qt::white);
    Guard([this, &painter] {
        graphics::TJPEGImage* graphic = Picture.Graphic();
        if (graphic == nullptr)
            return;
        // The first call decodes and may throw; a failed picture then draws what it kept,
        // without another report.
        const graphics::TBitmap& bitmap = graphic->DecodedBitmap();
        if (bitmap.Empty())
            return;
        // Painted straight from the bitmap's rows: the decoded pixels exist once.
        const QImage pixels(
            bitmap.ScanLine(0), bitmap.Width(), bitmap.Height(), bitmap.BytesPerLine(), QImage::Format_RGB888);
        painter.drawImage(0, 0, pixels);
    });
}

} // namespace toolkit
