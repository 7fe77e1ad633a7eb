#include "toolkit/Label.h"

#include <QEvent>
#include <QFontMetrics>
#include <QPainter>

#include "toolkit/Cp1251.h"

namespace toolkit {

namespace {

QString DecodeCaption(std::string_view caption, TLabel::TCharset charset)
{
    QString text = charset == TLabel::TCharset::Cyrillic
        ? FromCp1251(caption)
        : QString::fromLatin1(caption.data(), static_cast<qsizetype>(caption.size()));
    // A carriage return, alone or before a line feed, ends a line as a line feed does.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return text;
}

} // namespace

TLabel::TLabel(QWidget* parent, TCharset charset, TWordWrap wordWrap)
    : QWidget(parent)
    , m_charset(charset)
    , m_wordWrap(wordWrap)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    Measure();
}

void TLabel::SetCaption(std::string_view caption)
{
    caption = caption.substr(0, caption.find('\0'));
    if (caption == m_caption)
        return;
    m_caption = caption;
    m_displayText = DecodeCaption(m_caption, m_charset);
    Measure();
    update();
}

void TLabel::SetWidth(int width)
{
    resize(width, height());
}

void TLabel::SetHeight(int height)
{
    resize(width(), height);
}

int TLabel::TextFlags() const
{
    int flags = Qt::AlignLeft | Qt::AlignTop | Qt::TextExpandTabs | Qt::TextShowMnemonic;
    if (m_wordWrap == TWordWrap::On)
        flags |= Qt::TextWordWrap;
    return flags;
}

void TLabel::Measure()
{
    // An empty caption is measured as one space, so the box keeps a line's height.
    const QString text = m_displayText.isEmpty() ? QStringLiteral(" ") : m_displayText;
    const int layoutWidth = m_wordWrap == TWordWrap::On ? width() : QWIDGETSIZE_MAX;
    // A word wider than the box is not broken; the box then grows to that word.
    const QRect bounds = fontMetrics().boundingRect(QRect(0, 0, layoutWidth, QWIDGETSIZE_MAX), TextFlags(), text);
    resize(bounds.width(), bounds.height());
}

void TLabel::changeEvent(QEvent* event)
{
    // A new font measures the caption anew, as a new caption does.
    if (event->type() == QEvent::FontChange)
        Measure();
    QWidget::changeEvent(event);
}

void TLabel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::WindowText));
    painter.drawText(rect(), TextFlags(), m_displayText);
}

} // namespace toolkit
