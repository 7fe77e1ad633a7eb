#pragma once

#include <QDBusAbstractAdaptor>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QImage>
#include <QObject>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <QVariantMap>

namespace qtsupport {

// A private session bus: dbus-daemon with a configuration of the test's own, so no service
// of the machine is started on demand. The destructor ends the daemon it started.
class TPrivateBus {
public:
    TPrivateBus();
    ~TPrivateBus();
    TPrivateBus(const TPrivateBus&) = delete;
    TPrivateBus& operator=(const TPrivateBus&) = delete;

    // The socket's path without the daemon's id, so that a new daemon started by Restart
    // is the same address (the D-Bus library reads the session bus's address once per
    // process). Empty when the daemon did not start.
    const QString& Address() const { return m_address; }
    // Ends the daemon, and every connection with it.
    void Stop();
    // A new daemon at the same address; false when it did not start.
    bool Restart();
    // Stops the daemon where it is (SIGSTOP), so that a connection being opened waits for
    // it, and lets it go on (SIGCONT).
    bool Pause();
    bool Resume();

private:
    bool Start();

    QTemporaryDir m_directory;
    QProcess m_daemon;
    QString m_address;
};

// One Notify call as the server took it.
struct TReceivedNotification {
    QString ApplicationName;
    uint ReplacesId = 0;
    QString Summary;
    QString Body;
    QStringList Actions;
    QVariantMap Hints;
    int ExpireTimeout = 0;
    QImage Image; // from "image-data", null without it
    int RowStride = 0;
    int Channels = 0;
    qsizetype DataSize = 0;
    uint Id = 0; // as the server answered
};

// A notification server of the test's own on its own connection to the bus: it owns
// org.freedesktop.Notifications, records what it is sent, answers or stays silent, and
// sends the signals a user's click would.
class TNotificationServer : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    TNotificationServer(const QString& address, const QStringList& capabilities);
    ~TNotificationServer() override;

    bool Registered() const { return m_registered; }
    // Silent: no answer to any call; silent on Notify: capabilities answered, Notify not.
    void SetSilent(bool silent) { m_silent = silent; }
    void SetSilentOnNotify(bool silent) { m_silentOnNotify = silent; }
    // Held: the answers to GetCapabilities wait until Release sends them.
    void Hold() { m_holding = true; }
    void Release();
    void SendSignal(const QString& name, const QVariantList& arguments);

    QList<TReceivedNotification> Received;
    QList<uint> Closed; // by CloseNotification
    int CapabilityQuestions = 0;
    // The product name GetServerInformation gives, and how often it was asked.
    QString Product = QStringLiteral("test notification server");
    int InformationQuestions = 0;

public slots:
    QStringList GetCapabilities();
    uint Notify(const QString& applicationName, uint replacesId, const QString& applicationIcon, const QString& summary,
        const QString& body, const QStringList& actions, const QVariantMap& hints, int expireTimeout);
    void CloseNotification(uint id);
    QString GetServerInformation(QString& vendor, QString& version, QString& protocolVersion);

private:
    QString m_connectionName;
    QStringList m_capabilities;
    bool m_registered = false;
    bool m_silent = false;
    bool m_silentOnNotify = false;
    bool m_holding = false;
    QList<QDBusMessage> m_held;
    uint m_nextId = 40;
};

} // namespace qtsupport
