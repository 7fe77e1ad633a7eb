#pragma once

#include <functional>

namespace toolkit {

// Runs an action and takes any failure it raises to the error box, then returns to the
// caller as if the action had ended. This is the program's one catch: Qt lets no
// exception cross its event dispatch, so every handler and every paint runs inside it.
void Guard(const std::function<void()>& action) noexcept;

// A slot for connect() that runs a handler of the window inside Guard, dropping the
// signal's arguments: the handlers read what they need from the controls.
template <class TWindow> auto Guarded(TWindow* window, void (TWindow::*handler)())
{
    return [window, handler](auto&&...) { Guard([window, handler] { (window->*handler)(); }); };
}

} // namespace toolkit
