#include "desktop/WaylandAttention.h"

#ifdef QWATCH_HAVE_WAYLAND

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <QWindow>
#include <qpa/qplatformnativeinterface.h>

#include <wayland-client.h>

#include "xdg-activation-v1-client-protocol.h"

namespace desktop {

namespace {

using namespace std::chrono_literals;

// How often the program's event queue is looked at while an answer is awaited, and for how long.
constexpr auto PumpInterval = 20ms;
constexpr auto LongestWait = 5000ms;

// The program's own binding of xdg-activation on Qt's connection. Its objects live on a queue
// of their own, which Qt never dispatches and this dispatches from a timer: Qt reads the
// connection, and the events for this queue wait there until the timer comes.
class TWaylandActivation {
public:
    // Null off Wayland, and after the application's loop has ended.
    static TWaylandActivation* Instance();

    void Request(QWindow* window);

private:
    struct TPending {
        TWaylandActivation* Owner;
        QPointer<QWindow> Window;
        xdg_activation_token_v1* Token = nullptr;
        std::chrono::steady_clock::time_point Since;
        bool Done = false;
    };

    explicit TWaylandActivation(wl_display* display);
    ~TWaylandActivation();

    void AskToken(TPending& pending);
    void Activate(TPending& pending, const char* token);
    void Pump();
    void Forget(TPending& pending);

    static void OnGlobal(void* data, wl_registry* registry, std::uint32_t name, const char* interface, std::uint32_t);
    static void OnGlobalRemove(void*, wl_registry*, std::uint32_t) { }
    static void OnGlobalsListed(void* data, wl_callback* callback, std::uint32_t);
    static void OnTokenDone(void* data, xdg_activation_token_v1*, const char* token);

    wl_display* m_display;
    wl_event_queue* m_queue;
    // The display as a proxy whose new objects go to m_queue.
    wl_display* m_wrapper;
    wl_registry* m_registry;
    // Answers once the compositor has told every global; null from then on.
    wl_callback* m_globalsListed;
    xdg_activation_v1* m_activation = nullptr;
    // Held by pointer: each is the data of its token's listener.
    std::vector<std::unique_ptr<TPending>> m_pending;
    QTimer m_pump;
};

bool s_loopEnded = false;
TWaylandActivation* s_instance = nullptr;

void* SurfaceOf(QWindow* window)
{
    if (window == nullptr || window->handle() == nullptr)
        return nullptr;
    return QGuiApplication::platformNativeInterface()->nativeResourceForWindow("surface", window);
}

// Mutter and KWin flag a window activated with a token that no input event stands behind.
// Others may give it the focus instead (sway, as its user sets it): there the program asks
// nothing, rather than take the keyboard from the program the user works in.
bool FlagsForTokenWithoutInput()
{
    static const bool flags = [] {
        const QStringList desktops = qEnvironmentVariable("XDG_CURRENT_DESKTOP").split(QLatin1Char(':'));
        return std::any_of(desktops.begin(), desktops.end(), [](const QString& desktop) {
            return desktop.compare(QLatin1String("GNOME"), Qt::CaseInsensitive) == 0
                || desktop.compare(QLatin1String("KDE"), Qt::CaseInsensitive) == 0;
        });
    }();
    return flags;
}

TWaylandActivation* TWaylandActivation::Instance()
{
    if (s_instance != nullptr || s_loopEnded)
        return s_instance;
    if (!QGuiApplication::platformName().startsWith(QLatin1String("wayland")) || !FlagsForTokenWithoutInput())
        return nullptr;
    QPlatformNativeInterface* native = QGuiApplication::platformNativeInterface();
    auto* display
        = native == nullptr ? nullptr : static_cast<wl_display*>(native->nativeResourceForIntegration("wl_display"));
    if (display == nullptr)
        return nullptr;
    s_instance = new TWaylandActivation(display);
    // Every object goes while Qt's connection is still open: after the loop, before the
    // platform is torn down.
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, [] {
        delete s_instance;
        s_instance = nullptr;
        s_loopEnded = true;
    });
    return s_instance;
}

TWaylandActivation::TWaylandActivation(wl_display* display)
    : m_display(display)
    , m_queue(wl_display_create_queue(display))
    , m_wrapper(static_cast<wl_display*>(wl_proxy_create_wrapper(display)))
{
    wl_proxy_set_queue(reinterpret_cast<wl_proxy*>(m_wrapper), m_queue);
    static const wl_registry_listener registryListener{&OnGlobal, &OnGlobalRemove};
    m_registry = wl_display_get_registry(m_wrapper);
    wl_registry_add_listener(m_registry, &registryListener, this);
    static const wl_callback_listener listedListener{&OnGlobalsListed};
    m_globalsListed = wl_display_sync(m_wrapper);
    wl_callback_add_listener(m_globalsListed, &listedListener, this);
    wl_display_flush(m_display);

    m_pump.setInterval(PumpInterval);
    QObject::connect(&m_pump, &QTimer::timeout, [this] { Pump(); });
}

TWaylandActivation::~TWaylandActivation()
{
    for (const auto& pending : m_pending)
        Forget(*pending);
    if (m_activation != nullptr)
        xdg_activation_v1_destroy(m_activation);
    if (m_globalsListed != nullptr)
        wl_callback_destroy(m_globalsListed);
    wl_registry_destroy(m_registry);
    wl_proxy_wrapper_destroy(m_wrapper);
    wl_display_flush(m_display);
    wl_event_queue_destroy(m_queue);
}

void TWaylandActivation::Request(QWindow* window)
{
    if (window == nullptr)
        return;
    if (m_globalsListed == nullptr && m_activation == nullptr)
        return; // the compositor has no xdg-activation
    auto pending = std::make_unique<TPending>();
    pending->Owner = this;
    pending->Window = window;
    pending->Since = std::chrono::steady_clock::now();
    if (m_activation != nullptr)
        AskToken(*pending);
    m_pending.push_back(std::move(pending));
    if (!m_pump.isActive())
        m_pump.start();
}

void TWaylandActivation::AskToken(TPending& pending)
{
    static const xdg_activation_token_v1_listener tokenListener{&OnTokenDone};
    pending.Token = xdg_activation_v1_get_activation_token(m_activation);
    xdg_activation_token_v1_add_listener(pending.Token, &tokenListener, &pending);
    // No serial: no input event stands behind the request, so the compositor does not give
    // the focus with it.
    const QByteArray appId = QGuiApplication::desktopFileName().toUtf8();
    if (!appId.isEmpty())
        xdg_activation_token_v1_set_app_id(pending.Token, appId.constData());
    if (auto* surface = static_cast<wl_surface*>(SurfaceOf(pending.Window)))
        xdg_activation_token_v1_set_surface(pending.Token, surface);
    xdg_activation_token_v1_commit(pending.Token);
    wl_display_flush(m_display);
}

void TWaylandActivation::Activate(TPending& pending, const char* token)
{
    pending.Done = true;
    // The user may have come to the window meanwhile.
    auto* surface = static_cast<wl_surface*>(SurfaceOf(pending.Window));
    if (surface != nullptr && !pending.Window->isActive()) {
        xdg_activation_v1_activate(m_activation, token, surface);
        wl_display_flush(m_display);
    }
}

void TWaylandActivation::Pump()
{
    wl_display_dispatch_queue_pending(m_display, m_queue);
    const auto now = std::chrono::steady_clock::now();
    const bool unsupported = m_globalsListed == nullptr && m_activation == nullptr;
    for (const auto& pending : m_pending) {
        if (unsupported || now - pending->Since > LongestWait)
            pending->Done = true;
        if (pending->Done)
            Forget(*pending);
    }
    std::erase_if(m_pending, [](const auto& pending) { return pending->Done; });
    if (m_pending.empty())
        m_pump.stop();
}

void TWaylandActivation::Forget(TPending& pending)
{
    if (pending.Token != nullptr)
        xdg_activation_token_v1_destroy(pending.Token);
    pending.Token = nullptr;
}

void TWaylandActivation::OnGlobal(
    void* data, wl_registry* registry, std::uint32_t name, const char* interface, std::uint32_t)
{
    auto* self = static_cast<TWaylandActivation*>(data);
    if (self->m_activation == nullptr && std::strcmp(interface, xdg_activation_v1_interface.name) == 0)
        self->m_activation
            = static_cast<xdg_activation_v1*>(wl_registry_bind(registry, name, &xdg_activation_v1_interface, 1));
}

void TWaylandActivation::OnGlobalsListed(void* data, wl_callback* callback, std::uint32_t)
{
    auto* self = static_cast<TWaylandActivation*>(data);
    wl_callback_destroy(callback);
    self->m_globalsListed = nullptr;
    if (self->m_activation == nullptr)
        return;
    for (const auto& pending : self->m_pending)
        if (pending->Token == nullptr)
            self->AskToken(*pending);
}

void TWaylandActivation::OnTokenDone(void* data, xdg_activation_token_v1*, const char* token)
{
    auto* pending = static_cast<TPending*>(data);
    pending->Owner->Activate(*pending, token);
}

} // namespace

void RequestWaylandAttention(QWindow* window)
{
    if (auto* activation = TWaylandActivation::Instance())
        activation->Request(window);
}

} // namespace desktop

#else

namespace desktop {

void RequestWaylandAttention(QWindow*) { }

} // namespace desktop

#endif
