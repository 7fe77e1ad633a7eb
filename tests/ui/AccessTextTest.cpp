/*
 * Checks that the accessible text interfaces of the toolkit's label and of a combo box's editor
 * answer every query a screen reader can make. AskEverything sweeps each boundary, each offset and
 * each side (before, at, after). It checks every answer's range and text against the whole text
 * and against the neighbouring answers. Meanwhile a TWatchdog, renamed before each call, ends the
 * process if a call never returns. EveryQueryAnswers runs the sweep on a lone label and editor for
 * each sample text, PiecesByBoundary pins exact answers to single queries, and
 * EveryTextOfTheWindowAnswers sweeps every text object found under the shown form. initTestCase
 * installs the accessibility interfaces before any slot queries them.
 */
#include <QAccessible>
#include <QLineEdit>
#include <QTest>

#include "tests/toolkit/QtTestSupport.h"
#include "tests/toolkit/Watchdog.h"
#include "tests/ui/ShownForm.h"
#include "toolkit/ComboBox.h"
#include "toolkit/Label.h"
#include "toolkit/accessibility/Accessible.h"
#include "ui/Unit1.h"

namespace {

using namespace std::chrono_literals;
using uitest::TShownForm;

// Every boundary type is swept, NoBoundary included, whose answer must be the whole text.
constexpr QAccessible::TextBoundaryType Boundaries[] = {QAccessible::CharBoundary, QAccessible::WordBoundary,
    QAccessible::SentenceBoundary, QAccessible::ParagraphBoundary, QAccessible::LineBoundary, QAccessible::NoBoundary};

const char* BoundaryName(QAccessible::TextBoundaryType boundary)
{
    switch (boundary) {
    case QAccessible::CharBoundary:
        return "character";
    case QAccessible::WordBoundary:
        return "word";
    case QAccessible::SentenceBoundary:
        return "sentence";
    case QAccessible::ParagraphBoundary:
        return "paragraph";
    case QAccessible::LineBoundary:
        return "line";
    case QAccessible::NoBoundary:
        return "none";
    }
    // Reached only for a value outside the enum, so the message still prints.
    return "?";
}

// One answer. Start and End of -1 with empty Text mean "no piece", as the checks below expect for
// out-of-range offsets.
struct TPiece {
    QString Text;
    int Start = -1;
    int End = -1;
    // The defaulted comparison covers text and both ends, and is used for the whole-text and
    // single-character checks.
    bool operator==(const TPiece&) const = default;
};

enum class TSide { Before, At, After };

TPiece Ask(QAccessibleTextInterface* text, TSide side, int offset, QAccessible::TextBoundaryType boundary)
{
    TPiece piece;
    // -7 is neither -1 nor a valid offset, so an interface that leaves the out-parameters unset
    // fails the range check instead of passing as "no piece".
    piece.Start = piece.End = -7;
    if (side == TSide::Before)
        piece.Text = text->textBeforeOffset(offset, boundary, &piece.Start, &piece.End);
    else if (side == TSide::At)
        piece.Text = text->textAtOffset(offset, boundary, &piece.Start, &piece.End);
    else
        piece.Text = text->textAfterOffset(offset, boundary, &piece.Start, &piece.End);
    return piece;
}

QString Describe(const char* object, QAccessible::TextBoundaryType boundary, TSide side, int offset)
{
    static const char* const sides[] = {"before", "at", "after"};
    // Gives messages like "label: word before offset 3". The same string names the watchdog step,
    // so a hang reports the exact query.
    return QStringLiteral("%1: %2 %3 offset %4")
        .arg(QLatin1String(object), QLatin1String(BoundaryName(boundary)), QLatin1String(sides[static_cast<int>(side)]))
        .arg(offset);
}

// Every query a screen reader makes of a text, each offset from -2 to past the end: each
// returns, with a piece of the text where it says, the piece at an offset holding it, the
// pieces before and after it its neighbours, and nothing outside the text.
void AskEverything(const char* object, QAccessibleInterface* node, qtsupport::TWatchdog& watchdog)
{
    QAccessibleTextInterface* text = node->textInterface();
    QVERIFY2(text != nullptr, object);
    // The whole text is read once and becomes the reference that every piece must be a substring
    // of.
    const QString whole = text->text(0, text->characterCount());
    const auto length = static_cast<int>(whole.size());
    // The count must match the text actually returned, or offsets near the end would be judged
    // against the wrong length.
    QCOMPARE(text->characterCount(), length);
    for (const QAccessible::TextBoundaryType boundary : Boundaries) {
        // Offsets run from two below zero to two past the end, so both sides of the valid range
        // are asked.
        for (int offset = -2; offset <= length + 2; ++offset) {
            TPiece pieces[3];
            for (const TSide side : {TSide::Before, TSide::At, TSide::After}) {
                const QString step = Describe(object, boundary, side, offset);
                // Set before each call: this restarts the watchdog's limit and names the query
                // that would be reported if it hangs.
                watchdog.Step(step.toStdString());
                const TPiece piece = Ask(text, side, offset, boundary);
                pieces[static_cast<int>(side)] = piece;
                // "No piece" must be fully empty, with End -1 and no text; then the answer is
                // skipped for the range checks.
                if (piece.Start == -1) {
                    QVERIFY2(piece.End == -1 && piece.Text.isEmpty(), qPrintable(step));
                    continue;
                }
                // A real piece is non-empty and lies inside the text, and its text must equal that
                // slice of the whole.
                QVERIFY2(0 <= piece.Start && piece.Start < piece.End && piece.End <= length, qPrintable(step));
                QVERIFY2(piece.Text == whole.mid(piece.Start, piece.End - piece.Start), qPrintable(step));
            }
            const TPiece& before = pieces[0];
            const TPiece& at = pieces[1];
            const TPiece& after = pieces[2];
            const QString where = Describe(object, boundary, TSide::At, offset);
            // Outside the text, and anywhere in an empty text, all three answers must be "no
            // piece". This matches the "nothing in no text" row, where offset 0 of an empty text
            // gives nothing.
            if (offset < 0 || offset > length || length == 0) {
                QVERIFY2(before.Start == -1 && at.Start == -1 && after.Start == -1, qPrintable(where));
                continue;
            }
            // Inside the text, the piece at the offset must contain it.
            if (offset < length)
                QVERIFY2(at.Start <= offset && offset < at.End, qPrintable(where));
            else if (boundary == QAccessible::CharBoundary)
                QVERIFY2(at.Start == -1 && before.End == length, qPrintable(where));
            else
                QVERIFY2(at.End == length, qPrintable(where));
            // "before" and "at" must touch without gap or overlap, and likewise "at" and "after"
            // below.
            if (at.Start != -1 && before.Start != -1)
                QVERIFY2(before.End == at.Start, qPrintable(where));
            if (at.Start != -1 && after.Start != -1)
                QVERIFY2(after.Start == at.End, qPrintable(where));
            // With no boundary, every valid offset gives the whole text 0..length and nothing on
            // either side.
            if (boundary == QAccessible::NoBoundary)
                QVERIFY2(
                    at == (TPiece{whole, 0, length}) && before.Start == -1 && after.Start == -1, qPrintable(where));
        }
    }
    // The character a reader asks for alone is the one at the offset, a line break of two
    // as one.
    for (int offset = 0; offset < length; ++offset) {
        // This second pass steps by the answer's length, checking that a character query gives one
        // character, or "\r\n" whole.
        watchdog.Step(Describe(object, QAccessible::CharBoundary, TSide::At, offset).toStdString());
        const TPiece character = Ask(text, TSide::At, offset, QAccessible::CharBoundary);
        QVERIFY(character == (TPiece{whole.mid(offset, 1), offset, offset + 1})
            || (character == (TPiece{QStringLiteral("\r\n"), offset, offset + 2})));
        // The loop's ++offset then lands on End. After "\r\n" at 5..7 the next offset is 7, so the
        // "\n" is never asked alone.
        offset = character.End - 1;
    }
}

// Every object under node that has a text, with a name for each.
void TextObjects(QAccessibleInterface* node, QList<QAccessibleInterface*>& found)
{
    // Depth-first: a node is listed before its children, and children that come back null are
    // skipped.
    if (node->textInterface() != nullptr)
        found.append(node);
    for (int index = 0; index < node->childCount(); ++index)
        if (QAccessibleInterface* child = node->child(index))
            TextObjects(child, found);
}

class TAccessTextTest : public QObject {
    Q_OBJECT

private slots:
    // Installed once for the whole class, before any interface is queried.
    void initTestCase() { toolkit::InstallAccessibility(); }

    // A label and a list's editor hold each text; both answer every query at once.
    void EveryQueryAnswers_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("№") << QStringLiteral("№");
        QTest::newRow("«как»") << QStringLiteral("«как»");
        QTest::newRow("a space first") << QStringLiteral(" a");
        QTest::newRow("empty") << QString();
        QTest::newRow("two words") << QStringLiteral("a b");
        QTest::newRow("line breaks") << QStringLiteral("Первая строка.\nВторая? Да\r\n\nконец.");
        QTest::newRow("ends in spaces and a break") << QStringLiteral("Что?  \n");
        QString question;
        // Numbered words are appended until the text reaches at least 4000 characters. It is then
        // truncated to exactly 4000, the length at which the question's spoken text is cut.
        for (int word = 0; question.size() < 4000; ++word)
            question += QStringLiteral("«Слово%1», и ещё. ").arg(word);
        question.truncate(4000);
        QTest::newRow("a question of 4000 characters") << question;
    }
    void EveryQueryAnswers()
    {
        QFETCH(QString, text);
        QWidget window;
        // The spoken-text callback ignores the string it is given and returns the row's text,
        // whatever the caption "x" set next.
        toolkit::TLabel label(&window, toolkit::TLabel::TCharset::Cyrillic, toolkit::TLabel::TWordWrap::On);
        label.SetSpokenText([text](const std::string&) { return text; });
        label.SetCaption("x");
        toolkit::TComboBox list(&window);
        list.SetText(text);
        window.show();
        // The widgets are shown and exposed before their interfaces are queried.
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        // One watchdog covers both sweeps; each step gets the full 10 s to itself.
        qtsupport::TWatchdog watchdog(10s);
        AskEverything("label", QAccessible::queryAccessibleInterface(&label), watchdog);
        // A failed QVERIFY only returns from AskEverything, so the slot must check for failure
        // itself and stop before sweeping the editor.
        if (QTest::currentTestFailed())
            return;
        // The editor is reached through lineEdit(); its role and Value are checked before the
        // sweep.
        QAccessibleInterface* editor = QAccessible::queryAccessibleInterface(list.lineEdit());
        QCOMPARE(editor->role(), QAccessible::EditableText);
        QCOMPARE(editor->text(QAccessible::Value), text);
        AskEverything("list's editor", editor, watchdog);
    }

    // The pieces by boundary are what a reader of the text calls them.
    void PiecesByBoundary_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("boundary");
        QTest::addColumn<int>("side");
        QTest::addColumn<int>("offset");
        QTest::addColumn<QString>("piece");
        QTest::addColumn<int>("start");
        QTest::addColumn<int>("end");
        // The enums go in as int to fit the int columns; PiecesByBoundary casts them back.
        const auto row = [](const char* name, const QString& text, QAccessible::TextBoundaryType boundary, TSide side,
                             int offset, const QString& piece, int start, int end) {
            QTest::newRow(name) << text << int(boundary) << int(side) << offset << piece << start << end;
        };
        const QString words = QStringLiteral("a b");
        row("word at the first", words, QAccessible::WordBoundary, TSide::At, 0, QStringLiteral("a "), 0, 2);
        row("word at the second", words, QAccessible::WordBoundary, TSide::At, 2, QStringLiteral("b"), 2, 3);
        // Offset 3 equals the length of "a b", so "at" gives the last word.
        row("word at the end", words, QAccessible::WordBoundary, TSide::At, 3, QStringLiteral("b"), 2, 3);
        row("word before", words, QAccessible::WordBoundary, TSide::Before, 2, QStringLiteral("a "), 0, 2);
        row("word after", words, QAccessible::WordBoundary, TSide::After, 1, QStringLiteral("b"), 2, 3);
        row("no word after the last", words, QAccessible::WordBoundary, TSide::After, 2, QString(), -1, -1);
        row("character", words, QAccessible::CharBoundary, TSide::At, 1, QStringLiteral(" "), 1, 2);
        row("character before the end", words, QAccessible::CharBoundary, TSide::Before, 3, QStringLiteral("b"), 2, 3);
        // At the end there is no character, though "before" at the same offset gives "b".
        row("no character at the end", words, QAccessible::CharBoundary, TSide::At, 3, QString(), -1, -1);
        row("nothing at -1", words, QAccessible::SentenceBoundary, TSide::At, -1, QString(), -1, -1);
        row("nothing past the end", words, QAccessible::LineBoundary, TSide::Before, 4, QString(), -1, -1);
        row("№ as a word", QStringLiteral("№"), QAccessible::WordBoundary, TSide::At, 0, QStringLiteral("№"), 0, 1);
        row("« before the word", QStringLiteral("«как»"), QAccessible::WordBoundary, TSide::At, 0, QStringLiteral("«"),
            0, 1);
        row("the word and its »", QStringLiteral("«как»"), QAccessible::WordBoundary, TSide::At, 2,
            QStringLiteral("как»"), 1, 5);
        row("a space before the word", QStringLiteral(" a"), QAccessible::WordBoundary, TSide::At, 0,
            QStringLiteral(" "), 0, 1);
        const QString lines = QStringLiteral("Первая строка.\nВторая? Да");
        // The line includes its break: 14 characters plus "\n" give 0..15, and the second line
        // runs 15..25.
        row("line with its break", lines, QAccessible::LineBoundary, TSide::At, 3, QStringLiteral("Первая строка.\n"),
            0, 15);
        row("line after", lines, QAccessible::LineBoundary, TSide::After, 0, QStringLiteral("Вторая? Да"), 15, 25);
        row("paragraph at the end", lines, QAccessible::ParagraphBoundary, TSide::At, 25, QStringLiteral("Вторая? Да"),
            15, 25);
        // Offset 17 lies in the second sentence, which keeps its trailing space: 8 characters,
        // 15..23.
        row("sentence", lines, QAccessible::SentenceBoundary, TSide::At, 17, QStringLiteral("Вторая? "), 15, 23);
        row("sentence before", lines, QAccessible::SentenceBoundary, TSide::Before, 24, QStringLiteral("Вторая? "), 15,
            23);
        row("the whole text", lines, QAccessible::NoBoundary, TSide::At, 5, lines, 0, 25);
        row("nothing in no text", QString(), QAccessible::NoBoundary, TSide::At, 0, QString(), -1, -1);
    }
    void PiecesByBoundary()
    {
        QFETCH(QString, text);
        QFETCH(int, boundary);
        QFETCH(int, side);
        QFETCH(int, offset);
        QFETCH(QString, piece);
        QFETCH(int, start);
        QFETCH(int, end);
        QWidget window;
        toolkit::TComboBox list(&window);
        list.SetText(text);
        // Bounds the one query at 10 s; no step is named, since the row's name already tells which
        // query it is.
        const qtsupport::TWatchdog watchdog(10s);
        const TPiece got = Ask(QAccessible::queryAccessibleInterface(list.lineEdit())->textInterface(), TSide(side),
            offset, QAccessible::TextBoundaryType(boundary));
        QCOMPARE(got.Text, piece);
        QCOMPARE(got.Start, start);
        QCOMPARE(got.End, end);
    }

    // The window's own texts, as the program shows them: the question, the id, «№» and the
    // lists' editors.
    void EveryTextOfTheWindowAnswers()
    {
        TShownForm shown;
        TForm1& form = shown.form;
        // The question carries markup, <b> and <br>; the name expected below is plain text.
        form.WriteQuestionText("\xAB\xEA\xE0\xEA\xBB <b>\xD7\xF2\xEE</b> \xF7\xE8\xF2\xE0\xF2\xFC?<br>\xC4\xE0.");
        form.WriteIdentifier("4711");
        QList<QAccessibleInterface*> texts;
        // The whole form tree is walked from the window's interface, so every text object in it is
        // found.
        TextObjects(QAccessible::queryAccessibleInterface(&form), texts);
        QStringList names;
        for (QAccessibleInterface* node : texts)
            names << node->text(QAccessible::Name);
        // The three labels and the two editors.
        QCOMPARE(texts.size(), 5);
        // On failure, the message lists every name found.
        QVERIFY2(names.contains(QStringLiteral("«как» Что читать? Да.")), qPrintable(names.join(QLatin1String(" | "))));
        qtsupport::TWatchdog watchdog(10s);
        for (QAccessibleInterface* node : texts) {
            // The UTF-8 bytes are held in a local so the const char* passed on stays valid through
            // the sweep.
            const QByteArray name = node->text(QAccessible::Name).toUtf8();
            AskEverything(name.constData(), node, watchdog);
            if (QTest::currentTestFailed())
                return;
        }
        // The window goes on: it takes its question and ends on «Выход» as ever.
        form.WriteQuestionText("after");
        // The label's name must follow the new question after all the queries.
        QCOMPARE(QAccessible::queryAccessibleInterface(form.Label1)->text(QAccessible::Name), QStringLiteral("after"));
    }
};

// Registers the class with TestClasses so QtTestMain runs it.
qtsupport::TRegisterTest<TAccessTextTest> s_register;

} // namespace

#include "AccessTextTest.moc"
