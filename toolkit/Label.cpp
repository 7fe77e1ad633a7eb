#include "toolkit/Label.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include <QEvent>
#include <QFontMetrics>
#include <QPaintEvent>
#include <QPainter>
#include <QTextLayout>

#include "toolkit/Cp1251.h"
#include "toolkit/accessibility/Accessible.h"

namespace toolkit {

namespace {

QString DecodeCaption(std::string_view caption, TLabel::TCharset charset)
{
    if (charset == TLabel::TCharset::Cyrillic)
        return FromCp1251(caption);
    return QString::fromLatin1(caption.data(), static_cast<qsizetype>(caption.size()));
}

// The text as laid out: "&" marks resolved into underlines, and every line break (a
// carriage return, a line feed or the pair) made one that the text layout obeys.
struct TMarkedText {
    QString Text;
    QList<QTextLayout::FormatRange> Underlines;
};

TMarkedText ResolveMarks(const QString& caption)
{
    TMarkedText marked;
    marked.Text.reserve(caption.size());
    for (qsizetype i = 0; i < caption.size(); ++i) {
        QChar character = caption.at(i);
        if (character == QLatin1Char('&') && i + 1 < caption.size()) {
            character = caption.at(++i);
            if (character != QLatin1Char('&')) {
                QTextLayout::FormatRange underline;
                underline.start = static_cast<int>(marked.Text.size());
                underline.length = 1;
                underline.format.setFontUnderline(true);
                marked.Underlines << underline;
            }
        } else if (character == QLatin1Char('\r')) {
            if (i + 1 < caption.size() && caption.at(i + 1) == QLatin1Char('\n'))
                ++i;
            character = QChar::LineSeparator;
        } else if (character == QLatin1Char('\n')) {
            character = QChar::LineSeparator;
        }
        marked.Text += character;
    }
    return marked;
}

// The most characters of a caption that are laid out or measured. At any width a frame can
// show, so many characters make dozens of lines, or one line many times wider than the
// screen, so those past them could not change what shows; and a huge caption costs no
// more to lay out than this.
constexpr qsizetype MaxMeasuredCharacters = 8192;

// How far down from the label's top anything can show: its parent clips it.
int ShownHeight(const QWidget& label)
{
    const QWidget* parent = label.parentWidget();
    return parent == nullptr ? QWIDGETSIZE_MAX : std::max(parent->height() - label.y(), 0);
}

} // namespace

// The caption is measured whole (up to MaxMeasuredCharacters), but only the lines that can
// show, and the one after them, are kept for drawing: a long text costs its measuring once,
// not its layout for good.
// Lines stand one font height apart, with no leading between them, and a tab advances to the
// next multiple of eight average characters.
struct TLabel::TLayout {
    QTextLayout Text;
    int LineWidth = 0;
    int Width = 0;
    int Height = 0;
    // The height the kept lines were chosen for, and whether lines below it were left out.
    int ShownHeight = 0;
    bool LinesLeftOut = false;

    TLayout(const TMarkedText& marked, const QFont& font, TWordWrap wordWrap, int lineWidth, int shownHeight)
        : LineWidth(lineWidth)
        , ShownHeight(shownHeight)
    {
        const QFontMetrics metrics(font);
        QTextOption option(Qt::AlignLeft);
        option.setWrapMode(wordWrap == TWordWrap::On ? QTextOption::WordWrap : QTextOption::ManualWrap);
        option.setTabStopDistance(8.0 * metrics.averageCharWidth());
        const qreal breakWidth = wordWrap == TWordWrap::On ? std::max(lineWidth, 1) : QWIDGETSIZE_MAX;
        const auto layOut = [&](QTextLayout& layout, const auto& eachLine) {
            layout.setTextOption(option);
            layout.beginLayout();
            int top = 0;
            for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
                line.setLineWidth(breakWidth);
                line.setPosition(QPointF(0, top));
                eachLine(line, top);
                top += metrics.height();
            }
            layout.endLayout();
            return top;
        };

        // Measured and let go; the end of the first line that starts where it cannot show.
        // So the last line that shows has text after it as in the whole layout, and breaks
        // and draws as there: a soft hyphen at its end shows where the whole layout puts it.
        qsizetype shownEnd = 0;
        {
            QTextLayout measured(marked.Text, font);
            qreal widest = 0;
            bool keptOneMore = false;
            Height = layOut(measured, [&](const QTextLine& line, int top) {
                widest = std::max(widest, line.naturalTextWidth());
                if (top < shownHeight || !std::exchange(keptOneMore, true))
                    shownEnd = line.textStart() + line.textLength();
            });
            Width = static_cast<int>(std::ceil(widest));
        }
        LinesLeftOut = shownEnd < marked.Text.size();
        Text.setText(marked.Text.left(shownEnd));
        Text.setFont(font);
        QList<QTextLayout::FormatRange> underlines;
        for (const QTextLayout::FormatRange& underline : marked.Underlines)
            if (underline.start < shownEnd)
                underlines << underline;
        Text.setFormats(underlines);
        Text.setCacheEnabled(true);
        layOut(Text, [](const QTextLine&, int) {});

        if (marked.Text.isEmpty()) {
            // An empty caption is measured as one space.
            Width = metrics.horizontalAdvance(QLatin1Char(' '));
            Height = metrics.height();
        }
    }
};

TLabel::TLabel(QWidget* parent, TCharset charset, TWordWrap wordWrap)
    : QWidget(parent)
    , m_charset(charset)
    , m_wordWrap(wordWrap)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    Measure();
}

TLabel::~TLabel() = default;

void TLabel::SetCaption(std::string_view caption)
{
    caption = caption.substr(0, caption.find('\0'));
    if (caption == m_caption)
        return;
    const QString spokenBefore = SpokenTextIfListened(*this);
    m_caption = caption;
    m_displayText = DecodeCaption(m_caption, m_charset);
    Measure();
    update();
    AnnounceCaption(*this, spokenBefore);
}

QString TLabel::SpokenText() const
{
    if (m_spokenText)
        return m_spokenText(m_caption);
    // No character shown takes more than two of the caption ("&&" shows one "&").
    constexpr auto Length = static_cast<qsizetype>(SpokenTextLength);
    QString shown = ResolveMarks(m_displayText.left(2 * Length + 2)).Text;
    shown.replace(QChar::LineSeparator, QLatin1Char('\n'));
    if (shown.size() > Length) {
        shown.truncate(Length);
        shown += QChar(0x2026);
    }
    return shown;
}

void TLabel::SetWidth(int width)
{
    resize(width, height());
}

void TLabel::SetHeight(int height)
{
    resize(width(), height);
}

void TLabel::Measure()
{
    // A word wider than the box is not broken; the box then grows to that word.
    m_layout = NewLayout();
    resize(m_layout->Width, m_layout->Height);
    // Narrowed to its widest line, the box breaks the lines where they already break.
    if (m_layout->Width <= m_layout->LineWidth)
        m_layout->LineWidth = width();
}

const TLabel::TLayout& TLabel::Layout()
{
    if (m_layout == nullptr || (m_wordWrap == TWordWrap::On && m_layout->LineWidth != width())
        || (m_layout->LinesLeftOut && m_layout->ShownHeight < ShownHeight(*this)))
        m_layout = NewLayout();
    return *m_layout;
}

std::unique_ptr<TLabel::TLayout> TLabel::NewLayout() const
{
    return std::make_unique<TLayout>(
        ResolveMarks(m_displayText.left(MaxMeasuredCharacters)), font(), m_wordWrap, width(), ShownHeight(*this));
}

void TLabel::changeEvent(QEvent* event)
{
    // A new font measures the caption anew, as a new caption does.
    if (event->type() == QEvent::FontChange)
        Measure();
    QWidget::changeEvent(event);
}

void TLabel::paintEvent(QPaintEvent* event)
{
    // Drawn from the top-left at the box's own width; the box clips what runs past it, and
    // only the lines that cross the area being painted are drawn.
    const TLayout& layout = Layout();
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::WindowText));
    layout.Text.draw(&painter, QPointF(0, 0), {}, QRectF(event->rect()));
}

} // namespace toolkit
