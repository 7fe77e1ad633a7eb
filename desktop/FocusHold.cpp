#include "desktop/FocusHold.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QEvent>
#include <QEventLoop>
#include <QGuiApplication>
#include <QMetaObject>
#include <QWidget>
#include <QWindow>

#ifdef QWATCH_HAVE_XCB
#include <xcb/xcb.h>
#endif

#include "desktop/Attention.h"

namespace desktop {

namespace {

// The program's window a box belongs to: its parent's, or else one that shows.
QWidget* OwnerOf(QWidget* box)
{
    QWidget* owner = box->parentWidget() != nullptr ? box->parentWidget()->window() : nullptr;
    if (owner != nullptr && owner->isVisible())
        return owner;
    const QWidgetList windows = QApplication::topLevelWidgets();
    const auto shown = std::find_if(
        windows.begin(), windows.end(), [box](const QWidget* window) { return window != box && window->isVisible(); });
    return shown != windows.end() ? *shown : nullptr;
}

// The box is not shown until the user comes back to the program, whose window asks for
// their attention meanwhile; the program goes on as while a box is open. For desktops where
// no box can open without taking the keyboard.
void WaitForUser(QWidget* box)
{
    QWidget* owner = OwnerOf(box);
    if (owner == nullptr || QGuiApplication::applicationState() == Qt::ApplicationActive)
        return;
    RequestAttention(owner);
    QEventLoop wait;
    QObject::connect(qApp, &QGuiApplication::applicationStateChanged, &wait, [&wait](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive)
            wait.quit();
    });
    wait.exec();
}

// On Wayland the compositor alone decides whether a new window takes the keyboard, and
// mutter gives it to the box whatever the box asks.
bool OnWayland()
{
    return QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
}

} // namespace

#ifdef QWATCH_HAVE_XCB

namespace {

xcb_atom_t Atom(xcb_connection_t* connection, const char* name)
{
    const std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, std::strlen(name), name), nullptr),
        &std::free);
    return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

// Qt asks the window manager to activate every modal window it maps, stamped with the
// latest time the program has seen, and mutter grants a request newer than the user's last
// input whatever the window's hints say: it focuses the frame round a box that takes no
// focus, then a window of its own, and the program the user types in loses the keyboard.
// Under mutter the box waits unshown, as on Wayland. It names itself on the window that
// _NET_SUPPORTING_WM_CHECK gives, as GNOME Shell or as Mutter.
bool ActivatesEveryRequest(xcb_connection_t* connection)
{
    const auto property = [connection](xcb_window_t window, xcb_atom_t name, xcb_atom_t type) {
        return std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)>(
            xcb_get_property_reply(connection, xcb_get_property(connection, 0, window, name, type, 0, 64), nullptr),
            &std::free);
    };
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    if (screen == nullptr)
        return false;
    const auto check = property(screen->root, Atom(connection, "_NET_SUPPORTING_WM_CHECK"), XCB_ATOM_WINDOW);
    if (!check || check->format != 32 || xcb_get_property_value_length(check.get()) < 4)
        return false;
    const auto manager = *static_cast<const xcb_window_t*>(xcb_get_property_value(check.get()));
    const auto name = property(manager, Atom(connection, "_NET_WM_NAME"), Atom(connection, "UTF8_STRING"));
    if (!name || name->format != 8)
        return false;
    const std::string_view text(
        static_cast<const char*>(xcb_get_property_value(name.get())), xcb_get_property_value_length(name.get()));
    return text == "GNOME Shell" || text == "Mutter";
}

// A box that does not accept the focus keeps the X focus where it is, but Qt's xcb platform
// still asks the window manager to activate the application's modal window as it maps it,
// and takes its own request for the box being active: that is kept from Qt. The window
// manager may also offer the box the focus (WM_TAKE_FOCUS) of its own accord, as it maps it
// and in answer to Qt's request: openbox does both where it has seen no input since its last
// focus change, stamped with its own clock, as late as the offer that comes of the user's
// switching to the box. So the box takes no offers (its WM_PROTOCOLS leave WM_TAKE_FOCUS
// out) until Qt's request has gone by. The window manager reads that request before the
// change of protocols that follows it, so an offer after it comes of something the user did:
// they switched to the box, or brought the program's window forward (xfwm4 hands the focus
// on to the modal box over it). The program stays inactive, and its notifications keep
// coming, until the user comes back.
class TFocusHold : public QObject, public QAbstractNativeEventFilter {
public:
    TFocusHold(QWidget* box, xcb_connection_t* connection)
        : QObject(box)
        , m_box(box)
        , m_connection(connection)
        , m_activeWindow(Atom(connection, "_NET_ACTIVE_WINDOW"))
        , m_protocols(Atom(connection, "WM_PROTOCOLS"))
        , m_takeFocus(Atom(connection, "WM_TAKE_FOCUS"))
    {
        box->setWindowFlag(Qt::WindowDoesNotAcceptFocus);
        qApp->installEventFilter(this);
        qApp->installNativeEventFilter(this);
    }

    ~TFocusHold() override { Release(); }

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) override
    {
        if (!m_held || eventType != "xcb_generic_event_t")
            return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        switch (event->response_type & ~0x80) {
        case XCB_CLIENT_MESSAGE: {
            const auto* client = reinterpret_cast<const xcb_client_message_event_t*>(event);
            if (client->window != m_box->internalWinId())
                return false;
            if (client->type == m_activeWindow) {
                TakeOffers();
                return true;
            }
            if (client->type != m_protocols || client->data.data32[0] != m_takeFocus)
                return false;
            // An offer to a box that takes none was not meant for it.
            if (m_withheldProtocols)
                return true;
            // The user came back. The window manager offers the focus to a box that did not
            // accept it rather than setting it, and waits for the box to take it: KWin leaves
            // the box inactive until the focus arrives, and meanwhile ignores the box's own
            // request to be activated. Qt takes no offer for a window that no modal blocks.
            Return();
            xcb_set_input_focus(m_connection, XCB_INPUT_FOCUS_PARENT, BoxWindow(), client->data.data32[1]);
            xcb_flush(m_connection);
            return false;
        }
        case XCB_FOCUS_IN: {
            // The window manager gave the focus to one of the program's other windows: the
            // user came back. Qt hands it on to the modal box, which takes it now.
            const auto* focus = reinterpret_cast<const xcb_focus_in_event_t*>(event);
            if (focus->mode != XCB_NOTIFY_MODE_GRAB && focus->mode != XCB_NOTIFY_MODE_UNGRAB
                && focus->detail != XCB_NOTIFY_DETAIL_POINTER)
                Return();
            return false;
        }
        default:
            return false;
        }
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (!m_held)
            return false;
        if (watched == m_box && event->type() == QEvent::Show) {
            // The box's X window exists by now, and is not mapped yet.
            WithholdOffers();
            QMetaObject::invokeMethod(
                m_box,
                [box = m_box] {
                    // The taskbar shows the program's window, whose entry asks too.
                    RequestAttention(box);
                    if (QWidget* owner = OwnerOf(box))
                        RequestAttention(owner);
                },
                Qt::QueuedConnection);
        } else if (event->type() == QEvent::MouseButtonPress && watched->isWidgetType()
            && static_cast<QWidget*>(watched)->window() == m_box) {
            Return();
        }
        return false;
    }

private:
    xcb_window_t BoxWindow() const { return static_cast<xcb_window_t>(m_box->internalWinId()); }

    // Qt's protocols for the box, but WM_TAKE_FOCUS.
    void WithholdOffers()
    {
        const xcb_get_property_cookie_t cookie
            = xcb_get_property(m_connection, 0, BoxWindow(), m_protocols, XCB_ATOM_ATOM, 0, 32);
        const std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> reply(
            xcb_get_property_reply(m_connection, cookie, nullptr), &std::free);
        if (!reply || reply->format != 32)
            return;
        const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply.get()));
        const std::vector<xcb_atom_t> qtProtocols(atoms, atoms + xcb_get_property_value_length(reply.get()) / 4);
        std::vector<xcb_atom_t> protocols = qtProtocols;
        if (std::erase(protocols, m_takeFocus) == 0)
            return;
        SetProtocols(protocols);
        m_withheldProtocols = qtProtocols;
    }

    void TakeOffers()
    {
        if (!m_withheldProtocols)
            return;
        SetProtocols(*m_withheldProtocols);
        m_withheldProtocols.reset();
    }

    void SetProtocols(const std::vector<xcb_atom_t>& protocols)
    {
        xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, BoxWindow(), m_protocols, XCB_ATOM_ATOM, 32,
            protocols.size(), protocols.data());
        xcb_flush(m_connection);
    }

    // The user is back: the box accepts the focus again and asks for it.
    void Return()
    {
        Release();
        TakeOffers();
        m_box->overrideWindowFlags(m_box->windowFlags() & ~Qt::WindowDoesNotAcceptFocus);
        if (QWindow* window = m_box->windowHandle())
            window->setFlag(Qt::WindowDoesNotAcceptFocus, false);
        QMetaObject::invokeMethod(
            m_box, [box = m_box] { box->activateWindow(); }, Qt::QueuedConnection);
    }

    void Release()
    {
        if (!m_held)
            return;
        m_held = false;
        qApp->removeNativeEventFilter(this);
        qApp->removeEventFilter(this);
    }

    QWidget* m_box;
    xcb_connection_t* m_connection;
    xcb_atom_t m_activeWindow;
    xcb_atom_t m_protocols;
    xcb_atom_t m_takeFocus;
    // Qt's WM_PROTOCOLS for the box, while the box leaves WM_TAKE_FOCUS out of them.
    std::optional<std::vector<xcb_atom_t>> m_withheldProtocols;
    bool m_held = true;
};

} // namespace

void HoldFocusUntilUserReturns(QWidget* box)
{
    if (OnWayland()) {
        WaitForUser(box);
        return;
    }
    auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    if (x11 == nullptr || x11->connection() == nullptr)
        return;
    if (ActivatesEveryRequest(x11->connection())) {
        WaitForUser(box);
        return;
    }
    new TFocusHold(box, x11->connection());
}

#else

void HoldFocusUntilUserReturns(QWidget* box)
{
    if (OnWayland())
        WaitForUser(box);
}

#endif

} // namespace desktop
