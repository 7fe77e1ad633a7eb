#include <string>

#include <QTest>
#include <QUrl>

#include "desktop/Shell.h"
#include "net/Address.h"
#include "tests/toolkit/QtTestSupport.h"
#include "watch/Site.h"

namespace {

enum class TForm { Page, Reply, Avatar };

// An address as the program builds it, on a base of the test's choosing.
QByteArray Built(std::string_view base, TForm form, std::string_view piece)
{
    std::string address(base);
    switch (form) {
    case TForm::Page:
        address += piece;
        break;
    case TForm::Reply:
        address += watch::ReplyUrl(piece).substr(watch::SiteBase.size());
        break;
    case TForm::Avatar:
        address += watch::AvatarUrl(piece).substr(watch::AvatarBase.size());
        break;
    }
    return QByteArray::fromStdString(address);
}

QByteArray Bytes(const std::string& text)
{
    return QByteArray::fromStdString(text);
}

// A target as a server reads it: each "%" and two hex digits is the byte they name, and
// any other "%" is itself. QByteArray::fromPercentEncoding reads "%zz" as a byte too.
QByteArray ReadEscapes(const QByteArray& target)
{
    const auto hexValue
        = [](char digit) { return static_cast<int>(QByteArray("0123456789abcdef").indexOf(QChar::toLower(digit))); };
    QByteArray read;
    for (qsizetype i = 0; i < target.size(); ++i) {
        if (target[i] == '%' && i + 2 < target.size() && hexValue(target[i + 1]) >= 0 && hexValue(target[i + 2]) >= 0) {
            read += static_cast<char>(hexValue(target[i + 1]) * 16 + hexValue(target[i + 2]));
            i += 2;
        } else {
            read += target[i];
        }
    }
    return read;
}

} // namespace

// The client reads every address it is given, the desktop reads the reply page through
// QUrl: both must find the same scheme, host and port in each address the program builds,
// and the same path and query, where the client sends raw bytes that QUrl percent-encodes.
class TAddressTest : public QObject {
    Q_OBJECT

private slots:
    void ClientAndDesktopReadAlike_data()
    {
        QTest::addColumn<QByteArray>("address");
        QTest::addColumn<QByteArray>("host");
        QTest::addColumn<int>("port");
        QTest::addColumn<QByteArray>("target"); // as the client sends it
        // As the desktop reads it, escapes decoded; empty where it is the client's target
        // read the same way.
        QTest::addColumn<QByteArray>("desktopTarget");

        const std::string_view site = "http://localhost:18461";
        const std::string_view avatars = "http://127.0.0.1:18462";
        const auto row = [](const char* name, const QByteArray& address, const char* host, int port,
                             const QByteArray& target, const QByteArray& desktopTarget = {}) {
            QTest::newRow(name) << address << QByteArray(host) << port << target << desktopTarget;
        };
        row("built-in site's page", Built(watch::SiteBase, TForm::Page, "/it/"), "localhost", 18461, "/it/");
        row("built-in avatar", Built(watch::AvatarBase, TForm::Avatar, "ivan"), "127.0.0.1", 18462,
            "/mail/ivan/_avatarsmall.jpg");
        row("reply page", Built(site, TForm::Reply, "4711"), "localhost", 18461, "/question/4711/?begin_reply=1");
        row("empty identifier", Built(site, TForm::Reply, ""), "localhost", 18461, "/question//?begin_reply=1");
        row("at sign", Built(site, TForm::Reply, "@evil.example"), "localhost", 18461,
            "/question/@evil.example/?begin_reply=1");
        row("authority inside", Built(site, TForm::Reply, "u:p@evil.example:80"), "localhost", 18461,
            "/question/u:p@evil.example:80/?begin_reply=1");
        row("fragment", Built(site, TForm::Reply, "1#top"), "localhost", 18461, "/question/1");
        row("fragment in a key", Built(avatars, TForm::Avatar, "a#b"), "127.0.0.1", 18462, "/mail/a");
        row("query", Built(site, TForm::Reply, "1?x=http://evil.example/"), "localhost", 18461,
            "/question/1?x=http://evil.example//?begin_reply=1");
        row("percent that starts no escape", Built(site, TForm::Reply, "50%zz"), "localhost", 18461,
            "/question/50%zz/?begin_reply=1");
        row("percent escape", Built(avatars, TForm::Avatar, "%41%2F"), "127.0.0.1", 18462,
            "/mail/%41%2F/_avatarsmall.jpg");
        row("space", Built(site, TForm::Reply, "a b"), "localhost", 18461, "/question/a b/?begin_reply=1");
        row("bytes above 127", Built(avatars, TForm::Avatar, "\xC0\xFF\x80"), "127.0.0.1", 18462,
            "/mail/\xC0\xFF\x80/_avatarsmall.jpg");
        // The client turns a backslash into a slash; QUrl keeps it as "%5C", so the desktop
        // opens another path on the same site.
        row("backslash", Built(site, TForm::Reply, "a\\b"), "localhost", 18461, "/question/a/b/?begin_reply=1",
            "/question/a\\b/?begin_reply=1");
        row("backslash in a key", Built(avatars, TForm::Avatar, "\\evil.example"), "127.0.0.1", 18462,
            "/mail//evil.example/_avatarsmall.jpg", "/mail/\\evil.example/_avatarsmall.jpg");
        row("upper-case host", Built("http://PAGES.Example:18461", TForm::Page, "/it/"), "pages.example", 18461,
            "/it/");
        row("explicit default port", Built("http://pages.example:80", TForm::Page, "/it/"), "pages.example", 80,
            "/it/");
        row("explicit default port over https", Built("https://pages.example:443", TForm::Reply, "7"), "pages.example",
            443, "/question/7/?begin_reply=1");
        row("https", Built("https://pages.example", TForm::Avatar, "k"), "pages.example", 443,
            "/mail/k/_avatarsmall.jpg");
    }
    void ClientAndDesktopReadAlike()
    {
        QFETCH(QByteArray, address);
        QFETCH(QByteArray, host);
        QFETCH(int, port);
        QFETCH(QByteArray, target);
        QFETCH(QByteArray, desktopTarget);

        const net::TAddress client = net::ParseAddress(address.toStdString());
        const QUrl desktop = desktop::DesktopUrl(address.toStdString());
        QVERIFY2(desktop.isValid(), qPrintable(desktop.errorString()));

        QCOMPARE(desktop.scheme(), client.Scheme == net::TScheme::Https ? "https" : "http");
        QCOMPARE(Bytes(client.Host).toLower(), host);
        QCOMPARE(desktop.host().toUtf8(), host);
        QVERIFY(desktop.userInfo().isEmpty());
        QCOMPARE(int(client.Port), port);
        QCOMPARE(desktop.port(net::DefaultPort(client.Scheme)), port);

        QCOMPARE(Bytes(client.Target), target);
        const QByteArray desktopRead
            = ReadEscapes(desktop.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority | QUrl::RemoveFragment));
        QCOMPARE(desktopRead, desktopTarget.isEmpty() ? ReadEscapes(target) : desktopTarget);
    }

    // The caption shows the site's base as it was written, and names the host and port
    // that both readers find in it.
    void CaptionIsTheBaseWithoutItsScheme_data()
    {
        QTest::addColumn<QByteArray>("base");
        QTest::addColumn<QByteArray>("caption");
        QTest::newRow("built-in") << Bytes(std::string(watch::SiteBase))
                                  << Bytes(std::string(watch::SiteBase.substr(watch::SiteBase.find("://") + 3)));
        QTest::newRow("host only") << QByteArray("http://pages.example") << QByteArray("pages.example");
        QTest::newRow("https with a port")
            << QByteArray("https://pages.example:8443") << QByteArray("pages.example:8443");
        QTest::newRow("upper-case host") << QByteArray("http://PAGES.Example") << QByteArray("PAGES.Example");
        QTest::newRow("explicit default port")
            << QByteArray("http://pages.example:80") << QByteArray("pages.example:80");
    }
    void CaptionIsTheBaseWithoutItsScheme()
    {
        QFETCH(QByteArray, base);
        QFETCH(QByteArray, caption);
        const std::string text = base.toStdString();
        QCOMPARE(Bytes(std::string(net::WithoutScheme(text))), caption);
        QCOMPARE(desktop::DesktopUrl(text).authority().toUtf8(), caption.toLower());
        const net::TAddress client = net::ParseAddress(text);
        QVERIFY(caption.toLower().startsWith(Bytes(client.Host).toLower()));
        QCOMPARE(desktop::DesktopUrl(text).port(net::DefaultPort(client.Scheme)), int(client.Port));
    }
};

static qtsupport::TRegisterTest<TAddressTest> s_register;

#include "AddressTest.moc"
