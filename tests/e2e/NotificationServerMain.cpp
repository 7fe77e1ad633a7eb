// The test's own notification server as a program, for the end-to-end tests: it owns the
// service on the session bus, writes "notify " and the body of each notification it takes
// to standard output, and sends the signals a FIFO asks for, one a line:
// "ActivationToken ID TOKEN" or "ActionInvoked ID KEY". With --detail after the FIFO, each
// line is "notify ID REPLACES-ID PICTURE BODY", the picture's size or "none", with a line
// break in the body as "\n", and each CloseNotification comes as "close ID".

#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>

#include "tests/ui/NotificationServer.h"

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    const bool detail = argc == 3 && std::strcmp(argv[2], "--detail") == 0;
    if (argc != 2 && !detail) {
        std::fprintf(stderr, "usage: %s COMMAND-FIFO [--detail]\n", argv[0]);
        return 2;
    }
    qtsupport::TNotificationServer server(
        qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS"), {QStringLiteral("body"), QStringLiteral("actions")});
    // Read and write, so that the FIFO stays open between the test's writes.
    const int commands = open(argv[1], O_RDWR | O_CLOEXEC);
    if (!server.Registered() || commands < 0)
        return 1;

    qsizetype reported = 0;
    qsizetype closed = 0;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        for (; reported < server.Received.size(); ++reported) {
            const qtsupport::TReceivedNotification& received = server.Received[reported];
            if (!detail) {
                std::printf("notify %s\n", received.Body.toUtf8().constData());
                continue;
            }
            const QString picture = received.Image.isNull()
                ? QStringLiteral("none")
                : QStringLiteral("%1x%2").arg(received.Image.width()).arg(received.Image.height());
            QString body = received.Body;
            body.replace(QLatin1Char('\n'), QLatin1String("\\n"));
            std::printf("notify %u %u %s %s\n", received.Id, received.ReplacesId, picture.toUtf8().constData(),
                body.toUtf8().constData());
        }
        for (; detail && closed < server.Closed.size(); ++closed)
            std::printf("close %u\n", server.Closed[closed]);
        std::fflush(stdout);
    });
    poll.start(50);

    QByteArray pending;
    QSocketNotifier notifier(commands, QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, [&] {
        char buffer[512];
        const ssize_t count = read(commands, buffer, sizeof buffer);
        if (count <= 0)
            return;
        pending.append(buffer, count);
        for (qsizetype end; (end = pending.indexOf('\n')) >= 0; pending.remove(0, end + 1)) {
            const QList<QByteArray> words = pending.left(end).split(' ');
            if (words.size() == 3)
                server.SendSignal(QString::fromUtf8(words[0]), {words[1].toUInt(), QString::fromUtf8(words[2])});
        }
    });

    std::printf("ready\n");
    std::fflush(stdout);
    return application.exec();
}
