#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include <QAbstractItemView>
#include <QImage>
#include <QLineEdit>
#include <QMenuBar>
#include <QStyleFactory>
#include <QToolButton>
#include <QSignalSpy>
#include <QTest>

#include "tests/toolkit/QtTestSupport.h"
#include "toolkit/BitBtn.h"
#include "toolkit/ComboBox.h"
#include "toolkit/GroupBox.h"
#include "toolkit/ProgressBar.h"
#include "toolkit/Style.h"
#include "toolkit/Timer.h"

using namespace std::chrono_literals;

namespace {

QStringList Entries()
{
    return {QStringLiteral("Авто, мото"), QStringLiteral("Бизнес, Финансы"), QStringLiteral("Компьютеры, Интернет"),
        QStringLiteral("Красота и Здоровье"), QStringLiteral("Юмор"), QStringLiteral("Юридическая консультация"),
        QStringLiteral("a1"), QStringLiteral("a2"), QStringLiteral("a3"), QStringLiteral("a4")};
}

struct TComboFixture {
    QWidget window;
    toolkit::TComboBox* combo = new toolkit::TComboBox(&window);
    int changes = 0;
    QList<int> indexAtChange;

    TComboFixture()
    {
        combo->addItems(Entries());
        combo->SetText(QStringLiteral("Выберите категорию"));
        combo->SetOnChange([this] {
            ++changes;
            indexAtChange << combo->ItemIndex();
        });
    }
};

} // namespace

class TControlsTest : public QObject {
    Q_OBJECT

private slots:
    void ProgressBarHoldsItsPositionInRange()
    {
        QWidget parent;
        toolkit::TProgressBar bar(&parent);
        QCOMPARE(bar.Max(), 100);
        QCOMPARE(bar.Position(), 0);
        bar.SetMax(9);
        bar.SetPosition(12);
        QCOMPARE(bar.Position(), 9);
        bar.SetPosition(bar.Position() + 1);
        QCOMPARE(bar.Position(), 9);
        bar.SetPosition(-3);
        QCOMPARE(bar.Position(), 0);
        bar.SetPosition(7);
        bar.SetMax(5);
        QCOMPARE(bar.Position(), 5);
    }

    // Steps in a row paint the bar once, at the next pass of the event loop, showing the
    // last of them; a position that does not change, or steps that come back to the position
    // shown, ask for no paint at all.
    void ProgressBarStepsPaintOncePerPassOfTheLoop()
    {
        QWidget window;
        window.resize(600, 40);
        toolkit::TProgressBar bar(&window);
        bar.setGeometry(8, 8, 577, 16);
        bar.SetMax(9);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QList<int> painted;
        qtsupport::TEventRecorder paints(&bar, QEvent::Paint, [&bar, &painted] { painted << bar.Position(); });
        QTest::qWait(50);
        painted.clear();

        for (int step = 1; step <= 9; ++step)
            bar.SetPosition(bar.Position() + 1);
        bar.SetPosition(12);
        QCOMPARE(painted, QList<int>());
        QTRY_COMPARE_WITH_TIMEOUT(painted, QList<int>({9}), 2000);
        bar.SetPosition(0);
        QTRY_COMPARE_WITH_TIMEOUT(painted, QList<int>({9, 0}), 2000);

        bar.SetPosition(0);
        bar.SetMax(9);
        QTest::qWait(100);
        QCOMPARE(painted, QList<int>({9, 0}));

        // Steps that end where the bar stands, as a tick's do, leave it as it is shown.
        for (int step = 1; step <= 9; ++step)
            bar.SetPosition(bar.Position() + 1);
        bar.SetPosition(0);
        QTest::qWait(100);
        QCOMPARE(painted, QList<int>({9, 0}));
        // Seen midway, the steps are shown, and so is their end.
        bar.SetPosition(4);
        QTRY_COMPARE_WITH_TIMEOUT(painted, QList<int>({9, 0, 4}), 2000);
        bar.SetPosition(0);
        QTRY_COMPARE_WITH_TIMEOUT(painted, QList<int>({9, 0, 4, 0}), 2000);
    }

    // A repaint of part of the box, as a control inside it asks for, gives there the pixels of
    // a whole paint: the frame and the caption are left out only where they do not show.
    void GroupBoxPaintsPartsAsTheWhole_data()
    {
        QTest::addColumn<QRect>("part");
        QTest::newRow("inside, clear of the frame") << QRect(20, 30, 60, 40);
        QTest::newRow("across the caption") << QRect(12, 2, 30, 6);
        QTest::newRow("the caption's row beyond it") << QRect(150, 0, 20, 5);
        QTest::newRow("across the left edge") << QRect(0, 40, 4, 10);
        QTest::newRow("the right edge's outer pixel") << QRect(199, 50, 1, 1);
        QTest::newRow("the bottom edge's inner pixel") << QRect(60, 118, 1, 1);
        QTest::newRow("just inside the etching") << QRect(3, 30, 1, 1);
        QTest::newRow("two pieces") << QRect(-1, -1, 0, 0);
    }
    void GroupBoxPaintsPartsAsTheWhole()
    {
        QFETCH(QRect, part);
        toolkit::TGroupBox box(nullptr, QStringLiteral("Вопрос"));
        box.resize(200, 120);
        const QRegion region = part.isValid() ? QRegion(part) : QRegion(30, 3, 10, 4) + QRegion(195, 60, 5, 5);
        QImage whole(box.size(), QImage::Format_RGB32);
        whole.fill(Qt::magenta);
        box.render(&whole);
        QImage piece(box.size(), QImage::Format_RGB32);
        piece.fill(Qt::magenta);
        // The region's top-left goes where the target's offset says.
        box.render(&piece, region.boundingRect().topLeft(), region);
        int compared = 0;
        for (int y = 0; y < box.height(); ++y)
            for (int x = 0; x < box.width(); ++x)
                if (region.contains(QPoint(x, y))) {
                    QCOMPARE(piece.pixel(x, y), whole.pixel(x, y));
                    ++compared;
                }
        QVERIFY(compared > 0);
    }

    void TimerTicksOneIntervalAfterEnablingAndRestartsNothing()
    {
        toolkit::TTimer timer(nullptr);
        int ticks = 0;
        timer.SetInterval(600ms);
        timer.SetOnTimer([&ticks] { ++ticks; });
        QCOMPARE(timer.RemainingTime(), -1ms);

        timer.SetEnabled(true);
        QVERIFY(timer.RemainingTime() > 500ms);
        QTest::qWait(250);
        // Enabling again keeps the running count.
        timer.SetEnabled(true);
        QVERIFY(timer.RemainingTime() < 400ms);
        QCOMPARE(ticks, 0);
        QTRY_COMPARE_WITH_TIMEOUT(ticks, 1, 20000);

        timer.SetEnabled(false);
        QCOMPARE(timer.RemainingTime(), -1ms);
        timer.SetEnabled(false);
        QVERIFY(!timer.Enabled());
        // A fresh count after a stop.
        timer.SetEnabled(true);
        QVERIFY(timer.RemainingTime() > 500ms);
        timer.SetEnabled(false);
    }

    void TimerWithoutATimerToGive()
    {
        // A thread without an event loop has no timers: Qt gives timer id 0 there.
        std::optional<std::string> first;
        std::optional<std::string> second;
        std::optional<std::string> afterStop;
        bool enabledAfterFailure = false;
        std::thread([&] {
            toolkit::TTimer timer(nullptr);
            const auto tryEnable = [&timer]() -> std::optional<std::string> {
                try {
                    timer.SetEnabled(true);
                } catch (const std::exception& failure) {
                    return failure.what();
                }
                return std::nullopt;
            };
            first = tryEnable();
            enabledAfterFailure = timer.Enabled();
            second = tryEnable();
            timer.SetEnabled(false);
            afterStop = tryEnable();
        }).join();
        QCOMPARE(first.value_or("no failure"), std::string("Not enough timers available"));
        QVERIFY(enabledAfterFailure);
        QVERIFY(!second.has_value());
        QCOMPARE(afterStop.value_or("no failure"), std::string("Not enough timers available"));
    }

    void ComboBoxCompletesTypedText()
    {
        TComboFixture fixture;
        QCOMPARE(fixture.combo->ItemIndex(), -1);
        QCOMPARE(fixture.combo->currentText(), QStringLiteral("Выберите категорию"));
        QCOMPARE(fixture.combo->maxVisibleItems(), 8);

        // Select all, then type: the first entry in list order, letter case ignored.
        fixture.combo->lineEdit()->selectAll();
        qtsupport::TypeText(fixture.combo, QStringLiteral("к"));
        QCOMPARE(fixture.combo->ItemIndex(), 2);
        QCOMPARE(fixture.combo->currentText(), QStringLiteral("Компьютеры, Интернет"));
        QCOMPARE(fixture.combo->lineEdit()->selectedText(), QStringLiteral("омпьютеры, Интернет"));
        QCOMPARE(fixture.indexAtChange, QList<int>{2});

        // The next character replaces the completed part and completes anew.
        qtsupport::TypeText(fixture.combo, QStringLiteral("Р"));
        QCOMPARE(fixture.combo->ItemIndex(), 3);
        QCOMPARE(fixture.combo->currentText(), QStringLiteral("Красота и Здоровье"));

        // A character that completes nothing is inserted and leaves no current entry.
        qtsupport::TypeText(fixture.combo, QStringLiteral("z"));
        QCOMPARE(fixture.combo->currentText(), QStringLiteral("Крz"));
        QCOMPARE(fixture.combo->ItemIndex(), -1);
        QCOMPARE(fixture.indexAtChange, (QList<int>{2, 3, -1}));

        // Backspace is an edit of its own, never a completion.
        QTest::keyClick(fixture.combo, Qt::Key_Backspace);
        QCOMPARE(fixture.combo->currentText(), QStringLiteral("Кр"));
        QCOMPARE(fixture.combo->ItemIndex(), -1);
        QCOMPARE(fixture.changes, 4);
    }

    void ComboBoxChoicesRaiseTheChangeAndShowingDoesNot()
    {
        TComboFixture fixture;
        fixture.window.show();
        fixture.combo->hide();
        fixture.combo->show();
        QCOMPARE(fixture.changes, 0);

        // Arrow keys choose the neighbouring entry.
        fixture.combo->setFocus();
        QTest::keyClick(fixture.combo, Qt::Key_Down);
        QCOMPARE(fixture.combo->ItemIndex(), 0);
        QTest::keyClick(fixture.combo, Qt::Key_Down);
        QCOMPARE(fixture.indexAtChange, (QList<int>{0, 1}));
        QCOMPARE(fixture.combo->currentText(), QStringLiteral("Бизнес, Финансы"));

        // A click in the open list; the entries keep their order.
        fixture.combo->showPopup();
        QAbstractItemView* list = fixture.combo->view();
        QTRY_VERIFY_WITH_TIMEOUT(list->isVisible(), 20000);
        QCOMPARE(list->model()->data(list->model()->index(4, 0)).toString(), QStringLiteral("Юмор"));
        // Wider than the box, the list shows its longest entry whole.
        fixture.combo->resize(90, 22);
        fixture.combo->hidePopup();
        fixture.combo->showPopup();
        QTRY_VERIFY_WITH_TIMEOUT(list->isVisible(), 20000);
        QVERIFY(list->viewport()->width()
            >= list->fontMetrics().horizontalAdvance(QStringLiteral("Юридическая консультация")));
        const QRect entry = list->visualRect(list->model()->index(4, 0));
        QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, entry.center());
        QTRY_COMPARE_WITH_TIMEOUT(fixture.changes, 3, 20000);
        QCOMPARE(fixture.combo->ItemIndex(), 4);
        QCOMPARE(fixture.combo->currentText(), QStringLiteral("Юмор"));

        // Setting the text from code is no edit.
        fixture.combo->SetText(QStringLiteral("x"));
        QCOMPARE(fixture.changes, 3);
    }

    void ComboBoxTextHasNoLengthLimit()
    {
        // QLineEdit cuts text at 32767 characters; the lists take whatever is typed or pasted.
        TComboFixture fixture;
        const QString pasted(40000, QLatin1Char('x'));
        fixture.combo->lineEdit()->selectAll();
        fixture.combo->lineEdit()->insert(pasted);
        QCOMPARE(fixture.combo->currentText().size(), pasted.size());
        qtsupport::TypeText(fixture.combo, QStringLiteral("y"));
        QCOMPARE(fixture.combo->currentText().size(), pasted.size() + 1);
        QCOMPARE(fixture.combo->ItemIndex(), -1);
    }

    void ComboBoxShowsItsTextFromTheStartWhenNotFocused()
    {
        // A text wider than the box shows its first characters, as a box the user is not
        // editing does, and not the end that QLineEdit scrolls to with the cursor.
        TComboFixture fixture;
        auto* other = new QLineEdit(&fixture.window);
        other->move(0, 40);
        fixture.combo->setGeometry(0, 0, 90, 22);
        fixture.window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&fixture.window));
        QLineEdit* edit = fixture.combo->lineEdit();
        const auto showsTheStart = [edit] {
            return edit->cursorPosition() == 0 && edit->inputMethodQuery(Qt::ImCursorRectangle).toRect().left() < 8;
        };
        QVERIFY(showsTheStart());

        fixture.window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&fixture.window));
        fixture.combo->setFocus();
        fixture.combo->setCurrentIndex(5);
        edit->end(false);
        QVERIFY(!showsTheStart());
        other->setFocus(Qt::TabFocusReason);
        QVERIFY(showsTheStart());
        QCOMPARE(fixture.combo->currentText(), QStringLiteral("Юридическая консультация"));
        QCOMPARE(fixture.changes, 0);
    }

    void ButtonPictureSeeThroughColour()
    {
        // The bottom-left pixel's colour goes see-through wherever it occurs; a colour a shade
        // off stays.
        QImage glyph(16, 16, QImage::Format_RGB32);
        glyph.fill(Qt::white);
        glyph.setPixel(5, 5, qRgb(255, 254, 255));
        glyph.setPixel(6, 6, qRgb(200, 0, 0));
        const QImage shown = toolkit::TBitBtn::SeeThrough(glyph);
        QCOMPARE(qAlpha(shown.pixel(0, 15)), 0);
        QCOMPARE(qAlpha(shown.pixel(15, 0)), 0);
        QCOMPARE(qAlpha(shown.pixel(5, 5)), 255);
        QCOMPARE(qAlpha(shown.pixel(6, 6)), 255);
    }

    void DesktopStyleGivesTheOverflowButtonItsBuiltInPicture()
    {
        // The menu bar's overflow button has a picture of the style's own; every other
        // picture, and the rest of the style, is the desktop style's.
        auto* desktop = QStyleFactory::create(QStringLiteral("Fusion"));
        QVERIFY(desktop != nullptr);
        toolkit::TDesktopStyle style(desktop);
        QCOMPARE(style.baseStyle(), desktop);
        for (const auto which :
            {QStyle::SP_ToolBarHorizontalExtensionButton, QStyle::SP_ToolBarVerticalExtensionButton})
            QVERIFY(!style.standardIcon(which).isNull());
        QVERIFY(!style.standardIcon(QStyle::SP_MessageBoxWarning).isNull());
        QCOMPARE(style.pixelMetric(QStyle::PM_ButtonMargin), desktop->pixelMetric(QStyle::PM_ButtonMargin));

        QMenuBar menuBar;
        menuBar.setStyle(&style);
        auto* overflow = menuBar.findChild<QToolButton*>(QStringLiteral("qt_menubar_ext_button"));
        QVERIFY(overflow != nullptr);
        QVERIFY(!overflow->icon().isNull());
    }

    void ButtonClicksOnEnterAndSpace()
    {
        QWidget window;
        toolkit::TBitBtn button(&window, toolkit::TBitBtn::TGlyphSide::Left);
        QSignalSpy clicks(&button, &QPushButton::clicked);
        QVERIFY(!button.autoDefault());
        QTest::keyClick(&button, Qt::Key_Return);
        QTest::keyClick(&button, Qt::Key_Space);
        QTRY_COMPARE_WITH_TIMEOUT(clicks.count(), 2, 20000);
    }
};

static qtsupport::TRegisterTest<TControlsTest> s_register;

#include "ControlsTest.moc"
