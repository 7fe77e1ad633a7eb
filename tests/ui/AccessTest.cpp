#include <QAccessible>
#include <QAction>
#include <QGroupBox>
#include <QLineEdit>
#include <QMenuBar>
#include <QTest>
#include <QTimer>

#include "graphics/JPEGImage.h"
#include "graphics/StringStream.h"
#include "tests/toolkit/QtTestSupport.h"
#include "tests/ui/ShownForm.h"
#include "toolkit/Application.h"
#include "toolkit/BitBtn.h"
#include "toolkit/ComboBox.h"
#include "toolkit/Image.h"
#include "toolkit/Label.h"
#include "toolkit/Palette.h"
#include "toolkit/ProgressBar.h"
#include "toolkit/accessibility/Accessible.h"
#include "ui/Unit1.h"
#include "watch/Site.h"

namespace {

using uitest::TShownForm;

QAccessibleInterface* Accessible(QObject* object)
{
    return QAccessible::queryAccessibleInterface(object);
}

QString TextOf(QAccessibleInterface* node)
{
    QAccessibleTextInterface* text = node->textInterface();
    return text == nullptr ? QStringLiteral("<no text>") : text->text(0, text->characterCount());
}

// The menu bar as drawn: the item's rectangle filled otherwise than the bar's.
QImage MenuPicture(QMenuBar* menuBar)
{
    return menuBar->grab().toImage();
}

class TAccessTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { toolkit::InstallAccessibility(); }

    // The tree a screen reader reads, as the program's own interfaces give it.
    void Tree()
    {
        TShownForm shown;
        TForm1& form = shown.form;
        // A question as the page carries it, in windows-1251: tags, references, "&".
        form.WriteQuestionText("<b>\xD7\xF2\xEE</b> &laquo;\xF7\xE8\xF2\xE0\xF2\xFC&raquo;?<br>A&B");
        form.WriteIdentifier("4711");

        struct TRow {
            const char* Name;
            QObject* Control;
            QAccessible::Role Role;
            QString AccessibleName;
            QString Text; // of the text interface, or of the value for a list
        };
        const TRow rows[] = {
            {"Label1", form.Label1, QAccessible::StaticText, QStringLiteral("Что «читать»? A&B"),
                QStringLiteral("Что «читать»? A&B")},
            {"Label2", form.Label2, QAccessible::StaticText, QStringLiteral("4711"), QStringLiteral("4711")},
            {"Label3", form.Label3, QAccessible::StaticText, QStringLiteral("№"), QStringLiteral("№")},
            {"Image1", form.Image1, QAccessible::Graphic, QStringLiteral("Аватар автора"), {}},
            {"ProgressBar1", form.ProgressBar1, QAccessible::ProgressBar, QStringLiteral("Ход опроса"), {}},
            {"ComboBox1", form.ComboBox1, QAccessible::ComboBox, QStringLiteral("Категория"),
                QStringLiteral("Выберите категорию")},
            {"ComboBox2", form.ComboBox2, QAccessible::ComboBox, QStringLiteral("Подкатегория"),
                QStringLiteral("Выберите категорию")},
            {"GroupBox1", form.GroupBox1, QAccessible::Grouping, QStringLiteral("Аватар"), {}},
            {"GroupBox2", form.GroupBox2, QAccessible::Grouping, QStringLiteral("Вопрос"), {}},
            {"GroupBox3", form.GroupBox3, QAccessible::Grouping, QStringLiteral("Категории"), {}},
            {"BitBtn3", form.BitBtn3, QAccessible::Button, QStringLiteral("Ответить"), {}},
        };
        for (const TRow& row : rows) {
            QAccessibleInterface* node = Accessible(row.Control);
            QVERIFY2(node != nullptr && node->isValid(), row.Name);
            QCOMPARE(node->role(), row.Role);
            QCOMPARE(node->text(QAccessible::Name), row.AccessibleName);
            if (row.Role == QAccessible::StaticText)
                QCOMPARE(TextOf(node), row.Text);
            if (row.Role == QAccessible::ComboBox)
                QCOMPARE(node->text(QAccessible::Value), row.Text);
        }
        // The list's editor carries its text; the list its entries.
        QAccessibleInterface* list = Accessible(form.ComboBox1);
        QCOMPARE(list->childCount(), 2);
        QCOMPARE(list->child(1)->object(), form.ComboBox1->lineEdit());
        QCOMPARE(list->indexOfChild(list->child(0)), 0);
        QCOMPARE(list->child(0)->childCount(), 24);
        // The labels hang where they lie, in their frames.
        QCOMPARE(Accessible(form.Label1)->parent()->object(), form.GroupBox2);

        // The picture box describes the picture it holds by its size.
        QAccessibleInterface* image = Accessible(form.Image1);
        QCOMPARE(image->text(QAccessible::Description), QString());
        graphics::TStringStream bytes(qtsupport::JpegBytes(QImage(40, 30, QImage::Format_RGB32)));
        graphics::TJPEGImage picture;
        picture.LoadFromStream(bytes);
        form.Image1->Picture.Assign(picture);
        QCOMPARE(image->text(QAccessible::Description), QStringLiteral("40 × 30 пикселей"));
        QCOMPARE(image->imageInterface()->imageSize(), QSize(40, 30));
    }

    // A screen reader is never given a huge text: the question stops at 4000 characters
    // of its plain text, the id at 4000 of what it shows.
    void LongTextsAreCut()
    {
        TShownForm shown;
        TForm1& form = shown.form;
        form.WriteQuestionText(std::string(5000, '\xE4'));
        form.WriteIdentifier(std::string(3000, '9') + std::string(3000, '&'));
        const QString question = Accessible(form.Label1)->text(QAccessible::Name);
        QCOMPARE(question.size(), 4001);
        QCOMPARE(question, QString(4000, QChar(0x0434)) + QChar(0x2026));
        const QString id = TextOf(Accessible(form.Label2));
        QCOMPARE(id, QString(3000, QLatin1Char('9')) + QString(1000, QLatin1Char('&')) + QChar(0x2026));
    }

    // While no screen reader listens, a new caption builds no spoken text at all.
    void NothingIsBuiltWhileNobodyListens()
    {
        if (QAccessible::isActive())
            QSKIP("a screen reader listens on this platform");
        TShownForm shown;
        TForm1& form = shown.form;
        int built = 0;
        form.Label1->SetSpokenText([&built](const std::string&) {
            ++built;
            return QString();
        });
        for (const char* text : {"first", "second", "third"}) {
            form.SetTextAreaSize(90, 400);
            form.WriteQuestionText(text);
        }
        QCOMPARE(built, 0);
    }

    // Whatever the desktop's palette, the frames and labels draw dark on the white.
    void TextOnTheWhite_data()
    {
        QTest::addColumn<QColor>("desktopText");
        QTest::addColumn<QColor>("expected");
        QTest::newRow("black, as Fusion's own") << QColor(Qt::black) << QColor(Qt::black);
        QTest::newRow("Adwaita's dark grey") << QColor(0x2e, 0x34, 0x36) << QColor(0x2e, 0x34, 0x36);
        QTest::newRow("Adwaita dark's light grey") << QColor(0xee, 0xee, 0xec) << QColor(Qt::black);
        QTest::newRow("white, as qt6ct's darker") << QColor(Qt::white) << QColor(Qt::black);
        QTest::newRow("a grey under 7:1") << QColor(0x70, 0x70, 0x70) << QColor(Qt::black);
        // A scheme may give the text an alpha (#AARRGGBB): it is drawn blended with the white.
        QTest::newRow("Adwaita's dark grey at half alpha") << QColor(0x2e, 0x34, 0x36, 0x80) << QColor(Qt::black);
        QTest::newRow("black at a third") << QColor(0, 0, 0, 0x55) << QColor(Qt::black);
        QTest::newRow("black at nine tenths") << QColor(0, 0, 0, 0xE6) << QColor(0, 0, 0, 0xE6);
    }
    void TextOnTheWhite()
    {
        QFETCH(QColor, desktopText);
        QFETCH(QColor, expected);
        QPalette desktop;
        desktop.setColor(QPalette::WindowText, desktopText);
        desktop.setColor(QPalette::Window, QColor(0x30, 0x30, 0x30));
        desktop.setColor(QPalette::ButtonText, QColor(0xee, 0xee, 0xee));
        const QPalette palette = toolkit::WhiteWindowPalette(desktop);
        for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
            QCOMPARE(palette.color(group, QPalette::Window), QColor(Qt::white));
            QCOMPARE(palette.color(group, QPalette::WindowText), expected);
            QVERIFY(toolkit::ContrastRatio(palette.color(group, QPalette::WindowText), Qt::white) >= 7.0);
            // The controls in the desktop's style keep its colours.
            QCOMPARE(palette.color(group, QPalette::ButtonText), QColor(0xee, 0xee, 0xee));
        }
        QCOMPARE(toolkit::ContrastRatio(Qt::black, Qt::white), 21.0);
    }

    // F10 or Alt puts the keyboard on «Выход», drawn highlighted; Left and Right move, Esc
    // gives the keyboard back, Enter runs the item. The Tab order stays the window's.
    void MenuByKeyboard()
    {
        TShownForm shown;
        TForm1& form = shown.form;
        QMenuBar* menuBar = form.MainMenu1;
        const QImage plain = MenuPicture(menuBar);
        const QRect exitItem = menuBar->actionGeometry(form.N2);
        const QRect aboutItem = menuBar->actionGeometry(form.N1);

        QTest::keyClick(form.BitBtn3, Qt::Key_F10);
        QCOMPARE(menuBar->activeAction(), form.N2);
        QVERIFY(menuBar->hasFocus());
        const QImage highlighted = MenuPicture(menuBar);
        QVERIFY(qtsupport::DifferingPixels(plain, highlighted, exitItem) > exitItem.width() * exitItem.height() / 2);
        QCOMPARE(qtsupport::DifferingPixels(plain, highlighted, aboutItem), 0);

        QTest::keyClick(menuBar, Qt::Key_Right);
        QCOMPARE(menuBar->activeAction(), form.N1);
        QTest::keyClick(menuBar, Qt::Key_Left);
        QCOMPARE(menuBar->activeAction(), form.N2);
        QTest::keyClick(menuBar, Qt::Key_Escape);
        QCOMPARE(menuBar->activeAction(), nullptr);
        QCOMPARE(QApplication::focusWidget(), form.BitBtn3);
        QCOMPARE(qtsupport::DifferingPixels(plain, MenuPicture(menuBar), menuBar->rect()), 0);

        // F10 again leaves the menu as Esc does; from a list too.
        form.ComboBox1->setFocus();
        QTest::keyClick(form.ComboBox1, Qt::Key_F10);
        QCOMPARE(menuBar->activeAction(), form.N2);
        QTest::keyClick(menuBar, Qt::Key_F10);
        QCOMPARE(menuBar->activeAction(), nullptr);
        QCOMPARE(QApplication::focusWidget(), form.ComboBox1);

        QTest::keyClick(form.ComboBox1, Qt::Key_Alt, Qt::AltModifier);
        QCOMPARE(menuBar->activeAction(), form.N2);
        QTest::keyClick(menuBar, Qt::Key_Escape);

        // Right then Enter is About; Enter on the first item is Exit.
        {
            qtsupport::TDialogRecorder recorder;
            QTest::keyClick(form.BitBtn3, Qt::Key_F10);
            QTest::keyClick(menuBar, Qt::Key_Right);
            QTest::keyClick(menuBar, Qt::Key_Return);
            QCOMPARE(recorder.Shown.size(), std::size_t(1));
            QVERIFY(recorder.Shown[0].Text.contains(QStringLiteral("2026")));
        }
        QCOMPARE(form.focusWidget(), form.ComboBox1);
        form.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&form));
        // The event loop ends with 0 once Enter runs «Выход».
        qtsupport::TLoopWatchdog watchdog;
        QTimer::singleShot(0, &form, [&form, menuBar] {
            QTest::keyClick(form.BitBtn3, Qt::Key_F10);
            QTest::keyClick(menuBar, Qt::Key_Return);
        });
        QCOMPARE(QCoreApplication::exec(), 0);
        QTest::qWait(50);
        toolkit::ClearTerminating();
    }
};

qtsupport::TRegisterTest<TAccessTest> s_register;

} // namespace

#include "AccessTest.moc"
