#include "tests/ui/NotificationServer.h"

#include <csignal>
#include <utility>

#include <sys/types.h>

#include <QDBusMetaType>
#include <QFile>

namespace qtsupport {

TPrivateBus::TPrivateBus()
{
    // The result is dropped; a failed start shows only as an empty Address.
    Start();
}

TPrivateBus::~TPrivateBus()
{
    Stop();
}

bool TPrivateBus::Start()
{
    const QString config = m_directory.filePath(QStringLiteral("bus.conf"));
    const QString socket = m_directory.filePath(QStringLiteral("bus"));
    // A socket left by an earlier daemon at this path is removed so that the new one can listen
    // there again.
    QFile::remove(socket);
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // The policy lets any connection own any name and send to any destination, so the test server
    // and the program under test share the bus.
    file.write(QStringLiteral("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                              " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                              "<busconfig><type>session</type><listen>unix:path=%1</listen><auth>EXTERNAL</auth>\n"
                              "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                              "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n")
                   .arg(socket)
                   .toUtf8());
    file.close();
    m_daemon.start(QStringLiteral("dbus-daemon"),
        {QStringLiteral("--nofork"), QStringLiteral("--print-address"), QStringLiteral("--config-file=") + config});
    if (!m_daemon.waitForStarted(5000))
        return false;
    // Waits up to 50 × 100 ms for the printed address line; if none comes, Start fails and
    // m_address keeps its old value.
    for (int tries = 0; tries < 50 && !m_daemon.canReadLine(); ++tries)
        m_daemon.waitForReadyRead(100);
    if (QString::fromUtf8(m_daemon.readLine()).trimmed().isEmpty())
        return false;
    m_address = QStringLiteral("unix:path=") + socket;
    return true;
}

void TPrivateBus::Stop()
{
    if (m_daemon.state() != QProcess::NotRunning) {
        m_daemon.terminate();
        // terminate asks politely; after 3 s kill forces it, and the second wait lets the process
        // be reaped.
        if (!m_daemon.waitForFinished(3000))
            m_daemon.kill();
        m_daemon.waitForFinished(3000);
    }
}

bool TPrivateBus::Restart()
{
    Stop();
    return Start();
}

bool TPrivateBus::Pause()
{
    // SIGSTOP freezes the daemon in place, so bus traffic waits until Resume sends SIGCONT; both
    // are refused unless the process is running.
    return m_daemon.state() == QProcess::Running && kill(static_cast<pid_t>(m_daemon.processId()), SIGSTOP) == 0;
}

bool TPrivateBus::Resume()
{
    return m_daemon.state() == QProcess::Running && kill(static_cast<pid_t>(m_daemon.processId()), SIGCONT) == 0;
}

namespace {

QImage ImageFromHint(const QVariant& hint, TReceivedNotification& received)
{
    // Without a structure the image stays null and RowStride, Channels and DataSize keep their
    // zeros.
    if (!hint.canConvert<QDBusArgument>())
        return {};
    const QDBusArgument argument = hint.value<QDBusArgument>();
    int width = 0, height = 0, rowStride = 0, bitsPerSample = 0, channels = 0;
    bool alpha = false;
    QByteArray data;
    argument.beginStructure();
    argument >> width >> height >> rowStride >> alpha >> bitsPerSample >> channels >> data;
    argument.endStructure();
    // Recorded before the format check, so a test sees what was sent even when the image is
    // rejected.
    received.RowStride = rowStride;
    received.Channels = channels;
    received.DataSize = data.size();
    // Only 8-bit RGB without alpha is read: a packed 45 × 45 image has rowStride 135 and needs
    // 6075 bytes; copy detaches the image from data, which goes out of scope.
    if (alpha || bitsPerSample != 8 || channels != 3 || data.size() < qsizetype(rowStride) * height)
        return {};
    return QImage(reinterpret_cast<const uchar*>(data.constData()), width, height, rowStride, QImage::Format_RGB888)
        .copy();
}

int s_servers = 0;

} // namespace

TNotificationServer::TNotificationServer(const QString& address, const QStringList& capabilities)
    : m_connectionName(QStringLiteral("test-notification-server-%1").arg(++s_servers))
    , m_capabilities(capabilities)
{
    QDBusConnection bus = QDBusConnection::connectToBus(address, m_connectionName);
    // Short-circuits, so Registered is false when any step fails, such as the service name already
    // being owned.
    m_registered = bus.isConnected()
        && bus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), this, QDBusConnection::ExportAllSlots)
        && bus.registerService(QStringLiteral("org.freedesktop.Notifications"));
}

TNotificationServer::~TNotificationServer()
{
    QDBusConnection::disconnectFromBus(m_connectionName);
}

void TNotificationServer::SendSignal(const QString& name, const QVariantList& arguments)
{
    QDBusMessage signal = QDBusMessage::createSignal(
        QStringLiteral("/org/freedesktop/Notifications"), QStringLiteral("org.freedesktop.Notifications"), name);
    signal.setArguments(arguments);
    QDBusConnection(m_connectionName).send(signal);
}

QStringList TNotificationServer::GetCapabilities()
{
    ++CapabilityQuestions;
    // A delayed reply stops Qt answering: silent calls never get one, while held calls are stored
    // for Release.
    if (m_silent || m_holding)
        setDelayedReply(true);
    if (m_holding && !m_silent)
        m_held << message();
    return m_capabilities;
}

uint TNotificationServer::Notify(const QString& applicationName, uint replacesId, const QString&,
    const QString& summary, const QString& body, const QStringList& actions, const QVariantMap& hints,
    int expireTimeout)
{
    TReceivedNotification received{
        applicationName, replacesId, summary, body, actions, hints, expireTimeout, {}, 0, 0, 0, 0};
    received.Image = ImageFromHint(hints.value(QStringLiteral("image-data")), received);
    // A replacing call keeps its id; otherwise the counter gives 41, 42 and so on.
    received.Id = replacesId != 0 ? replacesId : ++m_nextId;
    Received << received;
    // The call is recorded even when silent; only the answer is withheld.
    if (m_silent || m_silentOnNotify)
        setDelayedReply(true);
    return received.Id;
}

void TNotificationServer::Release()
{
    m_holding = false;
    // exchange empties m_held first, so each held call gets exactly one reply carrying the current
    // capabilities.
    for (const QDBusMessage& call : std::exchange(m_held, {}))
        QDBusConnection(m_connectionName).send(call.createReply(QVariant::fromValue(m_capabilities)));
}

void TNotificationServer::CloseNotification(uint id)
{
    // Only records the id; no NotificationClosed signal is sent back.
    Closed << id;
}

QString TNotificationServer::GetServerInformation(QString& vendor, QString& version, QString& protocolVersion)
{
    ++InformationQuestions;
    vendor = QStringLiteral("tests");
    version = QStringLiteral("1");
    protocolVersion = QStringLiteral("1.2");
    return Product;
}

} // namespace qtsupport
