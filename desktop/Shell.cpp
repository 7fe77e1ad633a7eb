#include "desktop/Shell.h"

#include <QByteArray>
#include <QDesktopServices>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QString>
#include <QUrl>

namespace desktop {

namespace {

// QUrl reads bytes above 127 as UTF-8 and replaces what is not; percent-encoding them
// first keeps every byte. Spaces and control bytes are encoded too. A "%" stays: the
// tolerant parse encodes one that starts no valid escape.
QByteArray EncodeUnsafeBytes(std::string_view address)
{
    static constexpr char Hex[] = "0123456789ABCDEF";
    QByteArray encoded;
    encoded.reserve(static_cast<qsizetype>(address.size()));
    for (const char byte : address) {
        const auto code = static_cast<unsigned char>(byte);
        if (code <= 0x20 || code >= 0x7F) {
            encoded += '%';
            encoded += Hex[code >> 4];
            encoded += Hex[code & 0x0F];
        } else {
            encoded += byte;
        }
    }
    return encoded;
}

} // namespace

QUrl DesktopUrl(std::string_view address)
{
    return QUrl::fromEncoded(EncodeUnsafeBytes(address), QUrl::TolerantMode);
}

void OpenUrl(std::string_view address, std::string_view requiredBase, const QString& activationToken)
{
    const QUrl url = DesktopUrl(address);
    const QUrl base = DesktopUrl(requiredBase);
    if (!url.isValid() || url.scheme() != base.scheme() || url.host() != base.host() || url.port() != base.port()
        || !url.userInfo().isEmpty() || !url.toEncoded().startsWith(base.toEncoded()))
        return;
    // Qt starts the desktop's opener with the program's own environment. A token is for the
    // opener alone, so with one the opener is started here, the token in its environment.
    const QString opener
        = activationToken.isEmpty() ? QString() : QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    if (opener.isEmpty()) {
        QDesktopServices::openUrl(url);
        return;
    }
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_ACTIVATION_TOKEN"), activationToken);
    QProcess process;
    process.setProgram(opener);
    process.setArguments({QString::fromLatin1(url.toEncoded())});
    process.setProcessEnvironment(environment);
    process.setStandardInputFile(QProcess::nullDevice());
    process.startDetached();
}

} // namespace desktop
