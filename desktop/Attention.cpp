#include "desktop/Attention.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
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

xcb_atom_t Atom(xcb_connection_t* connection, const char* name)
{
    const std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, std::strlen(name), name), nullptr),
        &std::free);
    return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

// Qt's alert also marks the window _NET_WM_STATE_DEMANDS_ATTENTION, and takes the mark back
// only once that window itself is active; a box over it, active in its place, leaves it. The
// window manager, which keeps that state, is asked to drop it.
void DropDemandsAttention(QWidget* window)
{
    auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    if (x11 == nullptr || x11->connection() == nullptr)
        return;
    xcb_connection_t* connection = x11->connection();
    const auto id = static_cast<xcb_window_t>(window->winId());
    const std::unique_ptr<xcb_get_geometry_reply_t, decltype(&std::free)> geometry(
        xcb_get_geometry_reply(connection, xcb_get_geometry(connection, id), nullptr), &std::free);
    if (!geometry)
        return;
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = id;
    message.type = Atom(connection, "_NET_WM_STATE");
    message.data.data32[0] = 0; // remove
    message.data.data32[1] = Atom(connection, "_NET_WM_STATE_DEMANDS_ATTENTION");
    message.data.data32[3] = 1; // asked by the application
    xcb_send_event(connection, 0, geometry->root,
        XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
        reinterpret_cast<const char*>(&message));
    xcb_flush(connection);
}
#else
void SetUrgencyHint(QWidget*, bool) { }
void DropDemandsAttention(QWidget*) { }
#endif

const QString WatchName = QStringLiteral("desktop-attention-watch");

// How long a window manager or compositor has to give the window the focus it asked for.
constexpr std::chrono::milliseconds RefusalGrace{1000};

// Sets the urgency hint on request and clears it once the user is back: the window becomes
// active, or another of the program's windows does, as a modal box over it while they read
// it.
class TAttentionWatch : public QObject {
public:
    explicit TAttentionWatch(QWidget* window)
        : QObject(window)
        , m_window(window)
    {
        setObjectName(WatchName);
        window->installEventFilter(this);
        connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
            if (state == Qt::ApplicationActive)
                Clear();
        });
    }

    void Request()
    {
        m_urgent = true;
        SetUrgencyHint(m_window, true);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == m_window && event->type() == QEvent::ActivationChange && m_window->isActiveWindow())
            Clear();
        return false;
    }

private:
    void Clear()
    {
        if (!m_urgent)
            return;
        m_urgent = false;
        SetUrgencyHint(m_window, false);
        if (!m_window->isActiveWindow())
            DropDemandsAttention(m_window);
    }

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
