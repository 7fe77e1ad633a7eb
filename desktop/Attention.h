#pragma once

class QString;
class QWidget;

namespace desktop {

// Makes a window's taskbar entry ask for the user's attention until the user is back in the
// program: the window, or a box over it, is active. Qt's alert reaches an X server only as a
// request to the window manager, which is lost where none takes it; so the window's own
// urgency hint is set too, and both are cleared again then. On Wayland the compositor is
// asked through xdg-activation, and it keeps the mark until the user comes to the window.
void RequestAttention(QWidget* window);

// Restores a window, brings it forward and gives it the focus. On Wayland the compositor
// lets a window take the focus only with an activation token from the program the user
// acted in (a notification server sends one with the action); without one it may only
// mark the window urgent.
void ActivateWindow(QWidget* window, const QString& activationToken);

} // namespace desktop
