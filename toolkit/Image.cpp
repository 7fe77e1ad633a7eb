#include "toolkit/Image.h"

#include <cstring>

#include <QPainter>

#include "graphics/Bitmap.h"
#include "graphics/JPEGImage.h"
#include "toolkit/Accessible.h"
#include "toolkit/Guarded.h"

namespace toolkit {

namespace {

QImage ToImage(const graphics::TBitmap& bitmap)
{
    QImage image(bitmap.Width(), bitmap.Height(), QImage::Format_RGB888);
    for (int y = 0; y < bitmap.Height(); ++y)
        std::memcpy(image.scanLine(y), bitmap.ScanLine(y), static_cast<std::size_t>(bitmap.BytesPerLine()));
    return image;
}

} // namespace

TImage::TImage(QWidget* parent)
    : QWidget(parent)
{
    Picture.SetOnChange([this] {
        m_shownGraphic = nullptr;
        m_shownImage = QImage();
        update();
        AnnouncePicture(*this);
    });
}

void TImage::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), Qt::white);
    Guard([this, &painter] {
        graphics::TJPEGImage* graphic = Picture.Graphic();
        if (graphic == nullptr)
            return;
        if (graphic != m_shownGraphic) {
            // The first call decodes and may throw; a failed picture then draws what it
            // kept, without another report.
            const graphics::TBitmap& bitmap = graphic->DecodedBitmap();
            m_shownGraphic = graphic;
            m_shownImage = bitmap.Empty() ? QImage() : ToImage(bitmap);
        }
        if (!m_shownImage.isNull())
            painter.drawImage(0, 0, m_shownImage);
    });
}

} // namespace toolkit
