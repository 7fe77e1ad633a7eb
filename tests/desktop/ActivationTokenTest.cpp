#include <QTest>

#include "desktop/ActivationToken.h"
#include "tests/toolkit/QtTestSupport.h"

// The activation token in XDG_ACTIVATION_TOKEN for the length of one action, and only while
// no other thread may read the environment.
class TActivationTokenTest : public QObject {
    Q_OBJECT

private slots:
    void cleanup() { desktop::SetEnvironmentReadersBusy({}); }

    void SetForTheActionOnly()
    {
        QByteArray seen = "not run";
        desktop::WithActivationToken(this, QStringLiteral("token-1"), [&] { seen = qgetenv("XDG_ACTIVATION_TOKEN"); });
        QCOMPARE(seen, QByteArray("token-1"));
        QVERIFY(!qEnvironmentVariableIsSet("XDG_ACTIVATION_TOKEN"));
        // Without a token nothing is set.
        desktop::WithActivationToken(this, QString(), [&] { seen = qgetenv("XDG_ACTIVATION_TOKEN"); });
        QCOMPARE(seen, QByteArray());
    }

    // While a reader is busy the action waits, and runs with the token once it is done; one
    // that stays busy lets the action run, late, without the token.
    void WaitsForBusyReaders_data()
    {
        QTest::addColumn<bool>("readerFinishes");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("reader finishes") << true << QByteArray("token-2");
        QTest::newRow("reader stays busy") << false << QByteArray();
    }
    void WaitsForBusyReaders()
    {
        QFETCH(bool, readerFinishes);
        QFETCH(QByteArray, expected);
        bool busy = true;
        desktop::SetEnvironmentReadersBusy([&] { return busy; });
        bool run = false;
        QByteArray seen;
        desktop::WithActivationToken(this, QStringLiteral("token-2"), [&] {
            run = true;
            seen = qgetenv("XDG_ACTIVATION_TOKEN");
        });
        QTest::qWait(200);
        QVERIFY(!run);
        QVERIFY(!qEnvironmentVariableIsSet("XDG_ACTIVATION_TOKEN"));
        if (readerFinishes)
            busy = false;
        QTRY_VERIFY_WITH_TIMEOUT(run, 20000);
        QCOMPARE(seen, expected);
        QVERIFY(!qEnvironmentVariableIsSet("XDG_ACTIVATION_TOKEN"));
    }
};

static qtsupport::TRegisterTest<TActivationTokenTest> s_register;

#include "ActivationTokenTest.moc"
