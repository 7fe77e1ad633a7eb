#include "toolkit/MessageDialog.h"

#include <algorithm>
#include <utility>

#include <QApplication>
#include <QScreen>
#include <QWindow>

#include "desktop/FocusHold.h"
#include "toolkit/Application.h"

namespace toolkit {

namespace {

TDialogHook& DialogHook()
{
    static TDialogHook hook;
    return hook;
}

// The program's window a box belongs to: the active one, or else one that shows.
QWidget* OwnerOf(const QWidget& box)
{
    if (QWidget* active = QApplication::activeWindow(); active != nullptr && active != &box)
        return active;
    const QWidgetList windows = QApplication::topLevelWidgets();
    const auto shown = std::find_if(windows.begin(), windows.end(),
        [&box](const QWidget* window) { return window != &box && window->isVisible(); });
    return shown != windows.end() ? *shown : nullptr;
}

} // namespace

TMessageBox::TMessageBox(
    Icon icon, const QString& title, const QString& text, StandardButtons buttons, TPlacement placement)
    : QMessageBox(icon, title, text, buttons)
    , m_placement(placement)
{
}

void TMessageBox::showEvent(QShowEvent* event)
{
    // QMessageBox takes its final size here, before the window system maps the box.
    QMessageBox::showEvent(event);
    const QWindow* owner = windowHandle() != nullptr ? windowHandle()->transientParent() : nullptr;
    if (m_placement != TPlacement::OverOwner)
        owner = nullptr;
    const QWidget* active = QApplication::activeWindow();
    const QScreen* screen = owner != nullptr ? owner->screen()
        : active != nullptr                  ? active->screen()
                                             : QGuiApplication::primaryScreen();
    if (screen == nullptr)
        return;
    // The frame counts where the window system has told it already. Over the window, the
    // box's frame, not yet known, is taken to be as wide as the window's own.
    const QRect desktop = screen->geometry();
    QSize framed = frameGeometry().size();
    QRect area = desktop;
    if (owner != nullptr) {
        framed = framed.expandedTo(size().grownBy(owner->frameMargins()));
        area = owner->frameGeometry();
    }
    const QPoint corner(std::clamp(area.left() + (area.width() - framed.width()) / 2, desktop.left(),
                            std::max(desktop.left(), desktop.right() + 1 - framed.width())),
        std::clamp(area.top() + (area.height() - framed.height()) / 2, desktop.top(),
            std::max(desktop.top(), desktop.bottom() + 1 - framed.height())));
    // Qt places the client area where move() asks for the frame's corner, at the frame it
    // knows; on X11 it knows none of a window not yet mapped. Over the window, the rest of
    // the frame taken to be the window's own is made room for.
    QPoint at = corner;
    if (owner != nullptr) {
        const QPoint known = geometry().topLeft() - frameGeometry().topLeft();
        at += QPoint(std::max(0, owner->frameMargins().left() - known.x()),
            std::max(0, owner->frameMargins().top() - known.y()));
    }
    move(at);
}

void ExecModal(QMessageBox& box)
{
    // Messages break lines with a carriage return and a line feed; the pair is one break.
    QString text = box.text();
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    box.setText(text);
    box.setWindowModality(Qt::ApplicationModal);
    // While the user works in another program, the box waits for them to come back to the
    // program's window. A box that is the program's first window is what the user started.
    const QWidgetList windows = QApplication::topLevelWidgets();
    if (QApplication::activeWindow() == nullptr
        && std::any_of(windows.begin(), windows.end(),
            [&box](const QWidget* window) { return window != &box && window->isVisible(); }))
        desktop::HoldFocusUntilUserReturns(&box);
    // The box belongs to the program's window, which the window manager keeps it with. Only
    // the window system is told: the box stays the caller's to destroy. Not on Wayland:
    // when a window with a parent closes, weston 10's kiosk shell looks for the window to
    // give the keyboard to only among those that a window without a parent sent back, finds
    // none, and leaves the keyboard to no window. Of the others, KWin alone would centre the
    // box over the window; mutter and sway place it as any new window.
    QWidget* owner = OwnerOf(box);
    if (owner != nullptr && owner->windowHandle() != nullptr
        && !QGuiApplication::platformName().startsWith(QLatin1String("wayland"))) {
        box.winId();
        box.windowHandle()->setTransientParent(owner->windowHandle());
    }
    if (DialogHook())
        DialogHook()(box);
    box.exec();
}

void SetDialogHook(TDialogHook hook)
{
    DialogHook() = std::move(hook);
}

void ShowMessage(const QString& text)
{
    TMessageBox box(QMessageBox::NoIcon, ApplicationTitle(), text, QMessageBox::Ok);
    // The text is the program's own, but shown as written, never as markup.
    box.setTextFormat(Qt::PlainText);
    box.setEscapeButton(QMessageBox::Ok);
    ExecModal(box);
}

} // namespace toolkit
