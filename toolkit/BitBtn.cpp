#include "toolkit/BitBtn.h"

#include <cmath>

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

void TBitBtn::SetGlyph(const QList<QImage>& renderings)
{
    m_renderings.clear();
    for (const QImage& rendering : renderings)
        m_renderings.append(QPixmap::fromImage(SeeThrough(rendering)));
    update();
}

QPixmap TBitBtn::Glyph() const
{
    return m_renderings.isEmpty() ? QPixmap() : m_renderings.front();
}

QPixmap TBitBtn::GlyphFor(qreal devicePixelRatio) const
{
    if (m_renderings.isEmpty())
        return QPixmap();
    const int plainWidth = m_renderings.front().width();
    const int wanted = static_cast<int>(std::ceil(plainWidth * devicePixelRatio - 0.01));
    QPixmap chosen = m_renderings.front();
    for (const QPixmap& rendering : m_renderings)
        if (chosen.width() < wanted ? rendering.width() > chosen.width()
                                    : rendering.width() >= wanted && rendering.width() < chosen.width())
            chosen = rendering;
    chosen.setDevicePixelRatio(static_cast<qreal>(chosen.width()) / plainWidth);
    return chosen;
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
    const QSize glyphSize = m_renderings.isEmpty() ? QSize() : m_renderings.front().size();
    const int glyphWidth = glyphSize.width();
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
    if (!m_renderings.isEmpty()) {
        // A rendering of exactly the screen's pixels is copied as it stands; between the
        // densities drawn for, the next larger one is scaled down smoothly.
        const QPixmap glyph = GlyphFor(devicePixelRatioF());
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawPixmap(QRectF(QPointF(glyphLeft, (height() - glyphSize.height()) / 2 + shiftDown), glyphSize),
            glyph, glyph.rect());
    }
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
