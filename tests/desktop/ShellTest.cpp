#include <QDesktopServices>
#include <QTest>
#include <QUrl>

#include "desktop/Shell.h"
#include "tests/toolkit/Browser.h"
#include "tests/toolkit/QtTestSupport.h"

namespace {

constexpr std::string_view Base = "http://localhost:18461";

} // namespace

class TShellTest : public QObject {
    Q_OBJECT

private slots:
    void init() { QDesktopServices::setUrlHandler(QStringLiteral("http"), &m_browser, "Open"); }
    void cleanup()
    {
        QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
        m_browser.Opened.clear();
    }

    void AddressStaysOnItsSite_data()
    {
        QTest::addColumn<QByteArray>("identifier");
        QTest::addColumn<QByteArray>("encoded");
        QTest::newRow("digits") << QByteArray("4711") << QByteArray("4711");
        QTest::newRow("empty") << QByteArray() << QByteArray();
        QTest::newRow("query") << QByteArray("1?x=http://evil.example/") << QByteArray("1?x=http://evil.example/");
        QTest::newRow("fragment") << QByteArray("1#top") << QByteArray("1#top");
        QTest::newRow("percent") << QByteArray("50%zz") << QByteArray("50%25zz");
        QTest::newRow("space") << QByteArray("a b") << QByteArray("a%20b");
        QTest::newRow("at sign") << QByteArray("@evil.example") << QByteArray("@evil.example");
        QTest::newRow("authority") << QByteArray("/evil.example:80/") << QByteArray("/evil.example:80/");
        QTest::newRow("above 127") << QByteArray("\xC0\xFF") << QByteArray("%C0%FF");
    }
    void AddressStaysOnItsSite()
    {
        QFETCH(QByteArray, identifier);
        QFETCH(QByteArray, encoded);
        const std::string address
            = std::string(Base) + "/question/" + identifier.toStdString() + "/?begin_reply=1#reply";
        desktop::OpenUrl(address, Base);
        QCOMPARE(m_browser.Opened.size(), 1);
        const QUrl& url = m_browser.Opened.front();
        QCOMPARE(url.host(), QStringLiteral("localhost"));
        QCOMPARE(url.port(), 18461);
        QVERIFY2(url.toEncoded().startsWith("http://localhost:18461/question/" + encoded), url.toEncoded().constData());
    }

    void OtherAddressesAreNotOpened_data()
    {
        QTest::addColumn<QByteArray>("address");
        QTest::newRow("other host") << QByteArray("http://evil.example/question/1/");
        QTest::newRow("user info") << QByteArray("http://localhost:18461@evil.example/");
        QTest::newRow("other port") << QByteArray("http://localhost:80/question/1/");
        QTest::newRow("other scheme") << QByteArray("file:///etc/passwd");
    }
    void OtherAddressesAreNotOpened()
    {
        QFETCH(QByteArray, address);
        desktop::OpenUrl(address.toStdString(), Base);
        QVERIFY(m_browser.Opened.isEmpty());
    }

    // An https site's reply page opens over https, and never as the same address in clear.
    void HttpsBaseOpensItsOwnSchemeOnly()
    {
        QDesktopServices::setUrlHandler(QStringLiteral("https"), &m_browser, "Open");
        constexpr std::string_view Secure = "https://pages.example";
        desktop::OpenUrl("http://pages.example/question/1/?begin_reply=1#reply", Secure);
        desktop::OpenUrl("https://pages.example:8443/question/1/?begin_reply=1#reply", Secure);
        desktop::OpenUrl("https://pages.example/question/1/?begin_reply=1#reply", Secure);
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
        QCOMPARE(m_browser.Opened.size(), 1);
        QCOMPARE(
            m_browser.Opened.front().toEncoded(), QByteArray("https://pages.example/question/1/?begin_reply=1#reply"));
    }

private:
    qtsupport::TBrowser m_browser;
};

static qtsupport::TRegisterTest<TShellTest> s_register;

#include "ShellTest.moc"
