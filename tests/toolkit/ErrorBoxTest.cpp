/*
 * Checks the toolkit's error and message boxes. Fail throws inside toolkit::Guard, which queues a
 * box for the event loop to show, and TDialogRecorder captures what each shown box held. A box
 * appears only after the failing handler returns, and at most one is pending or open: failures
 * meanwhile get no box of their own. A box whose display throws still frees the slot for the next
 * failure. Texts are plain lines, and the two kinds of box are placed differently. SetDialogHook
 * lets a test act on a box once it is shown, and a 5-second failsafe closes any modal widget so a
 * lost key cannot hang the run.
 */
#include <cstdlib>
#include <functional>
#include <stdexcept>

#include <QScreen>
#include <QTest>
#include <QWindow>

#include "tests/toolkit/QtTestSupport.h"
#include "toolkit/Application.h"
#include "toolkit/ErrorBox.h"
#include "toolkit/Guarded.h"

using namespace std::chrono_literals;

namespace {

// Guard catches the exception rather than letting it escape, and its message becomes the box text
// with a full stop added, so "first" shows as "first.".
void Fail(const std::string& message)
{
    toolkit::Guard([&message] { throw std::runtime_error(message); });
}

// Where the box that show() opens stands once it is shown; Return then closes it.
QRect ShownAt(const std::function<void()>& show)
{
    // Set by the hook's timer; it stays empty if no box is shown before the failsafe fires.
    QRect shownAt;
    toolkit::SetDialogHook([&shownAt](QMessageBox& box) {
        // The 100 ms delay, on a timer parented to the box, lets the box settle at its final
        // geometry before it is read; Return then closes it so show() can return.
        QTimer::singleShot(100, &box, [&shownAt, &box] {
            shownAt = box.frameGeometry();
            QTest::keyClick(&box, Qt::Key_Return);
        });
    });
    QTimer failsafe;
    failsafe.setSingleShot(true);
    // Closes whatever modal widget is active after 5 s, so a box the hook never reached ends the
    // wait instead of blocking.
    QObject::connect(&failsafe, &QTimer::timeout, [] {
        if (QWidget* box = QApplication::activeModalWidget())
            box->close();
    });
    failsafe.start(5000);
    show();
    // Cleared once show() returns, so later boxes are not read and closed by this hook.
    toolkit::SetDialogHook({});
    return shownAt;
}

} // namespace

class TErrorBoxTest : public QObject {
    Q_OBJECT

private slots:
    void FailureIsShownAfterItsHandler()
    {
        qtsupport::TDialogRecorder recorder;
        Fail("Not enough timers available");
        // The box waits for the event loop, outside the handler that failed.
        QVERIFY(recorder.Shown.empty());
        // Pending stays true from the failure until its box closes, which the last check waits
        // for.
        QVERIFY(toolkit::ErrorBoxPending());
        QTRY_COMPARE_WITH_TIMEOUT(recorder.Shown.size(), std::size_t(1), 20000);
        const qtsupport::TShownBox& box = recorder.Shown.front();
        QCOMPARE(box.Title, toolkit::ApplicationTitle());
        QCOMPARE(box.Text, QStringLiteral("Not enough timers available."));
        QCOMPARE(box.Icon, QMessageBox::Critical);
        QCOMPARE(box.Buttons, QStringList{QStringLiteral("OK")});
        QCOMPARE(box.Modality, Qt::ApplicationModal);
        QTRY_VERIFY_WITH_TIMEOUT(!toolkit::ErrorBoxPending(), 20000);
    }

    void AtMostOneBoxIsOpen()
    {
        // With 400ms passed, the first box is still open when the 100 ms timer below fires inside
        // its loop, which thirdWhileOpen confirms.
        qtsupport::TDialogRecorder recorder(400ms);
        Fail("first");
        Fail("second, before the first is shown");
        // The box's own loop runs this while the box is open.
        bool thirdWhileOpen = false;
        QTimer::singleShot(100, [&] {
            thirdWhileOpen = recorder.OpenBoxes == 1;
            Fail("third, while the first is open");
        });
        QTRY_VERIFY_WITH_TIMEOUT(recorder.Shown.size() == 1 && recorder.OpenBoxes == 0, 20000);
        // The extra 100 ms after the close gives a queued second or third box time to appear, and
        // the count must still be one.
        QTest::qWait(100);
        QVERIFY(thirdWhileOpen);
        QCOMPARE(recorder.Shown.size(), std::size_t(1));
        QCOMPARE(recorder.Shown.front().Text, QStringLiteral("first."));

        // Once nothing is pending or open, a new failure gets a box again.
        Fail("after the box was closed");
        QTRY_VERIFY_WITH_TIMEOUT(recorder.Shown.size() == 2 && recorder.OpenBoxes == 0, 20000);
    }

    void BoxThatFailsToShowLeavesTheNextOneFree()
    {
        // The hook throws as the box is shown, standing for a box that cannot be displayed.
        toolkit::SetDialogHook([](QMessageBox&) { throw std::runtime_error("no memory for the box"); });
        Fail("first");
        bool thrown = false;
        try {
            // Runs the queued show directly, so the hook's exception surfaces here.
            QCoreApplication::sendPostedEvents();
        } catch (const std::runtime_error&) {
            thrown = true;
        }
        QVERIFY(thrown);
        // The slot is released despite the throw, so the failure at the next step is shown.
        QVERIFY(!toolkit::ErrorBoxPending());

        qtsupport::TDialogRecorder recorder;
        Fail("second");
        QTRY_COMPARE_WITH_TIMEOUT(recorder.Shown.size(), std::size_t(1), 20000);
        QCOMPARE(recorder.Shown.front().Text, QStringLiteral("second."));
        QTRY_COMPARE_WITH_TIMEOUT(recorder.OpenBoxes, 0, 20000);
    }

    void MessageIsShownAsPlainLines()
    {
        qtsupport::TDialogRecorder recorder;
        // The CR LF pair reaches the box as a single LF.
        Fail("Socket Error # 11001\r\nHost not found.");
        QTRY_COMPARE_WITH_TIMEOUT(recorder.Shown.size(), std::size_t(1), 20000);
        QCOMPARE(recorder.Shown.back().Text, QStringLiteral("Socket Error # 11001\nHost not found."));
        QTRY_COMPARE_WITH_TIMEOUT(recorder.OpenBoxes, 0, 20000);

        // A status line is a server's bytes: its code page, up to a zero byte, never markup.
        Fail(std::string("HTTP/1.1 500 <b>\xCE\xF8\xE8\xE1\xEA\xE0</b>\0tail", 31));
        QTRY_COMPARE_WITH_TIMEOUT(recorder.Shown.size(), std::size_t(2), 20000);
        QCOMPARE(recorder.Shown.back().Text, QStringLiteral("HTTP/1.1 500 <b>Ошибка</b>."));
        // Plain text format means the tags are shown, not rendered.
        QCOMPARE(recorder.Shown.back().Format, Qt::PlainText);
        QTRY_COMPARE_WITH_TIMEOUT(recorder.OpenBoxes, 0, 20000);
    }

    void SimpleMessageDialog()
    {
        qtsupport::TDialogRecorder recorder;
        // ShowMessage returns only after its box has closed, so Shown is checked at once and
        // OpenBoxes is already zero.
        toolkit::ShowMessage(QStringLiteral("one\r\ntwo"));
        QCOMPARE(recorder.Shown.size(), std::size_t(1));
        const qtsupport::TShownBox& box = recorder.Shown.front();
        QCOMPARE(box.Title, toolkit::ApplicationTitle());
        QCOMPARE(box.Text, QStringLiteral("one\ntwo"));
        QCOMPARE(box.Icon, QMessageBox::NoIcon);
        QCOMPARE(box.Buttons, QStringList{QStringLiteral("OK")});
        QCOMPARE(box.Modality, Qt::ApplicationModal);
        QCOMPARE(recorder.OpenBoxes, 0);
    }

    // The box belongs to the program's window, over which a desktop that places windows
    // itself keeps it; the program centres it on the screen where it places it.
    void SimpleMessageIsCentredOnTheScreenAndClosesOnEnterOrEsc()
    {
        // Away from the centre, so a box centred over its window would show it.
        QWidget window;
        // Near the corner, so the window's centre and the screen's centre differ by far more than
        // the one-pixel tolerance.
        window.setGeometry(10, 10, 200, 100);
        window.show();
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        const QRect screen = window.screen()->geometry();
        // Both keys must close the box; a still-running failsafe afterwards shows the key closed
        // it, not the timeout.
        for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Escape}) {
            QRect shownAt;
            const QWindow* transientParent = nullptr;
            toolkit::SetDialogHook([&shownAt, &transientParent, key](QMessageBox& box) {
                QTimer::singleShot(100, &box, [&shownAt, &transientParent, &box, key] {
                    shownAt = box.frameGeometry();
                    // Read while the box is open, since its native window may not be there
                    // afterwards.
                    transientParent = box.windowHandle() ? box.windowHandle()->transientParent() : nullptr;
                    QTest::keyClick(&box, key);
                });
            });
            QTimer failsafe;
            failsafe.setSingleShot(true);
            QObject::connect(&failsafe, &QTimer::timeout, [] {
                if (QWidget* box = QApplication::activeModalWidget())
                    box->close();
            });
            failsafe.start(5000);
            toolkit::ShowMessage(QStringLiteral("Выберите категорию"));
            toolkit::SetDialogHook({});
            QVERIFY2(failsafe.isActive(), "the key left the box open");
            QCOMPARE(transientParent, window.windowHandle());
            // One pixel of slack allows for halving odd widths and heights when centring.
            QVERIFY2(std::abs(shownAt.center().x() - screen.center().x()) <= 1
                    && std::abs(shownAt.center().y() - screen.center().y()) <= 1,
                qPrintable(QStringLiteral("box at %1,%2 %3x%4")
                               .arg(shownAt.x())
                               .arg(shownAt.y())
                               .arg(shownAt.width())
                               .arg(shownAt.height())));
        }
    }

    // A failure's box is centred over the window it belongs to, as desktops place a message
    // box, as far as the screen lets it; the simple message stays centred on the screen.
    void ErrorBoxIsCentredOverItsWindow_data()
    {
        QTest::addColumn<QRect>("window");
        QTest::newRow("away from the screen's centre") << QRect(40, 60, 420, 300);
        // Here the box is larger than the window, so centring over it would put the box partly off
        // the screen's top-left.
        QTest::newRow("in the screen's corner, smaller than the box") << QRect(0, 0, 120, 80);
    }

    void ErrorBoxIsCentredOverItsWindow()
    {
        QFETCH(QRect, window);
        QWidget owner;
        owner.setGeometry(window);
        owner.show();
        owner.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&owner));
        const QRect screen = owner.screen()->geometry();
        const QRect box = ShownAt([] { toolkit::ShowErrorBox("HTTP/1.1 404 Not Found"); });
        const QString where = QStringLiteral("box at %1,%2 %3x%4, window at %5,%6 %7x%8")
                                  .arg(box.x())
                                  .arg(box.y())
                                  .arg(box.width())
                                  .arg(box.height())
                                  .arg(owner.frameGeometry().x())
                                  .arg(owner.frameGeometry().y())
                                  .arg(owner.frameGeometry().width())
                                  .arg(owner.frameGeometry().height());
        QVERIFY2(screen.contains(box), qPrintable(where));
        // Centred over the window, or pushed back onto the screen along each side.
        const QPoint centre = owner.frameGeometry().center();
        // A side passes if the box's middle is within a pixel of the window's centre, or if it was
        // pushed to the screen's edge; a box 300 wide at x 100 has its middle at 250 and passes
        // for a centre from 249 to 251.
        const auto placed = [](int at, int extent, int centreAt, int screenFrom) {
            return std::abs(at + extent / 2 - centreAt) <= 1 || at == screenFrom;
        };
        QVERIFY2(placed(box.x(), box.width(), centre.x(), screen.left()), qPrintable(where));
        QVERIFY2(placed(box.y(), box.height(), centre.y(), screen.top()), qPrintable(where));

        // The simple message, shown from the same window, is centred on the screen.
        const QRect message = ShownAt([] { toolkit::ShowMessage(QStringLiteral("Выберите категорию")); });
        // The owner makes no difference here: the simple message's centre matches the screen's.
        QVERIFY(std::abs(message.center().x() - screen.center().x()) <= 1
            && std::abs(message.center().y() - screen.center().y()) <= 1);
    }
};

static qtsupport::TRegisterTest<TErrorBoxTest> s_register;

#include "ErrorBoxTest.moc"
