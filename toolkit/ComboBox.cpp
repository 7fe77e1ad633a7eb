#include "toolkit/ComboBox.h"

#include <limits>
#include <utility>

#include <QAbstractItemView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QScrollBar>
#include <QSignalBlocker>

namespace toolkit {

TComboBox::TComboBox(QWidget* parent)
    : QComboBox(parent)
{
    setEditable(true);
    setInsertPolicy(QComboBox::NoInsert);
    setMaxVisibleItems(8);
    // QLineEdit stops at 32767 characters; what the user types or pastes has no limit.
    lineEdit()->setMaxLength(std::numeric_limits<int>::max());
    // The completion below replaces Qt's, which completes without making an entry current.
    setCompleter(nullptr);
    connect(lineEdit(), &QLineEdit::textEdited, this, [this](const QString& text) { Edited(text); });
    connect(this, &QComboBox::activated, this, [this](int) { Changed(); });
}

void TComboBox::SetText(const QString& text)
{
    const QSignalBlocker blocker(this);
    setCurrentIndex(-1);
    lineEdit()->setText(text);
    lineEdit()->setCursorPosition(0);
}

void TComboBox::SetOnChange(std::function<void()> onChange)
{
    m_onChange = std::move(onChange);
}

void TComboBox::keyPressEvent(QKeyEvent* event)
{
    // The box's editor gets its keys through here. A typed character is told apart from
    // Backspace, Delete, cutting and pasting, which edit the text too but never complete it.
    const QString typed = event->text();
    m_typing = !typed.isEmpty() && typed.at(0).isPrint()
        && !(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier));
    QComboBox::keyPressEvent(event);
    m_typing = false;
}

void TComboBox::showPopup()
{
    // Qt cuts an entry wider than the box out of its middle; the open list widens to show
    // every entry whole instead.
    QAbstractItemView* list = view();
    list->setMinimumWidth(
        list->sizeHintForColumn(0) + list->verticalScrollBar()->sizeHint().width() + 2 * list->frameWidth());
    QComboBox::showPopup();
}

void TComboBox::focusOutEvent(QFocusEvent* event)
{
    QComboBox::focusOutEvent(event);
    // A box the user has left shows its text from the start; QLineEdit keeps it scrolled to
    // the cursor. The open list and a box over the window take the focus only for a while.
    if (event->reason() != Qt::PopupFocusReason && event->reason() != Qt::ActiveWindowFocusReason)
        lineEdit()->setCursorPosition(0);
}

void TComboBox::Edited(const QString& text)
{
    QLineEdit* edit = lineEdit();
    if (m_typing && edit->cursorPosition() == text.size() && !text.isEmpty()) {
        for (int index = 0; index < count(); ++index) {
            const QString entry = itemText(index);
            if (!entry.startsWith(text, Qt::CaseInsensitive))
                continue;
            {
                const QSignalBlocker blocker(this);
                setCurrentIndex(index);
                edit->setText(entry);
                // The completed part stays selected, so the next character replaces it.
                edit->setSelection(entry.size(), text.size() - entry.size());
            }
            Changed();
            return;
        }
    }
    SetIndexKeepingText(findText(text, Qt::MatchFixedString));
    Changed();
}

void TComboBox::SetIndexKeepingText(int index)
{
    if (index == currentIndex())
        return;
    // QComboBox writes the entry's text into the box when the current entry changes; an
    // edit keeps what the user left there, cursor and all.
    QLineEdit* edit = lineEdit();
    const QString text = edit->text();
    const int cursor = edit->cursorPosition();
    const QSignalBlocker blocker(this);
    setCurrentIndex(index);
    edit->setText(text);
    edit->setCursorPosition(cursor);
}

void TComboBox::Changed()
{
    if (m_onChange)
        m_onChange();
}

} // namespace toolkit
