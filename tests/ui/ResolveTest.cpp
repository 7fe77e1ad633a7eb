// The window while a host name resolves against a name server that never answers. The
// process enters a mount namespace of its own before Qt starts (see EnterDeadResolver);
// where it may not, the whole executable is skipped.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QTest>
#include <QTimer>

#include "net/Socket.h"
#include "tests/support/DeadResolver.h"
#include "tests/support/LoopbackServer.h"
#include "tests/toolkit/QtTestSupport.h"
#include "tests/ui/ShownForm.h"
#include "toolkit/Application.h"
#include "toolkit/BitBtn.h"
#include "toolkit/ComboBox.h"
#include "toolkit/ErrorBox.h"
#include "toolkit/Guarded.h"
#include "toolkit/Image.h"
#include "toolkit/Label.h"
#include "toolkit/Timer.h"
#include "ui/Unit1.h"
#include "watch/Site.h"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// One server for both hosts: a listing page with one question, and its avatar.
testsupport::TLoopbackServer ServePageAndAvatar()
{
    return testsupport::TLoopbackServer([](const testsupport::TRequest& request) {
        if (request.Bytes.starts_with("GET /mail/")) {
            QImage green(8, 8, QImage::Format_RGB32);
            green.fill(Qt::green);
            return testsupport::Respond(200, qtsupport::JpegBytes(green));
        }
        return testsupport::Respond(
            200, "<a class=\"subj\" id=\"qheader:601\">q</a><index>found</index> <a href=\"/mail/key/\">a</a>");
    });
}

// A fresh window whose requests, for either host, go to port on 127.0.0.1 under name, which
// only the name server can answer for until the test adds it to the hosts file.
struct TResolveFixture : uitest::TShownForm {
    TResolveFixture(const std::string& name, std::uint16_t port)
    {
        form.IdHTTP1.SetConnectStep([this, name, port](const std::string&, std::uint16_t) {
            return net::ConnectTcp(name, port, form.IdHTTP1.ConnectTimeout, &form.IdAntiFreeze1);
        });
    }
};

bool WaitForLookups(std::size_t count)
{
    return QTest::qWaitFor([count] { return net::LookupsUnderWay() == count; }, 20000);
}

} // namespace

class TResolveTest : public QObject {
    Q_OBJECT

private slots:
    void CommandsWhileANameResolves()
    {
        // The first tick's name takes the resolver's whole second and then fails. Meanwhile
        // the window serves its events: the user stops, changes the category and reads
        // About. Once the name is in the hosts file the next tick shows the question.
        qtsupport::TDialogRecorder recorder(300ms);
        const testsupport::TLoopbackServer site = ServePageAndAvatar();
        const std::string name = "commands.qwatch.test";
        TResolveFixture fixture(name, site.Port());
        TForm1& form = fixture.form;
        fixture.ChooseMain(QStringLiteral("а"));
        form.Timer1->SetInterval(100ms);
        QTest::mouseClick(form.BitBtn1, Qt::LeftButton);

        bool acted = false;
        std::string pageWhileWaiting;
        Clock::time_point last{};
        Clock::duration longestGap{0};
        QTimer user;
        QObject::connect(&user, &QTimer::timeout, [&] {
            if (!form.Polling())
                return;
            const Clock::time_point now = Clock::now();
            if (last != Clock::time_point{})
                longestGap = std::max(longestGap, now - last);
            last = now;
            if (acted)
                return;
            acted = true;
            QTest::mouseClick(form.BitBtn2, Qt::LeftButton);
            fixture.ChooseMain(QStringLiteral("ю"));
            pageWhileWaiting = watch::PageUrl;
            form.N1->trigger();
            // About held this timer for as long as its box was open.
            last = Clock::now();
        });
        user.start(10);

        QTRY_VERIFY_WITH_TIMEOUT(acted && !form.Polling(), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(recorder.Shown.size() == 2 && recorder.OpenBoxes == 0, 20000);
        user.stop();
        std::printf("measured: longest gap between served timer events while the name resolved: %lld ms\n",
            static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(longestGap).count()));
        QCOMPARE(pageWhileWaiting, std::string(watch::SiteBase) + "/law/");
        QCOMPARE(recorder.Shown[1].Text, QStringLiteral("Socket Error # 11002\nNon-authoritative host not found."));
        QCOMPARE(recorder.Shown[1].Icon, QMessageBox::Critical);
        QVERIFY(!form.Timer1->Enabled());
        QCOMPARE(form.Label2->Caption(), std::string());
        QVERIFY(site.Requests().empty());

        testsupport::AddHost(name);
        form.Timer1Timer();
        QCOMPARE(form.Label2->Caption(), std::string("601"));
        QCOMPARE(form.Label1->Caption(), std::string("found"));
        QVERIFY(form.Image1->Picture.Graphic() != nullptr);
        QCOMPARE(site.Requests().size(), std::size_t(2));
        QVERIFY(site.Requests().front().Bytes.starts_with("GET /law/ HTTP/1.1\r\n"));
        QCOMPARE(recorder.Shown.size(), std::size_t(2));
        QVERIFY(WaitForLookups(0));
    }

    void ExitWhileANameResolves_data()
    {
        QTest::addColumn<bool>("closeTheWindow");
        QTest::newRow("Выход") << false;
        QTest::newRow("closing the window") << true;
    }

    void ExitWhileANameResolves()
    {
        // The loop ends while the lookup still waits for its answer; the tick gives up
        // without a box, and the late answer finds nobody waiting.
        QFETCH(bool, closeTheWindow);
        const testsupport::TLoopbackServer site = ServePageAndAvatar();
        TResolveFixture fixture("exit.qwatch.test", site.Port());
        TForm1& form = fixture.form;
        fixture.ChooseMain(QStringLiteral("а"));

        bool tickEnded = false;
        bool busyAtExit = false;
        qtsupport::TLoopWatchdog watchdog;
        QTimer::singleShot(0, watchdog.Context(), [&] {
            toolkit::Guard([&] { form.Timer1Timer(); });
            tickEnded = true;
        });
        Clock::time_point exitAsked{};
        QTimer::singleShot(300, watchdog.Context(), [&] {
            exitAsked = Clock::now();
            busyAtExit = form.Polling();
            if (closeTheWindow)
                form.close();
            else
                form.N2->trigger();
        });
        QCOMPARE(QCoreApplication::exec(), 0);
        const std::size_t lookupsAtExit = net::LookupsUnderWay();
        std::printf("measured: the loop ended %lld ms after the program was asked to end\n",
            static_cast<long long>(
                std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - exitAsked).count()));
        QTest::qWait(50);
        QVERIFY(busyAtExit);
        QVERIFY(tickEnded);
        QCOMPARE(lookupsAtExit, std::size_t(1));
        QVERIFY(!toolkit::ErrorBoxPending());
        QCOMPARE(form.Label2->Caption(), std::string());
        QVERIFY(site.Requests().empty());
        QVERIFY(WaitForLookups(0));
    }
};

int main(int argc, char** argv)
{
    if (const auto reason = testsupport::EnterDeadResolver()) {
        std::printf("skipped: needs a private name server: %s\n", reason->c_str());
        return 77;
    }
    QApplication application(argc, argv);
    TResolveTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "ResolveTest.moc"
