#pragma once

#include <functional>

class QObject;
class QString;

namespace desktop {

// Tells whether a thread outside toolkit may be reading the process environment through
// the C library, whose getenv takes no lock that setenv would wait for. A notifier opening
// its bus counts as such a thread too.
void SetEnvironmentReadersBusy(std::function<bool()> busy);

// Runs action with XDG_ACTIVATION_TOKEN set to token: Qt's wayland plugin takes it from
// there when a window asks to be activated, and a program started meanwhile inherits it.
// The variable is removed afterwards. While another thread may read the environment the
// action waits on context's thread for it to be done (a second at most), and then runs
// without the token. An empty token runs the action at once. An action that may wait runs
// from the event loop, so it must raise no failure: the caller's own catch goes inside it.
void WithActivationToken(QObject* context, const QString& token, std::function<void()> action);

} // namespace desktop
