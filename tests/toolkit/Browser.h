#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QUrl>

namespace qtsupport {

// Stands in for the desktop's browser (QDesktopServices::setUrlHandler): records what it
// was asked to open, and the activation token that a browser started then would inherit.
class TBrowser : public QObject {
    Q_OBJECT

public:
    QList<QUrl> Opened;
    QList<QByteArray> ActivationTokens;

public slots:
    void Open(const QUrl& url)
    {
        Opened << url;
        ActivationTokens << qgetenv("XDG_ACTIVATION_TOKEN");
    }
};

} // namespace qtsupport
