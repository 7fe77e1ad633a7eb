#include "toolkit/BitBtn.h"

#include <QKeyEvent>
#include <QStyleOptionButton>
#include <QStylePainter>

namespace toolkit {

namespace {

// Between the picture and the text.
constexpr int GlyphSpacing = 4;

} // namespace

TBitBtn::TBitBtn(QWidget* parent, TGlyphSide glyphSide)
    : QPushButton(parent)
    , m_glyphSide(glyphSide)
{
    setAutoDefault(false);
    setDefault(false);
}

QImage TBitBtn::SeeThrough(const QImage& glyph)
{
    QImage image = glyph.convertToFormat(QImage::Format_ARGB32);
    if (image.isNull())
        return image;
    const QRgb seeThrough = image.pixel(0, image.height() - 1) | 0xFF000000u;
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x)
            if ((line[x] | 0xFF000000u) == seeThrough)
                line[x] = 0;
    }
    return image;
}

void TBitBtn::SetGlyph(const QImage& glyph)
{
    m_glyph = QPixmap::fromImage(SeeThrough(glyph));
    update();
}

void TBitBtn::keyPressEvent(QKeyEvent* event)
{
    // Without a dialog around it QPushButton leaves Enter alone; the window's buttons take it.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        animateClick();
        return;
    }
    QPushButton::keyPressEvent(event);
}

void TBitBtn::paintEvent(QPaintEvent*)
{
    QStylePainter painter(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    painter.drawControl(QStyle::CE_PushButtonBevel, option);

    const QString caption = text();
    const QFontMetrics metrics = fontMetrics();
    const int textWidth = metrics.size(Qt::TextShowMnemonic, caption).width();
    const int glyphWidth = m_glyph.isNull() ? 0 : m_glyph.width();
    const int spacing = glyphWidth > 0 && !caption.isEmpty() ? GlyphSpacing : 0;
    const int groupWidth = glyphWidth + spacing + textWidth;
    int left = (width() - groupWidth) / 2;
    if (option.state & (QStyle::State_Sunken | QStyle::State_On))
        left += style()->pixelMetric(QStyle::PM_ButtonShiftHorizontal, &option, this);
    const int shiftDown = option.state & (QStyle::State_Sunken | QStyle::State_On)
        ? style()->pixelMetric(QStyle::PM_ButtonShiftVertical, &option, this)
        : 0;

    const int glyphLeft = m_glyphSide == TGlyphSide::Left ? left : left + textWidth + spacing;
    const int textLeft = m_glyphSide == TGlyphSide::Left ? left + glyphWidth + spacing : left;
    if (!m_glyph.isNull())
        painter.drawPixmap(glyphLeft, (height() - m_glyph.height()) / 2 + shiftDown, m_glyph);
    const QRect textRect(textLeft, shiftDown, textWidth, height());
    painter.drawItemText(textRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextShowMnemonic, option.palette, isEnabled(),
        caption, QPalette::ButtonText);

    if (hasFocus()) {
        QStyleOptionFocusRect focus;
        focus.initFrom(this);
        focus.rect = style()->subElementRect(QStyle::SE_PushButtonFocusRect, &option, this);
        painter.drawPrimitive(QStyle::PE_FrameFocusRect, focus);
    }
}

} // namespace toolkit
