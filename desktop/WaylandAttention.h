#pragma once

class QWindow;

namespace desktop {

// Asks a Wayland compositor to mark a window as wanting the user's attention. The protocol's
// way is an xdg-activation request with a token the compositor will not honour with the
// focus: a token asked for without an input event behind it. GNOME and KDE then flag the
// window until the user comes to it. The request goes over Qt's own connection on an event
// queue of this program's, and never waits: the answer is picked up on the next passes of the
// event loop, and a compositor that gives none within a few seconds is let be. Only on GNOME
// and KDE, which flag the window for such a token: others may give it the focus. Does
// nothing on other platforms, or where the compositor lacks xdg-activation.
void RequestWaylandAttention(QWindow* window);

} // namespace desktop
