#include "toolkit/MenuBar.h"

#include <algorithm>
#include <utility>

#include <QAccessible>
#include <QActionEvent>
#include <QApplication>
#include <QKeyEvent>
#include <QStyleOptionMenuItem>

namespace toolkit {

TMenuBar::TMenuBar(QWidget* window)
    : QMenuBar(window)
{
    // Alt gives the menu bar the keyboard in Qt's own code; the control it came from is
    // noted here, as F10 notes it.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget* before, QWidget* now) {
        if (now == this && before != nullptr && before != this && before->window() == this->window())
            m_returnFocus = before;
    });
}

bool TMenuBar::eventFilter(QObject* watched, QEvent* event)
{
    // QMenuBar watches its window; a key that no control took comes up to the window, and
    // one the menu bar itself leaves too.
    if (watched == window() && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<const QKeyEvent*>(event);
        if (key->key() == Qt::Key_F10 && (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
            if (hasFocus() && activeAction() != nullptr) {
                QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
                keyPressEvent(&escape);
            } else {
                TakeKeyboard();
            }
            return true;
        }
    }
    // Under a screen reader Qt hands each key to the reader first, and delivers a copy of it
    // once the reader has answered, often after the key's release has come. QMenuBar would
    // take the copies of Alt for a second Alt and leave the menu as soon as Alt entered it;
    // only the keys that come from the keyboard itself count.
    if ((event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease) && !event->spontaneous()) {
        const int key = static_cast<const QKeyEvent*>(event)->key();
        if (key == Qt::Key_Alt || key == Qt::Key_Meta)
            return false;
    }
    return QMenuBar::eventFilter(watched, event);
}

void TMenuBar::TakeKeyboard()
{
    const QList<QAction*> items = actions();
    const auto first = std::find_if(items.begin(), items.end(),
        [](const QAction* item) { return item->isVisible() && item->isEnabled() && !item->isSeparator(); });
    if (first == items.end())
        return;
    // Qt enters its keyboard mode only on Alt; for F10 the menu bar makes the first item
    // current and takes the focus, and gives the keyboard back itself. The item comes first,
    // as with Alt: the focus then tells a screen reader of it.
    if (QApplication::focusWidget() != this)
        m_returnFocus = QApplication::focusWidget();
    setActiveAction(*first);
    setFocus(Qt::MenuBarFocusReason);
}

void TMenuBar::keyPressEvent(QKeyEvent* event)
{
    QMenuBar::keyPressEvent(event);
    // After Enter or Esc no item is current any more.
    if (activeAction() == nullptr)
        GiveKeyboardBack();
}

void TMenuBar::GiveKeyboardBack()
{
    const QPointer<QWidget> returnFocus = std::exchange(m_returnFocus, nullptr);
    // A box that Enter opened may have the focus still; the window's own is the menu bar's.
    if (returnFocus != nullptr && window()->focusWidget() == this)
        returnFocus->setFocus(Qt::MenuBarFocusReason);
}

void TMenuBar::focusInEvent(QFocusEvent* event)
{
    QAction* const current = activeAction();
    QMenuBar::focusInEvent(event);
    // An item made current before the keyboard came (by Alt, F10 or the pointer) was not
    // told of as focused then; it is now. One that Qt makes current here is told of as it
    // becomes current.
    if (current != nullptr && current == activeAction())
        AnnounceFocus(current);
    // The menu bar is the window's focus still when a box that one of its items opened
    // closes, and the window, active again, gives it the keyboard with no item current;
    // F10 would then find the keyboard on it already. The control it came from takes the
    // keyboard back, as after Esc.
    if (event->reason() == Qt::MenuBarFocusReason || activeAction() != nullptr)
        return;
    const QPointer<QWidget> returnFocus = std::exchange(m_returnFocus, nullptr);
    if (returnFocus != nullptr && returnFocus->isVisible() && returnFocus->isEnabled())
        returnFocus->setFocus(event->reason());
    else
        focusNextChild();
}

void TMenuBar::focusOutEvent(QFocusEvent* event)
{
    QMenuBar::focusOutEvent(event);
    // A box over the window takes the keyboard only for a while; a click or Tab elsewhere
    // leaves the menu bar, and no item stays highlighted.
    if (m_returnFocus == nullptr || event->reason() == Qt::ActiveWindowFocusReason
        || event->reason() == Qt::PopupFocusReason)
        return;
    m_returnFocus = nullptr;
    QEvent leave(QEvent::Leave);
    leaveEvent(&leave);
}

void TMenuBar::actionEvent(QActionEvent* event)
{
    QMenuBar::actionEvent(event);
    // QMenuBar tells a screen reader that an item has the focus as soon as it is highlighted,
    // by the pointer's hover too while the keyboard is elsewhere. The reader then takes the
    // hovered item for the focus, and says nothing when F10 or Alt puts the keyboard on that
    // same item. Its handler of the item's hover gives way to ours.
    if (event->type() != QEvent::ActionAdded)
        return;
    QAction* item = event->action();
    disconnect(item, &QAction::hovered, this, nullptr);
    connect(item, &QAction::hovered, this, [this, item] { ItemHovered(item); });
}

void TMenuBar::ItemHovered(QAction* item)
{
    emit hovered(item);
    if (hasFocus())
        AnnounceFocus(item);
}

void TMenuBar::AnnounceFocus(QAction* item)
{
    if (!QAccessible::isActive())
        return;
    QAccessibleEvent focus(this, QAccessible::Focus);
    focus.setChild(static_cast<int>(actions().indexOf(item)));
    QAccessible::updateAccessibility(&focus);
}

void TMenuBar::initStyleOption(QStyleOptionMenuItem* option, const QAction* action) const
{
    QMenuBar::initStyleOption(option, action);
    // Styles such as Fusion highlight an item only while it is pressed or open; the item
    // the keyboard is on must show too, or the user cannot see what Enter will run.
    if (hasFocus() && (option->state & QStyle::State_Selected))
        option->state |= QStyle::State_Sunken;
}

} // namespace toolkit
