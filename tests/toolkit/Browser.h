#pragma once

#include <QList>
#include <QObject>
#include <QUrl>

namespace qtsupport {

// Stands in for the desktop's browser (QDesktopServices::setUrlHandler): records what it
// was asked to open.
class TBrowser : public QObject {
    Q_OBJECT

public:
    QList<QUrl> Opened;

public slots:
    void Open(const QUrl& url) { Opened << url; }
};

} // namespace qtsupport
