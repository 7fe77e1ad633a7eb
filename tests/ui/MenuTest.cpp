#include <QAction>
#include <QKeyEvent>
#include <QMenuBar>
#include <QTest>

#include "tests/toolkit/QtTestSupport.h"
#include "tests/ui/ShownForm.h"
#include "ui/Unit1.h"

namespace {

using uitest::TShownForm;

// The ways a user leaves the menu, each from a fresh window.
enum class TWay { AltThenAbout, F10ThenAbout, F10ThenEscape, ClickOnAbout };

class TMenuTest : public QObject {
    Q_OBJECT

private slots:
    // However the menu was used, F10 puts the keyboard on «Выход» again, drawn highlighted,
    // and Right then Enter opens About.
    void F10AfterEachWay_data()
    {
        QTest::addColumn<TWay>("way");
        QTest::newRow("Alt, then About") << TWay::AltThenAbout;
        QTest::newRow("F10, then About") << TWay::F10ThenAbout;
        QTest::newRow("F10, then Esc") << TWay::F10ThenEscape;
        QTest::newRow("a click on About") << TWay::ClickOnAbout;
    }
    void F10AfterEachWay()
    {
        QFETCH(TWay, way);
        TShownForm shown;
        TForm1& form = shown.form;
        QMenuBar* menuBar = form.MainMenu1;
        form.ComboBox1->setFocus();
        const QImage plain = menuBar->grab().toImage();
        {
            qtsupport::TDialogRecorder recorder;
            switch (way) {
            case TWay::AltThenAbout:
                QTest::keyClick(form.ComboBox1, Qt::Key_Alt, Qt::AltModifier);
                QTest::keyClick(menuBar, Qt::Key_Right);
                QTest::keyClick(menuBar, Qt::Key_Return);
                break;
            case TWay::F10ThenAbout:
                QTest::keyClick(form.ComboBox1, Qt::Key_F10);
                QTest::keyClick(menuBar, Qt::Key_Right);
                QTest::keyClick(menuBar, Qt::Key_Return);
                break;
            case TWay::F10ThenEscape:
                QTest::keyClick(form.ComboBox1, Qt::Key_F10);
                QTest::keyClick(menuBar, Qt::Key_Escape);
                break;
            case TWay::ClickOnAbout:
                QTest::mouseClick(menuBar, Qt::LeftButton, {}, menuBar->actionGeometry(form.N1).center());
                break;
            }
            QTRY_COMPARE(recorder.OpenBoxes, 0);
            QCOMPARE(recorder.Shown.size(), std::size_t(way == TWay::F10ThenEscape ? 0 : 1));
        }
        form.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&form));
        QTest::qWait(20);

        QTest::keyClick(QApplication::focusWidget(), Qt::Key_F10);
        QCOMPARE(menuBar->activeAction(), form.N2);
        QVERIFY(menuBar->hasFocus());
        const QRect exitItem = menuBar->actionGeometry(form.N2);
        QVERIFY(qtsupport::DifferingPixels(plain, menuBar->grab().toImage(), exitItem)
            > exitItem.width() * exitItem.height() / 2);
        qtsupport::TDialogRecorder recorder;
        QTest::keyClick(menuBar, Qt::Key_Right);
        QTest::keyClick(menuBar, Qt::Key_Return);
        QTRY_COMPARE(recorder.Shown.size(), std::size_t(1));
        QTRY_COMPARE(recorder.OpenBoxes, 0);
    }

    // Under a screen reader, Qt hands each key to the reader first and delivers a copy of it
    // once the reader answers, often after the key's release has come: Alt then comes twice.
    // The copies leave the keyboard where Alt put it.
    void AltStaysWhenAScreenReaderRepeatsIt()
    {
        TShownForm shown;
        TForm1& form = shown.form;
        QMenuBar* menuBar = form.MainMenu1;
        form.ComboBox1->setFocus();
        QTest::keyClick(form.ComboBox1, Qt::Key_Alt, Qt::AltModifier);
        QCOMPARE(menuBar->activeAction(), form.N2);
        QCoreApplication::postEvent(form.ComboBox1, new QKeyEvent(QEvent::KeyPress, Qt::Key_Alt, Qt::AltModifier));
        QCoreApplication::postEvent(form.ComboBox1, new QKeyEvent(QEvent::KeyRelease, Qt::Key_Alt, Qt::AltModifier));
        QCoreApplication::processEvents();
        QCOMPARE(menuBar->activeAction(), form.N2);
        QVERIFY(menuBar->hasFocus());
        QTest::keyClick(menuBar, Qt::Key_Escape);
        QCOMPARE(QApplication::focusWidget(), form.ComboBox1);
    }
};

qtsupport::TRegisterTest<TMenuTest> s_register;

} // namespace

#include "MenuTest.moc"
