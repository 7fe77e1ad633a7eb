#include "desktop/Attention.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QTimer>
#include <QWidget>

#ifdef QWATCH_HAVE_XCB
#include <xcb/xcb.h>
#endif

#include "desktop/ActivationToken.h"
#include "desktop/WaylandAttention.h"

namespace desktop {

namespace {

#ifdef QWATCH_HAVE_XCB
// WM_HINTS is nine 32-bit fields, the flags first; this flag marks the window urgent.
constexpr std::uint32_t UrgencyHint = 1u << 8;

void SetUrgencyHint(QWidget* window, bool urgent)
{
    auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    if (x11 == nullptr || x11->connection() == nullptr)
        return;
    xcb_connection_t* connection = x11->connection();
    const auto id = static_cast<xcb_window_t>(window->winId());
    // The other fields are Qt's (input focus, group leader): read, change one bit, write back.
    std::array<std::uint32_t, 9> hints{};
    const xcb_get_property_cookie_t cookie
        = xcb_get_property(connection, 0, id, XCB_ATOM_WM_HINTS, XCB_ATOM_WM_HINTS, 0, hints.size());
    const std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> reply(
        xcb_get_property_reply(connection, cookie, nullptr), &std::free);
    if (reply && reply->format == 32) {
        const int count = std::min<int>(xcb_get_property_value_length(reply.get()) / 4, hints.size());
        const auto* values = static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get()));
        std::copy(values, values + count, hints.begin());
    }
    if (((hints[0] & UrgencyHint) != 0) == urgent)
        return;
    hints[0] = urgent ? hints[0] | UrgencyHint : hints[0] & ~UrgencyHint;
    xcb_change_property(
        connection, XCB_PROP_MODE_REPLACE, id, XCB_ATOM_WM_HINTS, XCB_ATOM_WM_HINTS, 32, hints.size(), hints.data());
    xcb_flush(connection);
}
#else
void SetUrgencyHint(QWidget*, bool) { }
#endif

const QString WatchName = QStringLiteral("desktop-attention-watch");

// How long a window manager or compositor has to give the window the focus it asked for.
constexpr std::chrono::milliseconds RefusalGrace{1000};

// Sets the urgency hint on request and clears it once the window becomes active.
class TAttentionWatch : public QObject {
public:
    explicit TAttentionWatch(QWidget* window)
        : QObject(window)
        , m_window(window)
    {
        setObjectName(WatchName);
        window->installEventFilter(this);
    }

    void Request()
    {
        m_urgent = true;
        SetUrgencyHint(m_window, true);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (m_urgent && watched == m_window && event->type() == QEvent::ActivationChange
            && m_window->isActiveWindow()) {
            m_urgent = false;
            SetUrgencyHint(m_window, false);
        }
        return false;
    }

private:
    QWidget* m_window;
    bool m_urgent = false;
};

} // namespace

void RequestAttention(QWidget* window)
{
    if (window->isActiveWindow())
        return;
    QApplication::alert(window, 0);
    // Qt's alert does nothing on Wayland, where the compositor is asked in its own words.
    RequestWaylandAttention(window->windowHandle());
    auto* watch = dynamic_cast<TAttentionWatch*>(window->findChild<QObject*>(WatchName, Qt::FindDirectChildrenOnly));
    if (watch == nullptr)
        watch = new TAttentionWatch(window);
    watch->Request();
}

void ActivateWindow(QWidget* window, const QString& activationToken)
{
    const auto activate = [window] {
        window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
        window->show();
        window->raise();
        window->activateWindow();
        // A desktop that refuses the focus may have dropped the request for attention with
        // it: the window asks again until the user comes to it.
        QTimer::singleShot(RefusalGrace, window, [window] { RequestAttention(window); });
    };
    // Only Qt's Wayland platform reads the token, and from the environment.
    if (QGuiApplication::platformName().startsWith(QLatin1String("wayland")))
        WithActivationToken(window, activationToken, activate);
    else
        activate();
}

} // namespace desktop
