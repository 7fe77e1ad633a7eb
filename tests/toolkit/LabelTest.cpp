#include <cstdint>
#include <string>

#include <QFontMetrics>
#include <QImage>
#include <QTest>

#include "tests/toolkit/QtTestSupport.h"
#include "toolkit/Label.h"

namespace {

using toolkit::TLabel;

QFont SerifFont()
{
    QFont font;
    font.setFamilies({QStringLiteral("Times New Roman"), QStringLiteral("Liberation Serif")});
    font.setPixelSize(17);
    return font;
}

QImage Render(QWidget& widget)
{
    QImage image(widget.size(), QImage::Format_RGB32);
    image.fill(Qt::white);
    widget.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

// The rows, from the top, that hold a dark pixel between two columns.
QList<int> InkRows(const QImage& image, int fromColumn, int toColumn)
{
    QList<int> rows;
    for (int y = 0; y < image.height(); ++y)
        for (int x = fromColumn; x < toColumn && x < image.width(); ++x)
            if (qGray(image.pixel(x, y)) < 128) {
                rows << y;
                break;
            }
    return rows;
}

} // namespace

class TLabelTest : public QObject {
    Q_OBJECT

private slots:
    void EmptyCaptionIsOneSpaceHigh()
    {
        QWidget parent;
        TLabel label(&parent, TLabel::TCharset::Cyrillic, TLabel::TWordWrap::On);
        label.setFont(SerifFont());
        const QFontMetrics metrics(SerifFont());
        QCOMPARE(label.size(), QSize(metrics.horizontalAdvance(QLatin1Char(' ')), metrics.height()));
        QCOMPARE(label.height(), 19);
    }

    void SizingFollowsTheTwoRules()
    {
        QWidget parent;
        TLabel label(&parent, TLabel::TCharset::Cyrillic, TLabel::TWordWrap::On);
        label.setFont(SerifFont());
        label.move(16, 22);
        const int lineHeight = QFontMetrics(SerifFont()).height();

        // A new caption is laid out at the current width: six lines, six lines high.
        label.SetHeight(90);
        label.SetWidth(400);
        label.SetCaption("one\r\ntwo\r\nthree\r\nfour\r\nfive\r\nsix");
        QCOMPARE(label.height(), 6 * lineHeight);
        QVERIFY(label.width() < 400);
        QCOMPARE(label.pos(), QPoint(16, 22));

        // Height, then width: exactly that size, nothing measured.
        label.SetHeight(90);
        label.SetWidth(400);
        QCOMPARE(label.size(), QSize(400, 90));

        // The same caption again changes nothing.
        label.SetCaption("one\r\ntwo\r\nthree\r\nfour\r\nfive\r\nsix");
        QCOMPARE(label.size(), QSize(400, 90));

        // A long text breaks between words at 400 pixels; the box is its widest line.
        std::string text;
        for (int i = 0; i < 12; ++i)
            text += "\xF1\xEB\xEE\xE2\xEE ";
        label.SetCaption(text);
        QVERIFY(label.width() <= 400);
        QVERIFY(label.height() >= 2 * lineHeight);

        // One word wider than the box is not broken: the box grows to it.
        label.SetWidth(50);
        label.SetCaption(
            "\xE4\xEB\xE8\xED\xED\xEE\xE5\xF1\xEB\xEE\xE2\xEE\xE1\xE5\xE7\xEF\xF0\xEE\xE1\xE5\xEB\xEE\xE2");
        QVERIFY(label.width() > 50);
        QCOMPARE(label.height(), lineHeight);
    }

    void FourLinesAndACutFifthShowInTheFixedBox()
    {
        QWidget parent;
        parent.resize(500, 200);
        TLabel label(&parent, TLabel::TCharset::Cyrillic, TLabel::TWordWrap::On);
        label.setFont(SerifFont());
        label.SetHeight(90);
        label.SetWidth(400);
        label.SetCaption("I\nI\nI\nI\nI\nI");
        label.SetHeight(90);
        label.SetWidth(400);
        const QList<int> rows = InkRows(Render(parent), 0, 400);
        QVERIFY(!rows.isEmpty());
        QVERIFY(rows.last() < 90);
        // The fifth line starts at 76 and is cut at 90; a sixth would start at 95.
        QVERIFY(rows.last() >= 4 * 19);
    }

    void DrawingBreaksTheLinesAtTheBoxWidthOfTheMoment()
    {
        // The laid-out text is kept between paints; a width or font that breaks the lines
        // differently must not draw the old lines.
        QWidget parent;
        parent.resize(500, 200);
        TLabel label(&parent, TLabel::TCharset::Cyrillic, TLabel::TWordWrap::On);
        label.setFont(SerifFont());
        label.SetWidth(400);
        label.SetCaption("IIII IIII");
        const int lineHeight = QFontMetrics(SerifFont()).height();
        const auto lines = [&parent, lineHeight] {
            const QList<int> rows = InkRows(Render(parent), 0, 500);
            return rows.isEmpty() ? 0 : rows.last() / lineHeight + 1;
        };
        QCOMPARE(lines(), 1);
        label.SetHeight(90);
        label.SetWidth(QFontMetrics(SerifFont()).horizontalAdvance(QStringLiteral("IIII")) + 2);
        QCOMPARE(lines(), 2);
        label.SetWidth(400);
        QCOMPARE(lines(), 1);
        QFont wide = SerifFont();
        wide.setPixelSize(60);
        label.setFont(wide);
        label.SetHeight(200);
        label.SetWidth(QFontMetrics(wide).horizontalAdvance(QStringLiteral("IIII IIII")) - 4);
        QCOMPARE(InkRows(Render(parent), 0, 500).last() / QFontMetrics(wide).height() + 1, 2);
    }

    void HugeCaptionsShowAsTheirBeginning_data()
    {
        QTest::addColumn<QByteArray>("piece");
        QTest::addColumn<bool>("wordWrap");
        QTest::newRow("words") << QByteArray("\xF1\xEB\xEE\xE2\xEE ") << true;
        QTest::newRow("one word") << QByteArray("W") << true;
        QTest::newRow("line breaks") << QByteArray("\r\n") << true;
        QTest::newRow("access marks") << QByteArray("&a") << true;
        QTest::newRow("id of digits") << QByteArray("7") << false;
        QTest::newRow("id of lines") << QByteArray("7\r\n") << false;
    }

    void HugeCaptionsShowAsTheirBeginning()
    {
        // A 4 MiB caption in a frame of the question's size: what shows is what its first
        // few thousand bytes show, and the box is at least as tall or as wide as the frame.
        QFETCH(QByteArray, piece);
        QFETCH(bool, wordWrap);
        std::string huge;
        while (huge.size() < (4u << 20))
            huge.append(piece.constData(), static_cast<std::size_t>(piece.size()));
        const std::string beginning = huge.substr(0, 4000);

        QWidget frame;
        frame.resize(473, 113);
        const auto shown = [&frame, wordWrap](const std::string& caption, QSize* box) {
            TLabel label(&frame, TLabel::TCharset::Cyrillic, wordWrap ? TLabel::TWordWrap::On : TLabel::TWordWrap::Off);
            label.setFont(SerifFont());
            label.move(16, 22);
            label.SetHeight(90);
            label.SetWidth(400);
            label.SetCaption(caption);
            *box = label.size();
            const QImage rightAfter = Render(frame);
            label.SetHeight(90);
            label.SetWidth(400);
            return std::make_pair(rightAfter, Render(frame));
        };
        QSize hugeBox;
        QSize beginningBox;
        const auto hugeShown = shown(huge, &hugeBox);
        const auto beginningShown = shown(beginning, &beginningBox);
        QVERIFY(hugeShown.first == beginningShown.first);
        QVERIFY(hugeShown.second == beginningShown.second);
        QVERIFY(hugeBox.height() > 113 - 22 || hugeBox.width() > 473 - 16);
        QVERIFY(hugeBox.height() >= beginningBox.height());
        QVERIFY(hugeBox.width() >= beginningBox.width());
    }

    void LinesBelowTheFrameStillMeasure()
    {
        // Six lines in the question's frame: five can show, the box is six lines high.
        QWidget frame;
        frame.resize(473, 113);
        TLabel label(&frame, TLabel::TCharset::Cyrillic, TLabel::TWordWrap::On);
        label.setFont(SerifFont());
        label.move(16, 22);
        label.SetWidth(400);
        label.SetCaption("one\r\ntwo\r\nthree\r\nfour\r\nfive\r\nsix");
        QCOMPARE(label.height(), 6 * QFontMetrics(SerifFont()).height());
        QVERIFY(InkRows(Render(frame), 16, 400).last() < 113);
        // The frame grows: the sixth line, which it now shows, is drawn.
        frame.resize(473, 400);
        QVERIFY(InkRows(Render(frame), 16, 400).last() > 22 + 5 * 19);
    }

    void SoftHyphensShowWhereTheWholeLayoutPutsThem()
    {
        // Words of syllables joined by soft hyphens (0xAD), a line break at any of them: the
        // question's frame shows the same pixels as a frame that shows the whole caption,
        // also where the last line that shows ends in a hyphen.
        const char* const syllables[] = {"\xEA\xE0", "\xF0\xEE", "\xEC\xE5", "\xE4\xE8", "\xED\xF3", "\xF1\xF2\xE2"};
        std::uint32_t random = 1;
        const auto next = [&random](std::uint32_t below) {
            random = random * 1103515245u + 12345u;
            return (random >> 16) % below;
        };
        int differing = 0;
        for (int text = 0; text < 100; ++text) {
            std::string caption;
            while (caption.size() < 600) {
                const std::uint32_t count = 2 + next(4);
                for (std::uint32_t syllable = 0; syllable < count; ++syllable) {
                    if (syllable > 0)
                        caption += '\xAD';
                    caption += syllables[next(6)];
                }
                caption += ' ';
            }
            const auto shown = [&caption](int frameHeight) {
                QWidget frame;
                frame.resize(473, frameHeight);
                TLabel label(&frame, TLabel::TCharset::Cyrillic, TLabel::TWordWrap::On);
                label.setFont(SerifFont());
                label.move(16, 22);
                label.SetHeight(90);
                label.SetWidth(400);
                label.SetCaption(caption);
                return Render(frame).copy(0, 0, 473, 113);
            };
            if (shown(113) != shown(2000))
                ++differing;
        }
        QCOMPARE(differing, 0);
    }

    void ZeroByteEndsTheCaption()
    {
        QWidget parent;
        TLabel label(&parent, TLabel::TCharset::Western, TLabel::TWordWrap::Off);
        label.SetCaption(std::string("47\0"
                                     "11",
            5));
        QCOMPARE(label.Caption(), std::string("47"));
        QCOMPARE(label.DisplayText(), QStringLiteral("47"));
    }

    void AccessLetters()
    {
        QWidget parent;
        parent.resize(200, 40);
        TLabel underlined(&parent, TLabel::TCharset::Cyrillic, TLabel::TWordWrap::On);
        underlined.setFont(SerifFont());
        underlined.SetWidth(200);
        underlined.SetCaption("A&B");
        const QFontMetrics metrics(SerifFont());
        QCOMPARE(underlined.width(), metrics.horizontalAdvance(QStringLiteral("AB")));

        TLabel plain(&parent, TLabel::TCharset::Cyrillic, TLabel::TWordWrap::On);
        plain.setFont(SerifFont());
        plain.SetWidth(200);
        plain.SetCaption("AB");

        // "A&B" draws "AB" with a line under the B only.
        const QImage withMark = Render(underlined);
        const QImage without = Render(plain);
        const int bStarts = metrics.horizontalAdvance(QLatin1Char('A'));
        const int baseline = metrics.ascent();
        const QList<int> underA = InkRows(withMark, 1, bStarts - 1);
        const QList<int> underB = InkRows(withMark, bStarts + 1, withMark.width() - 1);
        QVERIFY(!underB.isEmpty());
        QVERIFY(underB.last() > baseline);
        QVERIFY(underA.isEmpty() || underA.last() <= baseline + 1);
        QVERIFY(InkRows(without, bStarts + 1, without.width() - 1).last() <= baseline + 1);

        // "A&&B" draws "A&B".
        TLabel ampersand(&parent, TLabel::TCharset::Cyrillic, TLabel::TWordWrap::On);
        ampersand.setFont(SerifFont());
        ampersand.SetWidth(200);
        ampersand.SetCaption("A&&B");
        QCOMPARE(ampersand.width(), metrics.horizontalAdvance(QStringLiteral("A&B")));
    }

    void CaptionsShowInTheirCodePage()
    {
        QWidget parent;
        TLabel cyrillic(&parent, TLabel::TCharset::Cyrillic, TLabel::TWordWrap::On);
        cyrillic.SetCaption("\xC2\xEE\xEF\xF0\xEE\xF1 <b>&amp;</b>");
        QCOMPARE(cyrillic.DisplayText(), QStringLiteral("Вопрос <b>&amp;</b>"));
        TLabel western(&parent, TLabel::TCharset::Western, TLabel::TWordWrap::Off);
        western.SetCaption("4711\xE9");
        QCOMPARE(western.DisplayText(), QStringLiteral("4711é"));
    }
};

static qtsupport::TRegisterTest<TLabelTest> s_register;

#include "LabelTest.moc"
