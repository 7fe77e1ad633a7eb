/*
 * Tests the main window through its widgets, its question-display interface and its polling
 * against local servers. Each slot builds a fresh shown window through TFormFixture, acts on it
 * with simulated keys, clicks and menu triggers, and reads back captions, geometry, timer state
 * and the global watch::PageUrl. Network slots route the site's and the avatar host's names to two
 * TLoopbackServer instances before any tick, then drive ticks either through Timer1 at a 100 ms
 * interval or by calling Timer1Timer directly. Message boxes are captured by a TDialogRecorder
 * created before the action, and opened links by a TBrowser registered as the http handler.
 */
#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <string>

#include <QAction>
#include <QDesktopServices>
#include <QGroupBox>
#include <QLineEdit>
#include <QMenuBar>
#include <QTest>
#include <QTextDocument>
#include <QToolTip>
#include <QScreen>
#include <QUrl>

#include "graphics/JPEGImage.h"
#include "net/Address.h"
#include "tests/support/Fixtures.h"
#include "tests/support/LoopbackServer.h"
#include "tests/toolkit/Browser.h"
#include "tests/toolkit/QtTestSupport.h"
#include "tests/ui/ShownForm.h"
#include "toolkit/Application.h"
#include "toolkit/BitBtn.h"
#include "toolkit/ComboBox.h"
#include "toolkit/Guarded.h"
#include "toolkit/Image.h"
#include "toolkit/Label.h"
#include "toolkit/ProgressBar.h"
#include "ui/Pictures.h"
#include "toolkit/Timer.h"
#include "ui/Unit1.h"
#include "watch/Site.h"

using namespace std::chrono_literals;
using testsupport::HostOf;

namespace {

// Appends the path to watch::SiteBase, so Site("/law/") is the base followed by "/law/"; the tests
// compare this with watch::PageUrl, with URLs handed to the browser and, through the path alone,
// with request lines.
std::string Site(std::string_view path)
{
    return std::string(watch::SiteBase) + std::string(path);
}

// A listing page in the site's code page with one newest question.
std::string ListingPage(std::string_view identifier, std::string_view text, std::string_view authorKey)
{
    // The identifier goes after "qheader:" in the subject's id, the text between the index tags
    // and the author key into a "/mail/<key>/" link; the avatar request later asks for
    // "/mail/<key>/_avatarsmall.jpg". The text is inserted unescaped, so callers can pass markup
    // as the site would send it.
    return "<html><body><div class=\"item\"><a class=\"subj\" id=\"qheader:" + std::string(identifier)
        + "\">...</a><index>" + std::string(text) + "</index> <a href=\"/mail/" + std::string(authorKey)
        + "/\">author</a></div></body></html>";
}

// The script, after a pause before its first byte.
std::vector<testsupport::TAction> After(std::chrono::milliseconds delay, std::vector<testsupport::TAction> script)
{
    // The Sleep goes first so the server holds back the whole response, not just its end, for the
    // given delay.
    script.insert(script.begin(), testsupport::Sleep(delay));
    return script;
}

// A fresh window per test, shown and active, its two hosts sent to loopback servers.
struct TFormFixture : uitest::TShownForm {
    // Gives the form's HTTP client a connect step built from a map of the site's and the avatar
    // host's names to the two servers' ports, along with the form's IdAntiFreeze1; it must come
    // before the first tick so no request leaves for the real hosts.
    void ConnectTo(const testsupport::TLoopbackServer& site, const testsupport::TLoopbackServer& avatars)
    {
        form.IdHTTP1.SetConnectStep(testsupport::LoopbackConnectStep(
            {{HostOf(watch::SiteBase), site.Port()}, {HostOf(watch::AvatarBase), avatars.Port()}},
            &form.IdAntiFreeze1));
    }

    // Chooses a category and gives Start, with ticks 100 ms apart.
    void StartWatching(
        const testsupport::TLoopbackServer& site, const testsupport::TLoopbackServer& avatars, const QString& typed)
    {
        // The order matters: hosts are routed first, a category is chosen so PageUrl is set (Start
        // without one only shows a box), and the interval drops from 5000 ms to 100 ms so several
        // ticks fit in the tests' 20-second waits.
        ConnectTo(site, avatars);
        ChooseMain(typed);
        form.Timer1->SetInterval(std::chrono::milliseconds(100));
        QTest::mouseClick(form.BitBtn1, Qt::LeftButton);
    }
};

} // namespace

// Each slot owns its fixture, servers and recorders as locals, so every window, server and handler
// is gone when the slot returns; the shared watch::PageUrl is the one piece of state the slots
// touch beyond that.
class TFormTest : public QObject {
    Q_OBJECT

private slots:
    // The window as shown before any input: no entry chosen in either list, the sub-list hidden,
    // the timer off at its 5000 ms default, focus on the Answer button and no page watched yet.
    void StateRightAfterStart()
    {
        TFormFixture fixture;
        TForm1& form = fixture.form;
        QCOMPARE(form.ComboBox1->ItemIndex(), -1);
        QCOMPARE(form.ComboBox1->currentText(), QStringLiteral("Выберите категорию"));
        QCOMPARE(form.ComboBox1->count(), 24);
        QCOMPARE(form.ComboBox1->itemText(9), QStringLiteral("Компьютеры, Интернет"));
        QCOMPARE(form.ComboBox2->ItemIndex(), -1);
        QCOMPARE(form.ComboBox2->count(), 7);
        QVERIFY(!form.ComboBox2->isVisible());
        QCOMPARE(form.Label1->Caption(), std::string());
        QCOMPARE(form.Label2->Caption(), std::string());
        QVERIFY(form.Image1->Picture.Graphic() == nullptr);
        QCOMPARE(form.ProgressBar1->Max(), 100);
        QCOMPARE(form.ProgressBar1->Position(), 0);
        QVERIFY(!form.Timer1->Enabled());
        QCOMPARE(form.Timer1->Interval(), 5000ms);
        QCOMPARE(QApplication::focusWidget(), form.BitBtn3);
        QVERIFY(watch::PageUrl.empty());
        QVERIFY(!form.IdHTTP1.Busy());
        QCOMPARE(form.IdHTTP1.Request.UserAgent, std::string("Mozilla/3.0 (compatible; Indy Library)"));
        QCOMPARE(form.IdHTTP1.Request.Accept, std::string("text/html, */*"));
        QCOMPARE(form.IdHTTP1.Request.ContentType, std::string("text/html"));
        QVERIFY(form.IdHTTP1.AllowCookies);
        QVERIFY(form.IdAntiFreeze1.Active);
    }

    // A fixed-size window: minimum equal to maximum and no maximize hint, while minimizing stays
    // possible.
    void WindowCaptionFrameAndMenu()
    {
        TFormFixture fixture;
        TForm1& form = fixture.form;
        QCOMPARE(form.windowTitle(),
            QStringLiteral("Парсер вопросов ")
                + QString::fromStdString(std::string(net::WithoutScheme(watch::SiteBase))));
        // The client area is exactly 586 by 195 and starts at the menu bar's bottom edge, so the
        // bar's height lies outside it.
        QCOMPARE(form.centralWidget()->size(), QSize(586, 195));
        QCOMPARE(form.centralWidget()->y(), form.menuBar()->height());
        QCOMPARE(form.minimumSize(), form.maximumSize());
        QVERIFY(!(form.windowFlags() & Qt::WindowMaximizeButtonHint));
        QVERIFY(form.windowFlags() & Qt::WindowMinimizeButtonHint);
        QCOMPARE(form.centralWidget()->palette().color(QPalette::Window), QColor(Qt::white));

        // Exactly two top-level actions, Exit first, each a plain command without a submenu or
        // shortcut.
        const QList<QAction*> items = form.MainMenu1->actions();
        QCOMPARE(items.size(), 2);
        QCOMPARE(items[0], form.N2);
        QCOMPARE(items[1], form.N1);
        QCOMPARE(form.N2->text(), QStringLiteral("Выход"));
        QCOMPARE(form.N1->text(), QStringLiteral("О программе..."));
        QVERIFY(form.N1->menu() == nullptr && form.N2->menu() == nullptr);
        QVERIFY(form.N1->shortcut().isEmpty() && form.N2->shortcut().isEmpty());
        // Pixel sizes rather than point sizes, so the check holds whatever the screen's density.
        QCOMPARE(form.Label1->font().pixelSize(), 17);
        QCOMPARE(form.Label2->font().pixelSize(), 12);
    }

    // Every control's parent and exact rectangle in its parent's coordinates, checked row by row
    // against a table.
    void ControlGeometry()
    {
        TFormFixture fixture;
        TForm1& form = fixture.form;
        QWidget* client = form.centralWidget();
        struct TRow {
            const char* Name;
            QWidget* Control;
            QWidget* Parent;
            QRect Geometry;
        };
        const TRow rows[] = {
            {"GroupBox1", form.GroupBox1, client, {8, 59, 105, 113}},
            {"Image1", form.Image1, form.GroupBox1, {8, 16, 90, 90}},
            {"GroupBox2", form.GroupBox2, client, {112, 59, 473, 113}},
            {"Label1", form.Label1, form.GroupBox2, {16, 22, 4, 19}},
            {"BitBtn3", form.BitBtn3, form.GroupBox2, {360, 80, 99, 25}},
            {"GroupBox3", form.GroupBox3, client, {8, 8, 577, 44}},
            // An empty caption measures as one space: 3 pixels in Liberation Sans.
            {"Label2", form.Label2, form.GroupBox3, {341, 20, 3, 14}},
            {"Label3", form.Label3, form.GroupBox3, {325, 20, 14, 14}},
            {"ComboBox1", form.ComboBox1, form.GroupBox3, {8, 16, 161, 22}},
            {"ComboBox2", form.ComboBox2, form.GroupBox3, {176, 16, 145, 22}},
            {"BitBtn1", form.BitBtn1, form.GroupBox3, {407, 14, 82, 26}},
            {"BitBtn2", form.BitBtn2, form.GroupBox3, {496, 14, 75, 25}},
            {"ProgressBar1", form.ProgressBar1, client, {8, 176, 577, 16}},
        };
        // Parent is checked before geometry, since a rectangle only means something relative to
        // the expected parent; a failing geometry check names the control and its actual x, y,
        // width and height.
        for (const TRow& row : rows) {
            QVERIFY2(row.Control->parentWidget() == row.Parent, row.Name);
            QVERIFY2(row.Control->geometry() == row.Geometry,
                qPrintable(QStringLiteral("%1 %2,%3 %4x%5")
                               .arg(row.Name)
                               .arg(row.Control->x())
                               .arg(row.Control->y())
                               .arg(row.Control->width())
                               .arg(row.Control->height())));
        }
        QCOMPARE(form.GroupBox1->title(), QStringLiteral("Аватар"));
        QCOMPARE(form.GroupBox2->title(), QStringLiteral("Вопрос"));
        QCOMPARE(form.GroupBox3->title(), QStringLiteral("Категории"));
        QCOMPARE(form.Label3->DisplayText(), QStringLiteral("№"));
        QCOMPARE(form.BitBtn1->text(), QStringLiteral("Начать"));
        QCOMPARE(form.BitBtn2->text(), QStringLiteral("Стоп"));
        QCOMPARE(form.BitBtn3->text(), QStringLiteral("Ответить"));
    }

    // Button pictures carry a rendering per screen density, each with its corner colour made
    // transparent, and the window icon carries six sizes.
    void ButtonPicturesAreSeeThroughByTheirCornerColour()
    {
        TFormFixture fixture;
        TForm1& form = fixture.form;
        // Counts the pixels whose alpha is exactly 0 by scanning the whole image, so partly
        // transparent pixels are not counted.
        const auto transparentPixels = [](const QImage& glyph) {
            int count = 0;
            for (int y = 0; y < glyph.height(); ++y)
                for (int x = 0; x < glyph.width(); ++x)
                    count += qAlpha(glyph.pixel(x, y)) == 0;
            return count;
        };
        // Each density has a rendering of its own, see-through by its own corner colour.
        // Start: the corner pixel alone. Stop and Answer: the white around the sign; the
        // tinted white of "STOP" and of the "i" stays.
        struct TDensity {
            qreal Ratio;
            int Size;
            QPoint Word; // the top-left pixel of "STOP"
            QPoint Dot; // a pixel of the dot of the "i"
        };
        // Three densities, 1, 1.5 and 2, whose sizes 16, 24 and 32 are 16 times the ratio; Word
        // and Dot are scaled by hand for each size.
        for (const TDensity& density :
            {TDensity{1, 16, {1, 5}, {7, 2}}, TDensity{1.5, 24, {2, 8}, {11, 4}}, TDensity{2, 32, {2, 10}, {14, 4}}}) {
            const QImage start = form.BitBtn1->GlyphFor(density.Ratio).toImage();
            const QImage stop = form.BitBtn2->GlyphFor(density.Ratio).toImage();
            const QImage answer = form.BitBtn3->GlyphFor(density.Ratio).toImage();
            const QByteArray ratio = QByteArray::number(density.Ratio);
            QVERIFY2(start.size() == QSize(density.Size, density.Size), ratio);
            QVERIFY2(start.devicePixelRatio() == density.Ratio, ratio);
            // The Start picture has a single transparent pixel, the bottom-left one, at (0, 15)
            // for size 16 and (0, 31) for size 32.
            QVERIFY2(transparentPixels(start) == 1, ratio);
            QVERIFY2(qAlpha(start.pixel(0, density.Size - 1)) == 0, ratio);
            // Stop and Answer lose more than four pixels, yet the sampled pixels of their signs
            // stay fully opaque.
            QVERIFY2(transparentPixels(stop) > 4, ratio);
            QVERIFY2(qAlpha(stop.pixel(density.Word)) == 255, ratio);
            QVERIFY2(transparentPixels(answer) > 4, ratio);
            QVERIFY2(qAlpha(answer.pixel(density.Dot)) == 255, ratio);
        }
        // Between the densities drawn for, the next larger rendering; past them, the largest.
        QCOMPARE(form.BitBtn1->GlyphFor(1.25).width(), 24);
        QCOMPARE(form.BitBtn1->GlyphFor(3).width(), 32);
        // Without a ratio the base 16-pixel picture is returned.
        QCOMPARE(form.BitBtn1->Glyph().size(), QSize(16, 16));

        // The window icon at 16, 24 and 32, the application icon at 48, 72 and 96.
        QList<int> iconSizes;
        // Widths are collected and sorted so the comparison does not depend on the order the icon
        // lists its sizes.
        for (const QSize& size : form.windowIcon().availableSizes())
            iconSizes.append(size.width());
        std::sort(iconSizes.begin(), iconSizes.end());
        QCOMPARE(iconSizes, QList<int>({16, 24, 32, 48, 72, 96}));
    }

    // Needs no window: each embedded picture is compared with the PNG of the same name under the
    // source tree's resources folder.
    void CompiledInPicturesAreTheirFiles()
    {
        // Each picture compiled in is its PNG file's pixels, named after the file.
        QCOMPARE(EmbeddedPictures().size(), std::size_t{15});
        for (const TEmbeddedPicture& picture : EmbeddedPictures()) {
            const QString path = QStringLiteral(QWATCH_SOURCE_DIR "/resources/%1.png").arg(QLatin1String(picture.Name));
            // The file is converted to 32-bit ARGB before the comparison, so both sides are
            // compared in that pixel format.
            const QImage file = QImage(path).convertToFormat(QImage::Format_ARGB32);
            QVERIFY2(!file.isNull(), qPrintable(path));
            QVERIFY2(EmbeddedPicture(picture.Name) == file, picture.Name);
        }
        // A name with no compiled-in picture gives a null image.
        QVERIFY(EmbeddedPicture("answer-48").isNull());
    }

    void TabOrder()
    {
        TFormFixture fixture;
        TForm1& form = fixture.form;
        // Presses Tab on whatever has focus and returns the widget that has it afterwards.
        const auto tab = [&form]() {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            return QApplication::focusWidget();
        };
        // With the sub-list hidden, focus cycles Answer, main list, Start, Stop and back to
        // Answer.
        QCOMPARE(QApplication::focusWidget(), form.BitBtn3);
        QCOMPARE(tab(), form.ComboBox1);
        QCOMPARE(tab(), form.BitBtn1);
        QCOMPARE(tab(), form.BitBtn2);
        QCOMPARE(tab(), form.BitBtn3);

        // With the sub-list shown, it comes after the main list.
        fixture.ChooseMain(QStringLiteral("Ком"));
        QVERIFY(form.ComboBox2->isVisible());
        // Focus is put back on Answer so the walk starts from the same place as above.
        form.BitBtn3->setFocus();
        QCOMPARE(tab(), form.ComboBox1);
        QCOMPARE(tab(), form.ComboBox2);
        QCOMPARE(tab(), form.BitBtn1);

        // Shift+Tab goes the other way round.
        const auto backTab = [] {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
            return QApplication::focusWidget();
        };
        // Backwards from Start: sub-list, main list, then past the wrap to Answer and Stop.
        QCOMPARE(backTab(), form.ComboBox2);
        QCOMPARE(backTab(), form.ComboBox1);
        QCOMPARE(backTab(), form.BitBtn3);
        QCOMPARE(backTab(), form.BitBtn2);
    }

    void QuestionBoxSizing()
    {
        TFormFixture fixture;
        TForm1& form = fixture.form;
        // Reached through the form's watch::QuestionDisplay base, the interface the watching code
        // writes through.
        watch::QuestionDisplay& display = form;
        // SetTextAreaSize takes the height first: (90, 400) makes the label 400 wide and 90 tall.
        display.SetTextAreaSize(90, 400);
        // Six lines at 19 pixels each grow the label to 114 pixels, beyond the 90 set.
        display.WriteQuestionText("1\r\n2\r\n3\r\n4\r\n5\r\n6");
        QCOMPARE(form.Label1->height(), 6 * 19);
        // A second call after writing brings the label back to 400 by 90.
        display.SetTextAreaSize(90, 400);
        QCOMPARE(form.Label1->size(), QSize(400, 90));
        // 120 is above the bar's Max of 100 and reads back as 100; lowering Max to 9 then pulls
        // the position down to 9.
        display.WriteProgressPosition(120);
        QCOMPARE(display.ReadProgressPosition(), 100);
        display.SetProgressMaximum(9);
        QCOMPARE(display.ReadProgressPosition(), 9);
    }

    void HoveringTheQuestionShowsItsWholeText()
    {
        TFormFixture fixture;
        TForm1& form = fixture.form;
        watch::QuestionDisplay& display = form;
        // The tip that shows while the mouse rests over the question, as plain text; empty
        // when none shows.
        const auto hover = [&] {
            QToolTip::hideText();
            if (!QTest::qWaitFor([] { return !QToolTip::isVisible(); }, 3000))
                return QStringLiteral("(the last tip stays)");
            QTest::mouseMove(&form, QPoint(0, 0));
            QTest::mouseMove(form.GroupBox2, QPoint(120, 40));
            if (!QTest::qWaitFor([] { return QToolTip::isVisible(); }, 3000))
                return QString();
            QTextDocument document;
            document.setHtml(QToolTip::text());
            return document.toPlainText();
        };

        // Markup as the site sends it, then far more words than the box shows: the tip holds
        // the text a reader sees, the tags' letters shown as they stand, cut at 2000.
        std::string text = "<b>\xC2\xEE\xEF\xF0\xEE\xF1</b> &lt;tag&gt; &amp;";
        // 500 repetitions of a space and a five-byte word make the text far longer than the 2000
        // characters the tip keeps.
        for (int word = 0; word < 500; ++word)
            text += " \xF1\xEB\xEE\xE2\xEE";
        display.SetTextAreaSize(90, 400);
        display.WriteQuestionText(text);
        // The area is set again after writing, so the label keeps 400 by 90 while the tip alone
        // carries the whole text.
        display.SetTextAreaSize(90, 400);
        const QString tip = hover();
        QVERIFY(tip.startsWith(QStringLiteral("Вопрос <tag> & слово слово")));
        // 2001 is the 2000 characters kept plus the ellipsis; the cut can fall inside a word,
        // hence the two accepted endings.
        QCOMPARE(tip.size(), 2001);
        QVERIFY(tip.endsWith(QStringLiteral("слово…")) || tip.endsWith(QStringLiteral("сло…")));
        QCOMPARE(form.Label1->size(), QSize(400, 90));
        // Laid out in lines that fit the screen, not as one line off it.
        QWidget* tipWindow = nullptr;
        // The tip's window is found among the top-level widgets by the object name Qt gives its
        // tooltip label; the last visible one is taken.
        for (QWidget* window : QApplication::topLevelWidgets())
            if (window->objectName() == QStringLiteral("qtooltip_label") && window->isVisible())
                tipWindow = window;
        QVERIFY(tipWindow != nullptr);
        QVERIFY(tipWindow->width() <= tipWindow->screen()->availableGeometry().width());
        // More than ten lines of the tip's font show the text was wrapped rather than laid out as
        // one line.
        QVERIFY(tipWindow->height() > 10 * tipWindow->fontMetrics().height());

        display.WriteQuestionText("\xCA\xEE\xF0\xEE\xF2\xEA\xE8\xE9 &amp; \xFF\xF1\xED\xFB\xE9?");
        QCOMPARE(hover(), QStringLiteral("Короткий & ясный?"));
        // Empty question text shows no tip at all, so hover returns an empty string.
        display.WriteQuestionText("");
        QCOMPARE(hover(), QString());
    }

    void CategoryChoices()
    {
        TFormFixture fixture;
        TForm1& form = fixture.form;

        // Typing "к" selects entry 9, whose page is "/it/", and that entry shows the sub-list.
        fixture.ChooseMain(QStringLiteral("к"));
        QCOMPARE(form.ComboBox1->ItemIndex(), 9);
        QCOMPARE(watch::PageUrl, Site("/it/"));
        QVERIFY(form.ComboBox2->isVisible());

        // From no entry, two Down presses land on entry 1, whose page replaces the main entry's
        // page.
        QTest::keyClick(form.ComboBox2, Qt::Key_Down);
        QTest::keyClick(form.ComboBox2, Qt::Key_Down);
        QCOMPARE(form.ComboBox2->ItemIndex(), 1);
        QCOMPARE(watch::PageUrl, Site("/hardware/"));

        // Another main entry hides the sub-list, which keeps its entry.
        fixture.ChooseMain(QStringLiteral("Ю"));
        QCOMPARE(form.ComboBox1->ItemIndex(), 22);
        QCOMPARE(watch::PageUrl, Site("/law/"));
        QVERIFY(!form.ComboBox2->isVisible());
        QCOMPARE(form.ComboBox2->ItemIndex(), 1);

        // A character that completes nothing: no current entry, nothing else changes.
        qtsupport::TypeText(form.ComboBox1, QStringLiteral("q"));
        QCOMPARE(form.ComboBox1->ItemIndex(), -1);
        QCOMPARE(watch::PageUrl, Site("/law/"));
        QVERIFY(!form.ComboBox2->isVisible());

        // Back to the computers: the sub-list shows its entry again and is what is watched.
        fixture.ChooseMain(QStringLiteral("Компь"));
        QVERIFY(form.ComboBox2->isVisible());
        QCOMPARE(form.ComboBox2->ItemIndex(), 1);
        QCOMPARE(watch::PageUrl, Site("/hardware/"));
    }

    void StartWithoutACategory()
    {
        // The recorder is created before the window so the box that Start shows is captured.
        qtsupport::TDialogRecorder recorder;
        TFormFixture fixture;
        QTest::mouseClick(fixture.form.BitBtn1, Qt::LeftButton);
        QCOMPARE(recorder.Shown.size(), std::size_t(1));
        QCOMPARE(recorder.Shown.front().Text, QStringLiteral("Выберите категорию"));
        QCOMPARE(recorder.Shown.front().Title, toolkit::ApplicationTitle());
        QCOMPARE(recorder.Shown.front().Icon, QMessageBox::NoIcon);
        QCOMPARE(recorder.Shown.front().Buttons, QStringList{QStringLiteral("OK")});
        // With no category the timer is not enabled.
        QVERIFY(!fixture.form.Timer1->Enabled());
    }

    void StartStopAndStartAgain()
    {
        qtsupport::TDialogRecorder recorder;
        TFormFixture fixture;
        TForm1& form = fixture.form;
        fixture.ChooseMain(QStringLiteral("а"));
        QCOMPARE(watch::PageUrl, Site("/auto/"));

        QTest::mouseClick(form.BitBtn1, Qt::LeftButton);
        QVERIFY(form.Timer1->Enabled());
        // Start arms the timer with its 5000 ms interval; above 4900 ms means it was armed just
        // now.
        QVERIFY(form.Timer1->RemainingTime() > 4900ms);
        QTest::qWait(300);
        // Start while running keeps the count going.
        QTest::keyClick(form.BitBtn1, Qt::Key_Space);
        // 5000 minus the 300 ms waited is 4700; the 4750 bound leaves 50 ms of slack and fails if
        // the second Start had restarted the count at 5000.
        QVERIFY(form.Timer1->RemainingTime() <= 4750ms);

        QTest::mouseClick(form.BitBtn2, Qt::LeftButton);
        QVERIFY(!form.Timer1->Enabled());
        // A stopped timer reports -1 ms remaining; a second Stop leaves it stopped without any
        // box.
        QCOMPARE(form.Timer1->RemainingTime(), -1ms);
        QTest::mouseClick(form.BitBtn2, Qt::LeftButton);
        QVERIFY(!form.Timer1->Enabled());

        // A fresh count of 5000 ms after the next Start.
        QTest::mouseClick(form.BitBtn1, Qt::LeftButton);
        QVERIFY(form.Timer1->RemainingTime() > 4900ms);
        QTest::mouseClick(form.BitBtn2, Qt::LeftButton);
        QVERIFY(recorder.Shown.empty());
    }

    void AnswerOpensTheReplyPage()
    {
        qtsupport::TBrowser browser;
        // Opening an http URL now calls the browser's Open, which records it instead of starting a
        // real browser; the handler is removed at the end.
        QDesktopServices::setUrlHandler(QStringLiteral("http"), &browser, "Open");
        TFormFixture fixture;
        TForm1& form = fixture.form;

        // With no question on display, two slashes meet.
        QTest::keyClick(form.BitBtn3, Qt::Key_Return);
        // The open is awaited for up to 20 seconds rather than checked at once after the key
        // press.
        QTRY_COMPARE_WITH_TIMEOUT(browser.Opened.size(), 1, 20000);
        form.WriteIdentifier("4711");
        QTest::mouseClick(form.BitBtn3, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(browser.Opened.size(), 2, 20000);
        // With no identifier written, the reply URL has an empty segment between "/question/" and
        // "/?begin_reply=1#reply".
        QCOMPARE(browser.Opened[0].toEncoded().toStdString(), Site("/question//?begin_reply=1#reply"));
        QCOMPARE(browser.Opened[1].toEncoded().toStdString(), Site("/question/4711/?begin_reply=1#reply"));
        QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
    }

    void About()
    {
        qtsupport::TDialogRecorder recorder;
        TFormFixture fixture;
        // Triggering the About action shows a single box of three lines with no icon and only OK.
        fixture.form.N1->trigger();
        QCOMPARE(recorder.Shown.size(), std::size_t(1));
        const qtsupport::TShownBox& box = recorder.Shown.front();
        QCOMPARE(box.Text.split(QLatin1Char('\n')).size(), 3);
        QVERIFY(box.Text.endsWith(QStringLiteral("2026")));
        QCOMPARE(box.Title, toolkit::ApplicationTitle());
        QCOMPARE(box.Icon, QMessageBox::NoIcon);
        QCOMPARE(box.Buttons, QStringList{QStringLiteral("OK")});
    }

    void TickShowsANewQuestionWithItsAvatar()
    {
        qtsupport::TDialogRecorder recorder;
        // A solid red 45 by 45 picture encoded as JPEG is served as the avatar.
        QImage red(45, 45, QImage::Format_RGB32);
        red.fill(Qt::red);
        const std::string avatar = qtsupport::JpegBytes(red);
        // "Вопрос & ответ" in the site's code page.
        const std::string text = "\xC2\xEE\xEF\xF0\xEE\xF1 & \xEE\xF2\xE2\xE5\xF2";
        testsupport::TLoopbackServer site([&text](const testsupport::TRequest&) {
            return testsupport::Respond(200, ListingPage("12345", text, "ivan"));
        });
        testsupport::TLoopbackServer avatars(
            [&avatar](const testsupport::TRequest&) { return testsupport::Respond(200, avatar); });
        TFormFixture fixture;
        TForm1& form = fixture.form;
        // Typing "сп" chooses the sport category, so the site server receives "GET /sport/".
        fixture.StartWatching(site, avatars, QStringLiteral("сп"));
        QCOMPARE(watch::PageUrl, Site("/sport/"));

        QTRY_COMPARE_WITH_TIMEOUT(form.Label2->Caption(), std::string("12345"), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(form.Image1->Picture.Graphic() != nullptr, 20000);
        // The bar back at 0 marks the tick as finished; the picture is then checked for having
        // been decoded.
        QTRY_COMPARE_WITH_TIMEOUT(form.ProgressBar1->Position(), 0, 20000);
        QTRY_COMPARE_WITH_TIMEOUT(
            form.Image1->Picture.Graphic()->State(), graphics::TJPEGImage::TState::Decoded, 20000);
        // Further ticks find the same question and fetch no avatar.
        QTRY_VERIFY_WITH_TIMEOUT(site.Requests().size() >= 3, 20000);
        // Stopping before the checks keeps further ticks from changing what is read.
        QTest::mouseClick(form.BitBtn2, Qt::LeftButton);

        // The caption holds the bytes as received in the site's code page, while the displayed
        // text is converted and shows "&" as it stands.
        QCOMPARE(form.Label1->Caption(), text);
        QCOMPARE(form.Label1->DisplayText(), QStringLiteral("Вопрос & ответ"));
        // Max of 9 is the nine steps a new question takes.
        QCOMPARE(form.ProgressBar1->Max(), 9);
        QCOMPARE(avatars.Requests().size(), std::size_t(1));
        QVERIFY(site.Requests().front().Bytes.starts_with("GET /sport/ HTTP/1.1\r\n"));
        QVERIFY(avatars.Requests().front().Bytes.starts_with("GET /mail/ivan/_avatarsmall.jpg HTTP/1.1\r\n"));
        const QImage shot = form.Image1->grab().toImage();
        // Thresholds rather than an exact red allow for JPEG shifting the colour.
        QVERIFY(qRed(shot.pixel(20, 20)) > 200 && qGreen(shot.pixel(20, 20)) < 60);
        // (60, 60) lies outside the 45-pixel avatar but inside the 90-pixel image, and stays
        // white.
        QCOMPARE(shot.pixel(60, 60), qRgb(255, 255, 255));
        QVERIFY(recorder.Shown.empty());
    }

    // A new question's nine steps paint the bar once per pass of the event loop: while the
    // avatar request waits, showing the page's step, and once the tick is done, at 0.
    void NewQuestionPaintsTheBarOncePerPassOfTheLoop()
    {
        qtsupport::TDialogRecorder recorder;
        // Atomic because the server's handler reads the identifier while the test changes it.
        std::atomic<int> question{600};
        testsupport::TLoopbackServer site([&question](const testsupport::TRequest&) {
            return testsupport::Respond(200, ListingPage(std::to_string(question.load()), "text", "slow"));
        });
        testsupport::TLoopbackServer avatars([](const testsupport::TRequest&) {
            QImage green(8, 8, QImage::Format_RGB32);
            green.fill(Qt::green);
            // Each avatar response waits 800 ms, keeping the tick inside its wait long enough for
            // the event loop to paint.
            return After(800ms, testsupport::Respond(200, qtsupport::JpegBytes(green)));
        });
        TFormFixture fixture;
        TForm1& form = fixture.form;
        fixture.ConnectTo(site, avatars);
        fixture.ChooseMain(QStringLiteral("а"));
        // The tick is called directly; Label2 already shows 600 when the call returns, and the
        // recorder below starts after it.
        form.Timer1Timer();
        QCOMPARE(form.Label2->Caption(), std::string("600"));

        QList<int> painted;
        std::string identifierPainted;
        const qtsupport::TEventRecorder paints(form.ProgressBar1, QEvent::Paint, [&] {
            painted << form.ProgressBar1->Position();
            identifierPainted = form.Label2->Caption();
        });
        // Lets any paint left from the first tick through before the record is cleared.
        QTest::qWait(100);
        painted.clear();
        question = 601;
        form.Timer1Timer();
        // During the avatar wait the bar is painted once, at step 6, and Label2 already shows 601,
        // so the new question is on screen before its avatar arrives.
        QCOMPARE(painted, QList<int>({6}));
        QCOMPARE(identifierPainted, std::string("601"));
        // Once the tick is over, one more paint shows the bar at 0.
        QTRY_COMPARE_WITH_TIMEOUT(painted, QList<int>({6, 0}), 2000);
        // One avatar request per question: one for 600, one for 601.
        QCOMPARE(avatars.Requests().size(), std::size_t(2));
        QVERIFY(recorder.Shown.empty());
    }

    void FailingTickShowsOneBoxAndTheTimerGoesOn()
    {
        // A recorder given 1000 ms; the test waits first for its box to open, then for no box to
        // be open.
        qtsupport::TDialogRecorder recorder(1000ms);
        testsupport::TLoopbackServer site(
            [](const testsupport::TRequest&) { return testsupport::Respond(404, "<html>gone</html>"); });
        testsupport::TLoopbackServer avatars(
            [](const testsupport::TRequest&) { return testsupport::Respond(404, ""); });
        TFormFixture fixture;
        TForm1& form = fixture.form;
        fixture.StartWatching(site, avatars, QStringLiteral("ю"));

        std::size_t requestsWhileOpen = 0;
        // Either the box is caught open, or it has already closed and been recorded.
        QTRY_VERIFY_WITH_TIMEOUT(recorder.OpenBoxes == 1 || !recorder.Shown.empty(), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(recorder.OpenBoxes == 0, 20000);
        requestsWhileOpen = site.Requests().size();
        QCOMPARE(recorder.Shown.size(), std::size_t(1));
        // The failing status line becomes the box's text, shown with the critical icon.
        QCOMPARE(recorder.Shown.front().Text, QStringLiteral("HTTP/1.1 404 Not Found."));
        QCOMPARE(recorder.Shown.front().Icon, QMessageBox::Critical);
        // Ticks went on while the box was open; their failures were not shown.
        QVERIFY(requestsWhileOpen > 3);
        QVERIFY(form.Timer1->Enabled());
        // A failed page shows no identifier.
        QCOMPARE(form.Label2->Caption(), std::string());
        QTest::mouseClick(form.BitBtn2, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(recorder.OpenBoxes == 0, 20000);
    }

    void CommandsWhileARequestWaits()
    {
        // The avatar request waits 900 ms. Meanwhile the window already shows the new
        // question, and the user stops, changes the category and opens About, whose loop
        // runs inside the waiting tick while the ticks that fall due are skipped.
        qtsupport::TDialogRecorder recorder(300ms);
        testsupport::TLoopbackServer site(
            [](const testsupport::TRequest&) { return testsupport::Respond(200, ListingPage("501", "text", "slow")); });
        testsupport::TLoopbackServer avatars([](const testsupport::TRequest&) {
            QImage blue(8, 8, QImage::Format_RGB32);
            blue.fill(Qt::blue);
            return After(900ms, testsupport::Respond(200, qtsupport::JpegBytes(blue)));
        });
        TFormFixture fixture;
        TForm1& form = fixture.form;
        fixture.StartWatching(site, avatars, QStringLiteral("а"));

        // The tick waits inside the test's own wait, so the user acts from a timer that
        // the tick's wait dispatches.
        int positionWhileWaiting = -1;
        std::string pageWhileWaiting;
        // Fires every 20 ms from inside the tick's wait, but acts only once the tick is polling
        // and shows question 501, that is, while the avatar request waits.
        QTimer user;
        QObject::connect(&user, &QTimer::timeout, [&] {
            if (!form.Polling() || form.Label2->Caption() != "501")
                return;
            user.stop();
            // The bar's step during the wait, expected to be 6 as in the painting test.
            positionWhileWaiting = form.ProgressBar1->Position();
            QTest::mouseClick(form.BitBtn2, Qt::LeftButton);
            fixture.ChooseMain(QStringLiteral("ю"));
            pageWhileWaiting = watch::PageUrl;
            form.N1->trigger();
        });
        user.start(20);

        // The tick runs to its end and shows the avatar; no tick follows the Stop.
        QTRY_VERIFY_WITH_TIMEOUT(!user.isActive() && !form.Polling(), 20000);
        QCOMPARE(positionWhileWaiting, 6);
        QCOMPARE(pageWhileWaiting, Site("/law/"));
        // The single box is About's: Stop and the category change during the wait show none.
        QCOMPARE(recorder.Shown.size(), std::size_t(1));
        QCOMPARE(form.Label2->Caption(), std::string("501"));
        QCOMPARE(form.ProgressBar1->Position(), 0);
        QVERIFY(form.Image1->Picture.Graphic() != nullptr);
        // The Stop given during the wait holds after the tick ends.
        QVERIFY(!form.Timer1->Enabled());
        const std::size_t pages = site.Requests().size();
        // 400 ms is four of the 100 ms intervals; any tick would have added a page request, so the
        // count staying at one shows none ran.
        QTest::qWait(400);
        QCOMPARE(site.Requests().size(), pages);
        QCOMPARE(pages, std::size_t(1));
        QVERIFY(site.Requests().front().Bytes.starts_with("GET /auto/ HTTP/1.1\r\n"));

        // The next tick watches the category chosen meanwhile.
        form.Timer1Timer();
        QCOMPARE(site.Requests().size(), std::size_t(2));
        QVERIFY(site.Requests().back().Bytes.starts_with("GET /law/ HTTP/1.1\r\n"));
        QCOMPARE(recorder.Shown.size(), std::size_t(1));
    }

    // The same run ended once by the Exit menu item and once by closing the window.
    void ExitWhileARequestWaits_data()
    {
        QTest::addColumn<bool>("closeTheWindow");
        QTest::newRow("Выход") << false;
        QTest::newRow("closing the window") << true;
    }

    void ExitWhileARequestWaits()
    {
        QFETCH(bool, closeTheWindow);
        testsupport::TLoopbackServer site([](const testsupport::TRequest&) {
            // The page waits 800 ms, so the exit at 300 ms falls inside the request.
            return After(800ms, testsupport::Respond(200, ListingPage("777", "late", "")));
        });
        testsupport::TLoopbackServer avatars(
            [](const testsupport::TRequest&) { return testsupport::Respond(200, ""); });
        TFormFixture fixture;
        TForm1& form = fixture.form;
        fixture.ConnectTo(site, avatars);
        fixture.ChooseMain(QStringLiteral("а"));

        bool tickEnded = false;
        bool busyAtExit = false;
        qtsupport::TLoopWatchdog watchdog;
        QTimer::singleShot(0, watchdog.Context(), [&] {
            // As the timer's own handler runs it: the request given up is a failure that
            // nobody is shown.
            toolkit::Guard([&] { form.Timer1Timer(); });
            tickEnded = true;
        });
        QTimer::singleShot(300, watchdog.Context(), [&] {
            // Polling at 300 ms confirms the exit comes while the request waits.
            busyAtExit = form.Polling();
            if (closeTheWindow)
                form.close();
            else
                form.N2->trigger();
        });
        // The tick gives up its request at once, and the event loop ends with it.
        qtsupport::TDialogRecorder recorder;
        // The application's own loop runs the tick and the exit; an exit code of 0 shows it ended
        // through the exit rather than failing.
        QCOMPARE(QCoreApplication::exec(), 0);
        // The loop left events of the window system queued; the next window to show
        // is activated only once they are handled.
        QTest::qWait(50);
        QVERIFY(busyAtExit);
        QVERIFY(tickEnded);
        // The answer, 800 ms late, was not waited for.
        QCOMPARE(form.Label2->Caption(), std::string());
        // The site server sees its connection closed within 5 seconds, the request having been
        // given up rather than left open.
        QVERIFY(site.WaitForClosedConnections(1, 5000ms));
        QVERIFY(recorder.Shown.empty());
    }
};

// A static instance of TRegisterTest for this class, the same pattern the font test uses.
static qtsupport::TRegisterTest<TFormTest> s_register;

#include "FormTest.moc"
