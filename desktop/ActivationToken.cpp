/*
 * Sets XDG_ACTIVATION_TOKEN around an action only when no other thread may be reading the
 * environment, judged by TNotifier::AnyConnecting and a callback registered through
 * SetEnvironmentReadersBusy. Otherwise a timer on context checks every 20 ms for up to 1000 ms,
 * then runs the action with the token if all is quiet by then, or without it.
 */
#include "desktop/ActivationToken.h"

#include <chrono>
#include <utility>

#include <QObject>
#include <QString>
#include <QTimer>

#include "desktop/Notifier.h"

namespace desktop {

namespace {

using namespace std::chrono_literals;

constexpr auto RetryInterval = 20ms;
constexpr auto LongestWait = 1000ms;

// Kept as a function-local static, so it is built on first use whatever order other statics start
// in.
std::function<bool()>& ReadersBusy()
{
    static std::function<bool()> s_busy;
    return s_busy;
}

bool EnvironmentQuiet()
{
    // With no callback registered, only connecting notifiers count as readers.
    return !TNotifier::AnyConnecting() && (!ReadersBusy() || !ReadersBusy()());
}

void RunWithToken(const QString& token, const std::function<void()>& action)
{
    qputenv("XDG_ACTIVATION_TOKEN", token.toUtf8());
    // The destructor removes the variable even if the action throws.
    struct TRemove {
        ~TRemove() { qunsetenv("XDG_ACTIVATION_TOKEN"); }
    } remove;
    action();
}

} // namespace

void SetEnvironmentReadersBusy(std::function<bool()> busy)
{
    ReadersBusy() = std::move(busy);
}

void WithActivationToken(QObject* context, const QString& token, std::function<void()> action)
{
    if (token.isEmpty()) {
        action();
        return;
    }
    if (EnvironmentQuiet()) {
        RunWithToken(token, action);
        return;
    }
    // Parented to context, so if context is destroyed first the timer and its pending action go
    // with it.
    auto* timer = new QTimer(context);
    timer->setInterval(RetryInterval);
    const auto deadline = std::chrono::steady_clock::now() + LongestWait;
    QObject::connect(timer, &QTimer::timeout, context, [timer, token, action = std::move(action), deadline] {
        const bool quiet = EnvironmentQuiet();
        if (!quiet && std::chrono::steady_clock::now() < deadline)
            return;
        timer->stop();
        // deleteLater, since this runs inside the timer's own timeout signal.
        timer->deleteLater();
        if (quiet)
            RunWithToken(token, action);
        else
            action();
    });
    timer->start();
}

} // namespace desktop
