// The window on a desktop without Tahoma or Times New Roman, whose fonts are DejaVu and
// Liberation alone (the test's own fontconfig file): the stand-ins keep the fixed layout.
#include <QFontInfo>
#include <QLineEdit>
#include <QTest>

#include "tests/toolkit/QtTestSupport.h"
#include "toolkit/ComboBox.h"
#include "toolkit/Label.h"
#include "ui/Unit1.h"
#include "watch/Site.h"

namespace {

// QLineEdit keeps this many pixels free on each side of its text.
constexpr int LineEditTextMargin = 2;

// Pixels the list's box leaves for its text, and what the text needs in the box's font.
struct TFit {
    int Free = 0;
    int Needed = 0;
};

TFit FitOf(const toolkit::TComboBox* comboBox, const QString& text)
{
    const QLineEdit* edit = comboBox->lineEdit();
    const QMargins margins = edit->textMargins();
    return {edit->contentsRect().width() - margins.left() - margins.right() - 2 * LineEditTextMargin,
        QFontMetrics(edit->font()).horizontalAdvance(text)};
}

class TFontTest : public QObject {
    Q_OBJECT

private slots:
    void StandInsKeepTheLayout()
    {
        TForm1 form;
        Form1 = &form;
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));

        const QString sans = QFontInfo(form.ComboBox1->lineEdit()->font()).family();
        const QString serif = QFontInfo(form.Label1->font()).family();
        qInfo("stand-ins: %s for Tahoma, %s for Times New Roman", qPrintable(sans), qPrintable(serif));

        // The widest label of the main list, chosen, and the sub-list's prompt.
        const QString computers = QString::fromUtf8(
            watch::MainCategories[9].Label.data(), static_cast<qsizetype>(watch::MainCategories[9].Label.size()));
        QCOMPARE(computers, QStringLiteral("Компьютеры, Интернет"));
        form.ComboBox1->setCurrentIndex(9);
        QCOMPARE(form.ComboBox1->lineEdit()->text(), computers);
        const TFit main = FitOf(form.ComboBox1, computers);
        const TFit sub = FitOf(form.ComboBox2, form.ComboBox2->lineEdit()->text());
        QCOMPARE(form.ComboBox2->lineEdit()->text(), QStringLiteral("Выберите категорию"));
        qInfo("«%s» needs %d of %d pixels; «%s» %d of %d", qPrintable(computers), main.Needed, main.Free,
            qPrintable(form.ComboBox2->lineEdit()->text()), sub.Needed, sub.Free);
        QVERIFY(main.Needed <= main.Free);
        QVERIFY(sub.Needed <= sub.Free);
        // Tahoma's nearest in widths, and Times New Roman's in metrics.
        QCOMPARE(sans, QStringLiteral("Liberation Sans"));
        QCOMPARE(serif, QStringLiteral("Liberation Serif"));
        Form1 = nullptr;
    }
};

static qtsupport::TRegisterTest<TFontTest> s_register;

} // namespace

#include "FontTest.moc"
