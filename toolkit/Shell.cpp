#include "toolkit/Shell.h"

#include <QByteArray>
#include <QDesktopServices>
#include <QUrl>

namespace toolkit {

namespace {

QUrl ParseUrl(std::string_view address)
{
    return QUrl::fromEncoded(QByteArray(address.data(), static_cast<qsizetype>(address.size())), QUrl::TolerantMode);
}

} // namespace

void OpenUrl(std::string_view address, std::string_view requiredBase)
{
    const QUrl url = ParseUrl(address);
    const QUrl base = ParseUrl(requiredBase);
    if (!url.isValid() || url.scheme() != base.scheme() || url.host() != base.host() || url.port() != base.port()
        || !url.userInfo().isEmpty() || !url.toEncoded().startsWith(base.toEncoded()))
        return;
    QDesktopServices::openUrl(url);
}

} // namespace toolkit
