#include "desktop/Notifier.h"

#include <algorithm>
#include <cstring>

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QThread>
#include <QVariantMap>

#include "graphics/Bitmap.h"
#include "graphics/JPEGImage.h"

namespace {

// The "image-data" hint: width, height, row stride, alpha, bits per sample, channels and
// the rows, packed without padding (some servers take no other length).
struct TImageData {
    int Width = 0;
    int Height = 0;
    QByteArray Rows;
};

QDBusArgument& operator<<(QDBusArgument& argument, const TImageData& image)
{
    argument.beginStructure();
    argument << image.Width << image.Height << image.Width * 3 << false << 8 << 3 << image.Rows;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, TImageData& image)
{
    int rowStride = 0;
    bool alpha = false;
    int bitsPerSample = 0;
    int channels = 0;
    argument.beginStructure();
    argument >> image.Width >> image.Height >> rowStride >> alpha >> bitsPerSample >> channels >> image.Rows;
    argument.endStructure();
    return argument;
}

} // namespace

Q_DECLARE_METATYPE(TImageData)

namespace desktop {

namespace {

const QString Service = QStringLiteral("org.freedesktop.Notifications");
const QString Path = QStringLiteral("/org/freedesktop/Notifications");
const QString Interface = QStringLiteral("org.freedesktop.Notifications");
const QString BusService = QStringLiteral("org.freedesktop.DBus");
const QString BusPath = QStringLiteral("/org/freedesktop/DBus");
const QString BusInterface = QStringLiteral("org.freedesktop.DBus");
// A server that takes longer than this has lost the notification; the next one tries again.
constexpr int CallTimeout = 10000;

// Threads opening a bus, counted on the window's thread.
int s_connectingThreads = 0;

TImageData ImageData(const QImage& picture)
{
    const QImage rgb = picture.convertToFormat(QImage::Format_RGB888);
    TImageData image{rgb.width(), rgb.height(), {}};
    image.Rows.reserve(rgb.width() * rgb.height() * 3);
    for (int y = 0; y < rgb.height(); ++y)
        image.Rows.append(reinterpret_cast<const char*>(rgb.constScanLine(y)), rgb.width() * 3);
    return image;
}

} // namespace

QImage NotificationPicture(graphics::TJPEGImage& picture, QSize clip)
{
    const graphics::TBitmap* bitmap = picture.DecodeAhead();
    if (bitmap == nullptr)
        return {};
    const int width = std::min(bitmap->Width(), clip.width());
    const int height = std::min(bitmap->Height(), clip.height());
    if (width <= 0 || height <= 0)
        return {};
    QImage image(width, height, QImage::Format_RGB888);
    if (image.isNull())
        return {};
    for (int y = 0; y < height; ++y)
        std::memcpy(image.scanLine(y), bitmap->ScanLine(y), static_cast<std::size_t>(width) * 3);
    return image;
}

bool TNotifier::AnyConnecting()
{
    return s_connectingThreads > 0;
}

TNotifier::TNotifier(QString applicationName, QString desktopEntry, QObject* parent)
    : QObject(parent)
    , m_applicationName(std::move(applicationName))
    , m_desktopEntry(std::move(desktopEntry))
{
    qDBusRegisterMetaType<TImageData>();
}

TNotifier::~TNotifier()
{
    // Qt D-Bus opens a bus on a thread of its own while the connecting thread waits for it,
    // and that thread must be idle when the program ends: what it uses goes away before it
    // is stopped. So a notifier let go while a bus opens waits for the opening, then closes
    // the bus.
    if (m_connecting != nullptr)
        EndConnecting();
    if (!m_busName.isEmpty())
        QDBusConnection::disconnectFromBus(m_busName);
}

void TNotifier::EndConnecting()
{
    m_connecting->wait();
    delete m_connecting;
    m_connecting = nullptr;
    --s_connectingThreads;
}

// Every call made on the bus and every reply still to come from it is let go with it: a
// reply that arrives later finds another bus name, or none, and touches nothing.
void TNotifier::DropBus()
{
    QDBusConnection::disconnectFromBus(m_busName);
    m_bus.reset();
    m_busy = false;
    m_repliesDue = 0;
    m_server.clear();
    m_capabilitiesOf.clear();
    m_identifiedServer.clear();
    m_serverProduct.clear();
    ForgetShown();
}

void TNotifier::ForgetShown()
{
    m_shown.clear();
    m_activationTokenId = 0;
    m_activationToken.clear();
}

void TNotifier::Notify(QList<TNotification> notifications)
{
    m_pending = std::move(notifications);
    if (m_bus && !m_bus->isConnected())
        DropBus();
    if (!m_bus)
        Connect();
    else if (!m_busy)
        SendPending();
}

void TNotifier::Connect()
{
    if (m_connecting != nullptr)
        return;
    // Opening a bus waits for the bus's answers, which a stuck bus never sends: that wait
    // happens on this thread, never on the window's.
    static int s_connections = 0;
    m_busName = QStringLiteral("qwatch-notifications-%1").arg(++s_connections);
    m_connecting
        = QThread::create([name = m_busName] { QDBusConnection::connectToBus(QDBusConnection::SessionBus, name); });
    ++s_connectingThreads;
    connect(m_connecting, &QThread::finished, this, &TNotifier::Connected);
    m_connecting->start();
}

void TNotifier::Connected()
{
    // The thread has sent its last signal, so its end is a moment away.
    EndConnecting();
    QDBusConnection bus(m_busName);
    if (!bus.isConnected()) {
        QDBusConnection::disconnectFromBus(m_busName);
        m_pending.reset();
        return;
    }
    m_bus = bus;
    // Signals from any sender: the slots take those of the server that showed ours. Naming
    // the service here would make Qt look up its owner with a call that waits.
    m_bus->connect(QString(), Path, Interface, QStringLiteral("ActionInvoked"), this,
        SLOT(ActionInvoked(uint, QString, QDBusMessage)));
    m_bus->connect(QString(), Path, Interface, QStringLiteral("NotificationClosed"), this,
        SLOT(NotificationClosed(uint, uint, QDBusMessage)));
    m_bus->connect(QString(), Path, Interface, QStringLiteral("ActivationToken"), this,
        SLOT(ActivationToken(uint, QString, QDBusMessage)));
    // A server may come, go or be replaced at any time; what one could do says nothing of
    // the next. The bus tells of every change of the name's owner (from any sender here too:
    // naming the bus would have Qt ask for its owner as well).
    m_bus->connect(QString(), BusPath, BusInterface, QStringLiteral("NameOwnerChanged"), {Service}, QString(), this,
        SLOT(NameOwnerChanged(QString, QString, QString, QDBusMessage)));
    SendPending();
}

void TNotifier::SendPending()
{
    if (!m_pending || m_busy)
        return;
    m_busy = true;
    if (m_capabilitiesOf.isEmpty()) {
        AskCapabilities();
        return;
    }
    QList<TNotification> notifications = std::move(*m_pending);
    m_pending.reset();
    IdentifyServer(std::move(notifications), m_markupBodies, m_capabilitiesOf);
}

// Asked once of each server that owns the name.
void TNotifier::AskCapabilities()
{
    const QDBusMessage call
        = QDBusMessage::createMethodCall(Service, Path, Interface, QStringLiteral("GetCapabilities"));
    auto* watcher = new QDBusPendingCallWatcher(m_bus->asyncCall(call, CallTimeout), this);
    connect(
        watcher, &QDBusPendingCallWatcher::finished, this, [this, bus = m_busName](QDBusPendingCallWatcher* finished) {
            finished->deleteLater();
            if (!Current(bus))
                return;
            const QDBusPendingReply<QStringList> reply = *finished;
            if (reply.isError() || !m_pending) {
                m_pending.reset();
                Done();
                return;
            }
            m_capabilitiesOf = reply.reply().service();
            m_markupBodies = reply.value().contains(QStringLiteral("body-markup"));
            QList<TNotification> notifications = std::move(*m_pending);
            m_pending.reset();
            IdentifyServer(std::move(notifications), m_markupBodies, m_capabilitiesOf);
        });
}

// The server's product name, asked once of each server that shows one.
void TNotifier::IdentifyServer(QList<TNotification> notifications, bool markup, const QString& server)
{
    if (server == m_identifiedServer) {
        Send(std::move(notifications), markup, server);
        return;
    }
    const QDBusMessage call
        = QDBusMessage::createMethodCall(server, Path, Interface, QStringLiteral("GetServerInformation"));
    auto* watcher = new QDBusPendingCallWatcher(m_bus->asyncCall(call, CallTimeout), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
        [this, bus = m_busName, notifications = std::move(notifications), markup, server](
            QDBusPendingCallWatcher* finished) mutable {
            finished->deleteLater();
            if (!Current(bus))
                return;
            const QDBusPendingReply<QString, QString, QString, QString> reply = *finished;
            m_identifiedServer = server;
            m_serverProduct = reply.isError() ? QString() : reply.argumentAt<0>();
            Send(std::move(notifications), markup, server);
        });
}

void TNotifier::Send(QList<TNotification> notifications, bool markup, const QString& server)
{
    // GNOME Shell raises the program itself, through the desktop entry the notification
    // names, on a click on a notification without a "default" action. With one it only
    // reports the action, with no activation token, and the window may not take the focus.
    const bool raisedByServer = m_serverProduct == QLatin1String("gnome-shell") && !m_desktopEntry.isEmpty();
    // An id stands for a notification of the server that gave it, and of no other.
    if (server != m_server) {
        ForgetShown();
        m_server = server;
    }
    // The new notifications take the places of those on show in order, the rest coming
    // after them, so that a server that keeps a replaced notification's place keeps the
    // order; those left over are closed.
    QList<uint> onShow;
    for (const TShown& shown : m_shown)
        onShow << shown.Id;
    for (qsizetype i = notifications.size(); i < onShow.size(); ++i) {
        QDBusMessage close
            = QDBusMessage::createMethodCall(Service, Path, Interface, QStringLiteral("CloseNotification"));
        close << onShow[i];
        m_bus->send(close);
        m_shown.removeIf([id = onShow[i]](const TShown& shown) { return shown.Id == id; });
    }
    m_repliesDue = notifications.size();
    if (notifications.isEmpty()) {
        Done();
        return;
    }
    for (qsizetype i = 0; i < notifications.size(); ++i) {
        TNotification& notification = notifications[i];
        QStringList actions;
        for (const auto& [key, label] : notification.Actions)
            if (!(raisedByServer && key == QLatin1String("default")))
                actions << key << label;
        QVariantMap hints{{QStringLiteral("desktop-entry"), m_desktopEntry}};
        if (!notification.SoundName.isEmpty())
            hints.insert(QStringLiteral("sound-name"), notification.SoundName);
        if (!notification.Image.isNull())
            hints.insert(QStringLiteral("image-data"), QVariant::fromValue(ImageData(notification.Image)));
        const uint replacesId = i < onShow.size() ? onShow[i] : 0;

        QDBusMessage call = QDBusMessage::createMethodCall(Service, Path, Interface, QStringLiteral("Notify"));
        call << m_applicationName << replacesId << QString() << notification.Summary
             << (markup ? notification.MarkupBody : notification.Body) << actions << hints << -1;
        auto* watcher = new QDBusPendingCallWatcher(m_bus->asyncCall(call, CallTimeout), this);
        connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, bus = m_busName, replacesId, onAction = std::move(notification.OnAction)](
                QDBusPendingCallWatcher* finished) mutable {
                finished->deleteLater();
                if (!Current(bus))
                    return;
                const QDBusPendingReply<uint> reply = *finished;
                if (!reply.isError()) {
                    // The service changed hands since its capabilities came: the new
                    // server's ids are all that count.
                    if (reply.reply().service() != m_server) {
                        ForgetShown();
                        m_server = reply.reply().service();
                    }
                    // Another server than the one asked took it (the name changed hands
                    // while the answer was on its way): the next notification asks this one.
                    if (m_server != m_capabilitiesOf)
                        m_capabilitiesOf.clear();
                    Shown(replacesId, {reply.value(), std::move(onAction)});
                }
                if (--m_repliesDue == 0)
                    Done();
            });
    }
}

// The server has replaced the old notification by now, so an action on it that arrives
// from here on is the new one's.
void TNotifier::Shown(uint replacedId, TShown shown)
{
    if (m_activationTokenId == replacedId || m_activationTokenId == shown.Id) {
        m_activationTokenId = 0;
        m_activationToken.clear();
    }
    for (TShown& old : m_shown)
        if (replacedId != 0 && old.Id == replacedId) {
            old = std::move(shown);
            return;
        }
    m_shown << std::move(shown);
}

void TNotifier::Done()
{
    m_busy = false;
    // A call that failed because the bus went away leaves nothing to send on: a waiting
    // notification goes on a new one.
    if (!m_bus->isConnected()) {
        DropBus();
        if (m_pending)
            Connect();
        return;
    }
    SendPending();
}

void TNotifier::NameOwnerChanged(const QString&, const QString&, const QString&, const QDBusMessage& message)
{
    if (message.service() == BusService)
        m_capabilitiesOf.clear();
}

void TNotifier::ActionInvoked(uint id, const QString& actionKey, const QDBusMessage& message)
{
    if (message.service() != m_server || id == 0)
        return;
    // A server sends the token, if any, just before the action it goes with.
    const QString token = m_activationTokenId == id ? m_activationToken : QString();
    m_activationTokenId = 0;
    m_activationToken.clear();
    for (const TShown& shown : m_shown)
        if (shown.Id == id && shown.OnAction) {
            const auto onAction = shown.OnAction;
            onAction(actionKey, token);
            return;
        }
}

void TNotifier::ActivationToken(uint id, const QString& token, const QDBusMessage& message)
{
    if (message.service() != m_server || id == 0)
        return;
    for (const TShown& shown : m_shown)
        if (shown.Id == id) {
            m_activationTokenId = id;
            m_activationToken = token;
        }
}

void TNotifier::NotificationClosed(uint id, uint, const QDBusMessage& message)
{
    if (message.service() != m_server)
        return;
    m_shown.removeIf([id](const TShown& shown) { return shown.Id == id; });
    if (m_activationTokenId == id) {
        m_activationTokenId = 0;
        m_activationToken.clear();
    }
}

} // namespace desktop
