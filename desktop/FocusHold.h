#pragma once

class QWidget;

namespace desktop {

// Keeps a box that opens while the user works in another program from taking the keyboard
// there: the next key would answer it unread. Called before the box is shown; on X11 the
// box then opens without the focus and asks for attention, and takes the focus once the
// user comes back (clicks the box, or brings one of the program's windows forward). On
// Wayland, and under mutter on X11, the box is shown only once the user comes back, and
// the program's window asks for attention until then. Elsewhere the box opens as any other.
void HoldFocusUntilUserReturns(QWidget* box);

} // namespace desktop
