/*
 * Presents a QLineEdit to screen readers as text and editable text, reading and changing the line
 * edit itself on each call and keeping no state of its own. Pieces of text by boundary come from
 * the TReadableText base, which asks for text(0, characterCount()); since text(int, int) gives
 * nothing for a line edit that hides what is typed, those pieces are then empty at -1. Offsets
 * passed in are clamped to the text, so one out of range acts at the nearer end.
 */
#include "toolkit/accessibility/LineEditAccessible.h"

#include <algorithm>

#include <QFontMetrics>
#include <QLineEdit>
#include <QValidator>

namespace toolkit {

TLineEditAccessible::TLineEditAccessible(QLineEdit* lineEdit)
    : QAccessibleWidget(lineEdit, QAccessible::EditableText)
{
}

QLineEdit& TLineEditAccessible::LineEdit() const
{
    return *static_cast<QLineEdit*>(widget());
}

bool TLineEditAccessible::Shown() const
{
    // Any echo mode but Normal counts as hidden: Password, NoEcho and PasswordEchoOnEdit.
    return LineEdit().echoMode() == QLineEdit::Normal;
}

int TLineEditAccessible::Clamped(int offset) const
{
    return std::clamp(offset, 0, static_cast<int>(LineEdit().text().size()));
}

void* TLineEditAccessible::interface_cast(QAccessible::InterfaceType type)
{
    // Each cast moves the pointer to that base within this object; the text interface is the one
    // TReadableText derives from.
    if (type == QAccessible::TextInterface)
        return static_cast<QAccessibleTextInterface*>(this);
    if (type == QAccessible::EditableTextInterface)
        return static_cast<QAccessibleEditableTextInterface*>(this);
    return QAccessibleWidget::interface_cast(type);
}

QString TLineEditAccessible::text(QAccessible::Text kind) const
{
    // Hidden text shows as one '*' per character, so "abc" typed in Password mode gives "***";
    // NoEcho gives not even the length.
    if (kind == QAccessible::Value) {
        if (Shown())
            return LineEdit().text();
        if (LineEdit().echoMode() != QLineEdit::NoEcho)
            return QString(LineEdit().text().size(), QLatin1Char('*'));
        return {};
    }
    return QAccessibleWidget::text(kind);
}

void TLineEditAccessible::setText(QAccessible::Text kind, const QString& text)
{
    if (kind != QAccessible::Value) {
        QAccessibleWidget::setText(kind, text);
        return;
    }
    // The validator may fix up its copy; only an Acceptable result is set, and an Intermediate or
    // Invalid one changes nothing.
    QString newText = text;
    int position = 0;
    if (const QValidator* validator = LineEdit().validator();
        validator != nullptr && validator->validate(newText, position) != QValidator::Acceptable)
        return;
    LineEdit().setText(newText);
}

QAccessible::State TLineEditAccessible::state() const
{
    QAccessible::State state = QAccessibleWidget::state();
    if (LineEdit().isReadOnly())
        state.readOnly = true;
    else
        state.editable = true;
    state.passwordEdit = !Shown();
    state.selectableText = true;
    return state;
}

QString TLineEditAccessible::text(int startOffset, int endOffset) const
{
    if (!Shown())
        return {};
    // With "hello", (2, 99) gives "llo"; an end before the start, as (3, 1), gives a length of 0
    // and so an empty text.
    const int start = Clamped(startOffset);
    return LineEdit().text().mid(start, std::max(Clamped(endOffset) - start, 0));
}

int TLineEditAccessible::characterCount() const
{
    return static_cast<int>(LineEdit().text().size());
}

void TLineEditAccessible::selection(int selectionIndex, int* startOffset, int* endOffset) const
{
    *startOffset = *endOffset = 0;
    // A line edit has at most one selection, index 0; any other index, or no selection, reports 0
    // to 0.
    if (selectionIndex != 0 || !LineEdit().hasSelectedText())
        return;
    *startOffset = LineEdit().selectionStart();
    *endOffset = LineEdit().selectionEnd();
}

int TLineEditAccessible::selectionCount() const
{
    return LineEdit().hasSelectedText() ? 1 : 0;
}

void TLineEditAccessible::addSelection(int startOffset, int endOffset)
{
    setSelection(0, startOffset, endOffset);
}

void TLineEditAccessible::removeSelection(int selectionIndex)
{
    if (selectionIndex == 0)
        LineEdit().deselect();
}

void TLineEditAccessible::setSelection(int selectionIndex, int startOffset, int endOffset)
{
    if (selectionIndex != 0)
        return;
    const int start = Clamped(startOffset);
    // An end before the start gives a negative length: (4, 1) gives start 4 and length -3.
    LineEdit().setSelection(start, Clamped(endOffset) - start);
}

int TLineEditAccessible::cursorPosition() const
{
    return LineEdit().cursorPosition();
}

void TLineEditAccessible::setCursorPosition(int position)
{
    LineEdit().setCursorPosition(Clamped(position));
}

QRect TLineEditAccessible::characterRect(int offset) const
{
    // Empty when the text is hidden, the offset lies at or past its end, or the offset is
    // negative, as text() clamps both ends to 0.
    const QString shown = text(offset, offset + 1);
    if (shown.isEmpty() || offset < 0)
        return {};
    // The line edit tells where its cursor is drawn, scrolled as it is; the character lies
    // as far from the cursor as the text between them is wide.
    const QString text = LineEdit().text();
    const QFontMetrics metrics(LineEdit().font());
    const QRect cursor = LineEdit().inputMethodQuery(Qt::ImCursorRectangle).toRect();
    // E.g. cursor at offset 10 drawn at x 60, text before offset 4 is 28 wide and before offset 10
    // is 70 wide: x = 60 + 28 - 70 = 18.
    const int x = cursor.x() + metrics.horizontalAdvance(text.left(offset))
        - metrics.horizontalAdvance(text.left(LineEdit().cursorPosition()));
    const QRect onWidget(x, cursor.y(), metrics.horizontalAdvance(shown), cursor.height());
    return onWidget.translated(LineEdit().mapToGlobal(QPoint(0, 0)));
}

int TLineEditAccessible::offsetAtPoint(const QPoint& point) const
{
    return LineEdit().cursorPositionAt(LineEdit().mapFromGlobal(point));
}

void TLineEditAccessible::scrollToSubstring(int startIndex, int endIndex)
{
    // Placing the cursor at the end and then at the start has the line edit scroll each into view
    // in turn; the cursor ends at the start.
    LineEdit().setCursorPosition(Clamped(endIndex));
    LineEdit().setCursorPosition(Clamped(startIndex));
}

QString TLineEditAccessible::attributes(int offset, int* startOffset, int* endOffset) const
{
    // A line edit's text has no attributes of its own.
    *startOffset = *endOffset = offset;
    return {};
}

void TLineEditAccessible::deleteText(int startOffset, int endOffset)
{
    const int start = Clamped(startOffset);
    // Edits go through QLineEdit::setText, which, unlike the Value path of setText above, does not
    // run the validator, and which clears the selection.
    LineEdit().setText(LineEdit().text().remove(start, std::max(Clamped(endOffset) - start, 0)));
}

void TLineEditAccessible::insertText(int offset, const QString& text)
{
    LineEdit().setText(LineEdit().text().insert(Clamped(offset), text));
}

void TLineEditAccessible::replaceText(int startOffset, int endOffset, const QString& text)
{
    const int start = Clamped(startOffset);
    LineEdit().setText(LineEdit().text().replace(start, std::max(Clamped(endOffset) - start, 0), text));
}

} // namespace toolkit
