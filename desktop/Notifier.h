#pragma once

#include <functional>
#include <optional>
#include <utility>

#include <QDBusConnection>
#include <QImage>
#include <QList>
#include <QObject>
#include <QSize>
#include <QString>

class QDBusMessage;
class QThread;

namespace graphics {
class TJPEGImage;
}

namespace desktop {

// One desktop notification as the program hands it over.
struct TNotification {
    QString Summary;
    QString Body; // for a server that shows the body as it stands
    QString MarkupBody; // the same text escaped, for a server that reads markup in bodies
    QImage Image; // none when null
    QString SoundName; // a sound of the desktop's theme, for a server that plays sounds
    QList<std::pair<QString, QString>> Actions; // key, label; "default" is a click on it
    // The token, empty unless the server sent one, lets the window the action brings
    // forward (or a program it starts) take the focus on Wayland. It runs from the event
    // loop, so it must raise no failure: the caller's own catch goes inside it.
    std::function<void(const QString& actionKey, const QString& activationToken)> OnAction;
};

// A picture for a notification: the pixels of picture that its owner draws, decoded ahead of
// the owner's draw, which then shows them without a second decode; clipped to clip from the
// top left. Null when it does not decode: the owner's draw reports that itself.
QImage NotificationPicture(graphics::TJPEGImage& picture, QSize clip);

// Sends notifications to the desktop's notification service on the session bus, those of
// one call in place of those of the call before. Nothing here waits: the bus is reached
// from a thread of its own and every call is asynchronous; only the notifier's end waits
// for a bus still being opened. No bus, no service, an error or no answer at all means no
// notification, and the next call tries again.
class TNotifier : public QObject {
    Q_OBJECT

public:
    TNotifier(QString applicationName, QString desktopEntry, QObject* parent = nullptr);
    ~TNotifier() override;

    // Oldest first: a server that stacks its notifications shows the last on top.
    void Notify(QList<TNotification> notifications);
    // True while the notifications of the last call wait to be sent (the bus still opening,
    // or a call before them still on its way): a new call's take their place unsent.
    bool Waiting() const { return m_pending.has_value(); }
    // True while a thread of the notifier opens a bus (and may read the environment).
    bool Connecting() const { return m_connecting != nullptr; }
    // The same of every notifier.
    static bool AnyConnecting();

private slots:
    void NameOwnerChanged(
        const QString& name, const QString& oldOwner, const QString& newOwner, const QDBusMessage& message);
    void ActionInvoked(uint id, const QString& actionKey, const QDBusMessage& message);
    void ActivationToken(uint id, const QString& token, const QDBusMessage& message);
    void NotificationClosed(uint id, uint reason, const QDBusMessage& message);

private:
    // A notification on show: its id and its actions.
    struct TShown {
        uint Id = 0;
        std::function<void(const QString&, const QString&)> OnAction;
    };

    void Connect();
    void Connected();
    void EndConnecting();
    void DropBus();
    bool Current(const QString& busName) const { return m_bus && busName == m_busName; }
    void SendPending();
    void AskCapabilities();
    void IdentifyServer(QList<TNotification> notifications, bool markup, const QString& server);
    void Send(QList<TNotification> notifications, bool markup, const QString& server);
    void Shown(uint replacedId, TShown shown);
    void Done();
    void ForgetShown();

    QString m_applicationName;
    QString m_desktopEntry;
    QString m_busName;
    std::optional<QDBusConnection> m_bus;
    QThread* m_connecting = nullptr;
    bool m_busy = false;
    qsizetype m_repliesDue = 0;
    std::optional<QList<TNotification>> m_pending;
    // The server whose capabilities are known (a unique bus name), empty until it answers
    // and again once another owns the service's name.
    QString m_capabilitiesOf;
    bool m_markupBodies = false;
    // The notifications on show, oldest first, and the server (a unique bus name) that
    // shows them; the activation token that came last, and for which of them.
    QString m_server;
    QList<TShown> m_shown;
    uint m_activationTokenId = 0;
    QString m_activationToken;
    // The server last asked for its product name (a unique bus name), and that name.
    QString m_identifiedServer;
    QString m_serverProduct;
};

} // namespace desktop
