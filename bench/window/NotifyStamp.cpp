// A notification server for run-notify.sh: it owns the service on the session bus and
// writes one line for each Notify it takes, as the call reaches it: the wall clock in
// nanoseconds, the application's name and the body.

#include <cstdio>
#include <ctime>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

namespace {

// CLOCK_REALTIME counts from the epoch, so these stamps compare with wall-clock times taken in
// other processes, which a steady clock's would not.
long long WallClockNanoseconds()
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    // Casting first keeps the multiplication in long long: tv_sec 2 and tv_nsec 500 give
    // 2000000500.
    return static_cast<long long>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// Q_CLASSINFO names the D-Bus interface under which ExportAllSlots publishes the public slots
// below, so each slot is a bus method reached by its name.
class TStampingServer : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public slots:
    QStringList GetCapabilities() { return {QStringLiteral("body"), QStringLiteral("actions")}; }
    // Spaces in the name become underscores so it stays one field, and newlines in the body become
    // spaces so each call is exactly one line.
    uint Notify(const QString& applicationName, uint replacesId, const QString&, const QString&, const QString& body,
        const QStringList&, const QVariantMap&, int)
    {
        const long long stamp = WallClockNanoseconds();
        std::printf("%lld %s %s\n", stamp, qPrintable(QString(applicationName).replace(QLatin1Char(' '), '_')),
            qPrintable(QString(body).replace(QLatin1Char('\n'), QLatin1Char(' '))));
        // Flushed at once so a reader on a pipe sees the line as the call arrives, not when the
        // buffer fills.
        std::fflush(stdout);
        // A replacement keeps its id (7 gives 7); new notifications count up from 1.
        return replacesId != 0 ? replacesId : ++m_nextId;
    }
    // Nothing is kept per notification, so closing one has nothing to undo.
    void CloseNotification(uint) { }
    // QtDBus sends non-const reference parameters back as output arguments after the return value.
    QString GetServerInformation(QString& vendor, QString& version, QString& protocolVersion)
    {
        vendor = QStringLiteral("bench");
        version = QStringLiteral("1");
        protocolVersion = QStringLiteral("1.2");
        return QStringLiteral("stamping notification server");
    }

private:
    uint m_nextId = 0;
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    TStampingServer server;
    QDBusConnection bus = QDBusConnection::sessionBus();
    // Both must succeed or the program exits with 1; the object is at its path before the name can
    // be found.
    if (!bus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &server, QDBusConnection::ExportAllSlots)
        || !bus.registerService(QStringLiteral("org.freedesktop.Notifications"))) {
        std::fprintf(stderr, "cannot own org.freedesktop.Notifications\n");
        return 1;
    }
    // Printed only after both registrations, so a script waiting on stdout knows calls will now be
    // taken.
    std::printf("ready\n");
    std::fflush(stdout);
    return application.exec();
}

#include "NotifyStamp.moc"
