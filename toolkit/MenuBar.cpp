#include "toolkit/MenuBar.h"

#include <QKeyEvent>
#include <QStyleOptionMenuItem>

namespace toolkit {

TMenuBar::TMenuBar(QWidget* window)
    : QMenuBar(window)
{
}

bool TMenuBar::eventFilter(QObject* watched, QEvent* event)
{
    // QMenuBar watches its window; a key no control took comes up to the window.
    if (watched == window() && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<const QKeyEvent*>(event);
        if (key->key() == Qt::Key_F10 && (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
            ToggleKeyboard();
            return true;
        }
    }
    return QMenuBar::eventFilter(watched, event);
}

void TMenuBar::ToggleKeyboard()
{
    // Qt enters and leaves the menu bar's keyboard mode only on Alt pressed and released
    // alone, and remembers the control to give the keyboard back to on Esc; F10 plays that
    // pair to the menu bar's own watch on the window.
    QKeyEvent altPressed(QEvent::ShortcutOverride, Qt::Key_Alt, Qt::AltModifier);
    QMenuBar::eventFilter(window(), &altPressed);
    QKeyEvent altReleased(QEvent::KeyRelease, Qt::Key_Alt, Qt::NoModifier);
    QMenuBar::eventFilter(window(), &altReleased);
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
