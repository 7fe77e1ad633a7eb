// The window's notifications over a real private session bus, to a notification server of
// the test's own on its own connection.

#include <chrono>
#include <string>
#include <vector>

#include <QAction>
#include <QDBusConnectionInterface>
#include <QDesktopServices>
#include <QFile>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include "tests/support/Fixtures.h"
#include "tests/support/LoopbackServer.h"
#include "tests/toolkit/Browser.h"
#include "tests/toolkit/QtTestSupport.h"
#include "desktop/Notifier.h"
#include "graphics/JPEGImage.h"
#include "graphics/Picture.h"
#include "tests/ui/NotificationServer.h"
#include "toolkit/Application.h"
#include "toolkit/ComboBox.h"
#include "toolkit/Image.h"
#include "toolkit/Label.h"
#include "toolkit/Timer.h"
#include "ui/Unit1.h"
#include "watch/Site.h"

using namespace std::chrono_literals;
using testsupport::HostOf;

namespace {

const QStringList Markup{QStringLiteral("body"), QStringLiteral("body-markup"), QStringLiteral("actions")};
const QStringList PlainOnly{QStringLiteral("body"), QStringLiteral("actions")};

std::string ReplyPage(std::string_view identifier)
{
    return std::string(watch::SiteBase) + "/question/" + std::string(identifier) + "/?begin_reply=1#reply";
}

// The site's newest question, changed by the test while the window watches.
class TSite {
public:
    TSite()
        : m_pages([this](const testsupport::TRequest&) {
            std::lock_guard lock(m_mutex);
            std::string page;
            for (const TQuestion& question : m_questions)
                page += "<a class=\"subj\" id=\"qheader:" + question.Identifier + "\">q</a><index>" + question.Text
                    + "</index> <a href=\"/mail/" + question.Author + "/\">a</a>\n";
            return testsupport::Respond(200, page);
        })
        , m_avatars([this](const testsupport::TRequest& request) {
            QImage red(45, 45, QImage::Format_RGB32);
            red.fill(Qt::red);
            if (request.Bytes.starts_with("GET /mail/broken/"))
                return testsupport::Respond(200, "\xFF\xD8\xFF\xE0 not a picture");
            if (request.Bytes.starts_with("GET /mail/empty/"))
                return testsupport::Respond(200, "");
            if (request.Bytes.starts_with("GET /mail/red/"))
                return testsupport::Respond(200, qtsupport::JpegBytes(red));
            return testsupport::Respond(404, "");
        })
    {
    }

    struct TQuestion {
        std::string Identifier;
        std::string Text;
        std::string Author;
    };

    void Ask(std::string identifier, std::string text, std::string author = "red")
    {
        List({{std::move(identifier), std::move(text), std::move(author)}});
    }
    // The page's questions, the newest first.
    void List(std::vector<TQuestion> questions)
    {
        std::lock_guard lock(m_mutex);
        m_questions = std::move(questions);
    }
    std::size_t PageRequests() const { return m_pages.Requests().size(); }

    const testsupport::TLoopbackServer& Pages() const { return m_pages; }
    const testsupport::TLoopbackServer& Avatars() const { return m_avatars; }

private:
    std::mutex m_mutex;
    std::vector<TQuestion> m_questions;
    testsupport::TLoopbackServer m_pages;
    testsupport::TLoopbackServer m_avatars;
};

// A window that watches "Спорт" with ticks 100 ms apart, and another window to be active
// in its place.
struct TWatchingForm {
    TForm1 form;
    QWidget other;

    explicit TWatchingForm(const TSite& site)
    {
        watch::PageUrl.clear();
        Form1 = &form;
        form.show();
        other.setGeometry(0, 0, 100, 100);
        other.show();
        form.IdHTTP1.SetConnectStep(testsupport::LoopbackConnectStep(
            {{HostOf(watch::SiteBase), site.Pages().Port()}, {HostOf(watch::AvatarBase), site.Avatars().Port()}},
            &form.IdAntiFreeze1));
        form.ComboBox1->lineEdit()->selectAll();
        qtsupport::TypeText(form.ComboBox1, QStringLiteral("сп"));
        form.Timer1->SetInterval(100ms);
        form.Timer1->SetEnabled(true);
    }
    ~TWatchingForm() { Form1 = nullptr; }

    bool Activate(QWidget& window)
    {
        window.activateWindow();
        return QTest::qWaitForWindowActive(&window);
    }
    bool Shows(const std::string& identifier) const { return form.Label2->Caption() == identifier && !form.Polling(); }
};

// Counts the paints of a widget.
class TPaintCounter : public QObject {
public:
    int Paints = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        Paints += event->type() == QEvent::Paint;
        return false;
    }
};

} // namespace

class TNotifyTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY2(!m_bus.Address().isEmpty(), "dbus-daemon did not start");
        qputenv("DBUS_SESSION_BUS_ADDRESS", m_bus.Address().toUtf8());
        QDesktopServices::setUrlHandler(QStringLiteral("http"), &m_browser, "Open");
        QDesktopServices::setUrlHandler(QStringLiteral("https"), &m_browser, "Open");
    }
    void cleanupTestCase()
    {
        QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    }
    void init()
    {
        m_browser.Opened.clear();
        m_browser.ActivationTokens.clear();
    }

    void SentWhileAnotherWindowIsActive()
    {
        qtsupport::TDialogRecorder recorder;
        qtsupport::TNotificationServer server(m_bus.Address(), Markup);
        QVERIFY(server.Registered());
        TSite site;
        // "<b>Вопрос</b> &quot;1 & 2&quot;\r\n  < 3" in the site's code page.
        site.Ask("100", "<b>\xC2\xEE\xEF\xF0\xEE\xF1</b> &quot;1 & 2&quot;\r\n  < 3");
        TWatchingForm watching(site);
        QVERIFY(watching.Activate(watching.other));

        QTRY_COMPARE_WITH_TIMEOUT(server.Received.size(), 1, 20000);
        const qtsupport::TReceivedNotification& first = server.Received.front();
        QCOMPARE(first.ApplicationName, toolkit::ApplicationTitle());
        QCOMPARE(first.ReplacesId, 0u);
        QCOMPARE(first.Summary, QStringLiteral("Спорт"));
        QCOMPARE(first.Body, QStringLiteral("Вопрос &quot;1 &amp; 2&quot; &lt; 3"));
        QCOMPARE(first.Actions,
            (QStringList{QStringLiteral("default"), QStringLiteral("Показать"), QStringLiteral("answer"),
                QStringLiteral("Ответить")}));
        QCOMPARE(first.Hints.value(QStringLiteral("desktop-entry")).toString(), QStringLiteral("org.example.qwatch"));
        QCOMPARE(first.ExpireTimeout, -1);
        QCOMPARE(first.Hints.value(QStringLiteral("sound-name")).toString(), QStringLiteral("message-new-instant"));
        // The 45 x 45 avatar at its own size, packed rows, without the box's white.
        QCOMPARE(first.Image.size(), QSize(45, 45));
        QCOMPARE(first.RowStride, 135);
        QCOMPARE(first.Channels, 3);
        QCOMPARE(first.DataSize, 45 * 45 * 3);
        for (const QPoint corner : {QPoint(0, 0), QPoint(44, 0), QPoint(0, 44), QPoint(44, 44)})
            QVERIFY(qRed(first.Image.pixel(corner)) > 200 && qGreen(first.Image.pixel(corner)) < 60);

        // The next question replaces it; an avatar that fails to decode is left out, and the
        // box reports it as it does on a paint.
        site.Ask("101", "second", "broken");
        QTRY_COMPARE_WITH_TIMEOUT(server.Received.size(), 2, 20000);
        QCOMPARE(server.Received[1].ReplacesId, 41u);
        QCOMPARE(server.Received[1].Body, QStringLiteral("second"));
        QVERIFY(server.Received[1].Image.isNull());
        QVERIFY(!server.Received[1].Hints.contains(QStringLiteral("image-data")));
        QTRY_COMPARE_WITH_TIMEOUT(recorder.Shown.size(), std::size_t(1), 20000);
        QVERIFY(recorder.Shown.front().Text.startsWith(QStringLiteral("JPEG error #")));

        // The display moves on while the window is active: nothing is sent, and «Ответить»
        // still opens the question that the notification shows.
        QVERIFY(watching.Activate(watching.form));
        site.Ask("102", "third", "red");
        QTRY_VERIFY_WITH_TIMEOUT(watching.Shows("102"), 20000);
        QVERIFY(watching.Activate(watching.other));
        server.SendSignal(QStringLiteral("ActionInvoked"), {41u, QStringLiteral("answer")});
        QTRY_COMPARE_WITH_TIMEOUT(m_browser.Opened.size(), 1, 20000);
        QCOMPARE(m_browser.Opened.front().toEncoded().toStdString(), ReplyPage("101"));
        QCOMPARE(m_browser.ActivationTokens.front(), QByteArray());

        // A click on the notification brings the window back.
        server.SendSignal(QStringLiteral("ActionInvoked"), {41u, QStringLiteral("default")});
        QVERIFY(QTest::qWaitForWindowActive(&watching.form));
        QCOMPARE(server.Received.size(), 2);
        QCOMPARE(m_browser.Opened.size(), 1);
    }

    void LiteralBodyAndForeignSignals()
    {
        qtsupport::TDialogRecorder recorder;
        qtsupport::TNotificationServer server(m_bus.Address(), PlainOnly);
        QVERIFY(server.Registered());
        TSite site;
        site.Ask("200", "a &amp; <i>b</i> &lt; c", "nobody");
        TWatchingForm watching(site);
        QVERIFY(watching.Activate(watching.other));
        QTRY_COMPARE_WITH_TIMEOUT(server.Received.size(), 1, 20000);
        QCOMPARE(server.Received.front().Body, QStringLiteral("a & b < c"));
        // The author has no avatar: no picture, and the previous one is not sent instead.
        QVERIFY(server.Received.front().Image.isNull());

        // Another client on the bus sends the same signal: it is not the server's.
        {
            qtsupport::TNotificationServer impostor(m_bus.Address(), PlainOnly);
            QVERIFY(!impostor.Registered());
            impostor.SendSignal(QStringLiteral("ActionInvoked"), {41u, QStringLiteral("answer")});
            QTest::qWait(300);
        }
        QVERIFY(m_browser.Opened.isEmpty());
        // Once closed, its action is gone, and the next one is new.
        server.SendSignal(QStringLiteral("NotificationClosed"), {41u, 2u});
        server.SendSignal(QStringLiteral("ActionInvoked"), {41u, QStringLiteral("answer")});
        site.Ask("201", "next", "nobody");
        QTRY_COMPARE_WITH_TIMEOUT(server.Received.size(), 2, 20000);
        QCOMPARE(server.Received[1].ReplacesId, 0u);
        QVERIFY(m_browser.Opened.isEmpty());
    }

    void NothingWhileTheWindowIsActive()
    {
        qtsupport::TDialogRecorder recorder(1500ms);
        qtsupport::TNotificationServer server(m_bus.Address(), Markup);
        TSite site;
        site.Ask("300", "seen");
        TWatchingForm watching(site);
        QVERIFY(watching.Activate(watching.form));
        QTRY_VERIFY_WITH_TIMEOUT(watching.Shows("300"), 20000);
        site.Ask("301", "seen too");
        QTRY_VERIFY_WITH_TIMEOUT(watching.Shows("301"), 20000);

        // Nor while the user reads a box of the program: About stays open while the next
        // question comes in under it.
        bool boxActive = false;
        std::string shownUnderTheBox;
        QTimer::singleShot(0, &watching.form, [&] {
            QTimer::singleShot(300, &watching.form, [&] {
                boxActive = QApplication::activeWindow() != nullptr
                    && QApplication::activeWindow() == QApplication::activeModalWidget();
                site.Ask("302", "under the box");
            });
            QTimer::singleShot(1300, &watching.form, [&] { shownUnderTheBox = watching.form.Label2->Caption(); });
            watching.form.N1->trigger();
        });
        QTRY_VERIFY_WITH_TIMEOUT(!shownUnderTheBox.empty(), 20000);
        QVERIFY(boxActive);
        QCOMPARE(shownUnderTheBox, std::string("302"));
        QTRY_COMPARE_WITH_TIMEOUT(recorder.OpenBoxes, 0, 20000);
        QTest::qWait(300);
        QCOMPARE(server.CapabilityQuestions, 0);
        QCOMPARE(server.Received.size(), 0);
    }

    void SilentServerHoldsNothing()
    {
        qtsupport::TDialogRecorder recorder;
        qtsupport::TNotificationServer server(m_bus.Address(), Markup);
        server.SetSilent(true);
        TSite site;
        site.Ask("400", "first");
        TWatchingForm watching(site);
        TPaintCounter paints;
        watching.form.Label1->installEventFilter(&paints);
        QVERIFY(watching.Activate(watching.other));
        QTRY_COMPARE_WITH_TIMEOUT(server.CapabilityQuestions, 1, 20000);
        // The question waits for its answer; ticks go on, new questions show and paint.
        const std::size_t pages = site.PageRequests();
        site.Ask("401", "second");
        QTRY_VERIFY_WITH_TIMEOUT(watching.Shows("401"), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(site.PageRequests() >= pages + 5, 20000);
        QVERIFY(paints.Paints > 0);
        QCOMPARE(watching.form.Label1->Caption(), std::string("second"));
        QVERIFY(recorder.Shown.empty());
        watching.form.Label1->removeEventFilter(&paints);
    }

    void NoServerThenOneAppears()
    {
        qtsupport::TDialogRecorder recorder;
        TSite site;
        site.Ask("500", "nobody listens");
        TWatchingForm watching(site);
        QVERIFY(watching.Activate(watching.other));
        QTRY_VERIFY_WITH_TIMEOUT(watching.Shows("500"), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(site.PageRequests() >= 5, 20000);

        qtsupport::TNotificationServer server(m_bus.Address(), Markup);
        QVERIFY(server.Registered());
        site.Ask("501", "now someone does");
        QTRY_COMPARE_WITH_TIMEOUT(server.Received.size(), 1, 20000);
        QCOMPARE(server.Received.front().Body, QStringLiteral("now someone does"));
        QVERIFY(recorder.Shown.empty());
    }

    void NoBusAtAll()
    {
        qtsupport::TDialogRecorder recorder;
        qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/qwatch-test-bus");
        TSite site;
        site.Ask("600", "no bus");
        TWatchingForm watching(site);
        QVERIFY(watching.Activate(watching.other));
        QTRY_VERIFY_WITH_TIMEOUT(watching.Shows("600"), 20000);
        site.Ask("601", "still none");
        QTRY_VERIFY_WITH_TIMEOUT(watching.Shows("601"), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(site.PageRequests() >= 6, 20000);
        QVERIFY(recorder.Shown.empty());
        qputenv("DBUS_SESSION_BUS_ADDRESS", m_bus.Address().toUtf8());
    }

    // The box draws only what it paints. While the window is hidden the questions come
    // with their pictures, which the notifications carry, each decoded as its notification
    // goes (the box's picture is decoded once, for both); the box draws none of them until
    // it is shown, then only the last, and an empty avatar among them
    // opens no box until then, and then one if it is the last. (A minimised window takes
    // the same road on a desktop, where it is no longer exposed; the offscreen platform
    // keeps a minimised window exposed, so only a hidden one shows it here.)
    void BoxDecodesOnlyWhenShown_data()
    {
        QTest::addColumn<QString>("lastAuthor");
        QTest::newRow("a picture last") << QStringLiteral("red");
        QTest::newRow("an empty avatar last") << QStringLiteral("empty");
    }
    void BoxDecodesOnlyWhenShown()
    {
        QFETCH(QString, lastAuthor);
        using TState = graphics::TJPEGImage::TState;
        qtsupport::TDialogRecorder recorder;
        qtsupport::TNotificationServer server(m_bus.Address(), Markup);
        QVERIFY(server.Registered());
        TSite site;
        site.Ask("700", "shown", "red");
        TWatchingForm watching(site);
        const auto boxState = [&] {
            const graphics::TJPEGImage* picture = watching.form.Image1->Picture.Graphic();
            return picture != nullptr ? picture->State() : TState::Empty;
        };
        QTRY_VERIFY_WITH_TIMEOUT(watching.Shows("700"), 20000);
        QTRY_COMPARE_WITH_TIMEOUT(boxState(), TState::Decoded, 20000);

        TPaintCounter paints;
        watching.form.Image1->installEventFilter(&paints);
        watching.form.hide();
        QVERIFY(watching.Activate(watching.other));
        const std::vector<std::pair<std::string, std::string>> questions{
            {"701", "red"}, {"702", "empty"}, {"703", lastAuthor.toStdString()}};
        for (const auto& [identifier, author] : questions) {
            site.Ask(identifier, "question " + identifier, author);
            QTRY_VERIFY_WITH_TIMEOUT(watching.Shows(identifier), 20000);
            QCOMPARE(boxState(), TState::HeaderRead);
        }
        const auto sent = [&](const std::string& identifier) -> const qtsupport::TReceivedNotification* {
            for (const qtsupport::TReceivedNotification& received : server.Received)
                if (received.Body == QString::fromStdString("question " + identifier))
                    return &received;
            return nullptr;
        };
        QTRY_VERIFY_WITH_TIMEOUT(sent("703") != nullptr, 20000);
        for (const auto& [identifier, author] : questions) {
            QVERIFY2(sent(identifier) != nullptr, identifier.c_str());
            QCOMPARE(sent(identifier)->Image.size(), author == "red" ? QSize(45, 45) : QSize(0, 0));
        }
        QTest::qWait(300);
        QCOMPARE(boxState(), TState::HeaderRead);
        QCOMPARE(paints.Paints, 0);
        QVERIFY(recorder.Shown.empty());

        watching.form.show();
        QVERIFY(watching.Activate(watching.form));
        const bool empty = lastAuthor == QLatin1String("empty");
        QTRY_COMPARE_WITH_TIMEOUT(boxState(), empty ? TState::Failed : TState::Decoded, 20000);
        QTRY_COMPARE_WITH_TIMEOUT(recorder.Shown.size(), std::size_t(empty ? 1 : 0), 20000);
        QTest::qWait(300);
        QCOMPARE(recorder.Shown.size(), std::size_t(empty ? 1 : 0));
        if (empty)
            QCOMPARE(recorder.Shown.front().Text, QStringLiteral("JPEG error #42."));
        watching.form.Image1->removeEventFilter(&paints);
    }

    // Every question that came since the last tick has its notification, oldest first, each
    // answering for its own question; the newest alone has the avatar, which alone is
    // fetched. Past five, the newest says how many more came; a later tick's notifications
    // take the places of the earlier's and close the rest. A screen reader hears the count.
    void EveryQuestionThatCameIsNotified()
    {
        qtsupport::TDialogRecorder recorder;
        qtsupport::TNotificationServer server(m_bus.Address(), Markup);
        QVERIFY(server.Registered());
        TSite site;
        std::vector<TSite::TQuestion> listed;
        const auto post = [&](int from, int to) {
            for (int k = from; k <= to; ++k)
                listed.insert(listed.begin(), {std::to_string(k), "q" + std::to_string(k), "red"});
            site.List(listed);
        };
        post(1000, 1000);
        TWatchingForm watching(site);
        QVERIFY(watching.Activate(watching.other));
        // The first tick cannot tell how many came: the newest alone.
        QTRY_COMPARE_WITH_TIMEOUT(server.Received.size(), 1, 5000);
        QTRY_VERIFY_WITH_TIMEOUT(watching.Shows("1000"), 5000);
        QCOMPARE(watching.form.Label1->SpokenText(), QStringLiteral("q1000"));

        const std::size_t avatars = site.Avatars().Requests().size();
        post(1001, 1003);
        QTRY_COMPARE_WITH_TIMEOUT(server.Received.size(), 4, 5000);
        QTRY_VERIFY_WITH_TIMEOUT(watching.Shows("1003"), 5000);
        QTest::qWait(300);
        QCOMPARE(server.Received.size(), 4);
        QCOMPARE(site.Avatars().Requests().size(), avatars + 1);
        const auto bodies = [&](qsizetype from) {
            QStringList sent;
            for (qsizetype i = from; i < server.Received.size(); ++i)
                sent << server.Received[i].Body;
            return sent;
        };
        const auto replaced = [&](qsizetype from) {
            QList<uint> ids;
            for (qsizetype i = from; i < server.Received.size(); ++i)
                ids << server.Received[i].ReplacesId;
            return ids;
        };
        QCOMPARE(bodies(1), (QStringList{"q1001", "q1002", "q1003"}));
        QCOMPARE(replaced(1), (QList<uint>{41, 0, 0}));
        for (qsizetype i = 1; i < 4; ++i) {
            const qtsupport::TReceivedNotification& sent = server.Received[i];
            QCOMPARE(sent.Summary, QStringLiteral("Спорт"));
            QCOMPARE(sent.Actions.size(), 4);
            QCOMPARE(sent.Image.size(), i == 3 ? QSize(45, 45) : QSize(0, 0));
            QCOMPARE(sent.Hints.contains(QStringLiteral("sound-name")), i == 3);
        }
        QCOMPARE(watching.form.Label1->Caption(), std::string("q1003"));
        QCOMPARE(watching.form.Label1->SpokenText(), QStringLiteral("Новых вопросов: 3. q1003"));

        // The server gave 41 again, then 42 and 43: each answers for its own question.
        for (const uint id : {43u, 41u, 42u})
            server.SendSignal(QStringLiteral("ActionInvoked"), {id, QStringLiteral("answer")});
        QTRY_COMPARE_WITH_TIMEOUT(m_browser.Opened.size(), 3, 5000);
        QCOMPARE(m_browser.Opened[0].toEncoded().toStdString(), ReplyPage("1003"));
        QCOMPARE(m_browser.Opened[1].toEncoded().toStdString(), ReplyPage("1001"));
        QCOMPARE(m_browser.Opened[2].toEncoded().toStdString(), ReplyPage("1002"));

        // Eight: the five newest, and the newest says three more came.
        post(1004, 1011);
        QTRY_COMPARE_WITH_TIMEOUT(server.Received.size(), 9, 5000);
        QTRY_VERIFY_WITH_TIMEOUT(watching.Shows("1011"), 5000);
        QCOMPARE(bodies(4), (QStringList{"q1007", "q1008", "q1009", "q1010", "q1011\nи ещё 3"}));
        QCOMPARE(replaced(4), (QList<uint>{41, 42, 43, 0, 0}));
        QCOMPARE(site.Avatars().Requests().size(), avatars + 2);
        QCOMPARE(watching.form.Label1->SpokenText(), QStringLiteral("Новых вопросов: 8. q1011"));

        // One: it takes the first place, the other four close; the count is not said.
        post(1012, 1012);
        QTRY_COMPARE_WITH_TIMEOUT(server.Received.size(), 10, 5000);
        QCOMPARE(bodies(9), QStringList{"q1012"});
        QCOMPARE(replaced(9), QList<uint>{41});
        QTRY_COMPARE_WITH_TIMEOUT(server.Closed, (QList<uint>{42, 43, 44, 45}), 5000);
        QTRY_COMPARE_WITH_TIMEOUT(watching.form.Label1->SpokenText(), QStringLiteral("q1012"), 5000);

        // Another category: how many came there is not known.
        listed = {{"2000", "elsewhere", "red"}, {"1999", "older", "red"}};
        site.List(listed);
        QTRY_COMPARE_WITH_TIMEOUT(server.Received.size(), 11, 5000);
        QCOMPARE(bodies(10), QStringList{"elsewhere"});
        QTest::qWait(300);
        QCOMPARE(server.Received.size(), 11);
        QVERIFY(recorder.Shown.empty());
    }

    // Notifications that still wait to be sent when the next tick brings more questions (the
    // bus still opening, or the server not yet answering) go with the next tick's, oldest
    // first: no question goes untold.
    void WaitingNotificationsGoWithTheNext_data()
    {
        QTest::addColumn<bool>("slowBus");
        QTest::newRow("a bus slow to connect") << true;
        QTest::newRow("a server slow to answer") << false;
    }
    void WaitingNotificationsGoWithTheNext()
    {
        QFETCH(bool, slowBus);
        qtsupport::TDialogRecorder recorder;
        qtsupport::TNotificationServer server(m_bus.Address(), Markup);
        QVERIFY(server.Registered());
        TSite site;
        site.Ask("701", "q701");
        struct TLetGo {
            qtsupport::TPrivateBus& bus;
            qtsupport::TNotificationServer& server;
            ~TLetGo()
            {
                bus.Resume();
                server.Release();
            }
        } letGo{m_bus, server};
        if (slowBus)
            QVERIFY(m_bus.Pause());
        else
            server.Hold();

        TWatchingForm watching(site);
        QVERIFY(watching.Activate(watching.other));
        QTRY_VERIFY_WITH_TIMEOUT(watching.Shows("701"), 5000);
        site.List({{"703", "q703", "red"}, {"702", "q702", "red"}, {"701", "q701", "red"}});
        QTRY_VERIFY_WITH_TIMEOUT(watching.Shows("703"), 5000);
        QTest::qWait(300);
        QCOMPARE(server.Received.size(), 0);

        if (slowBus)
            QVERIFY(m_bus.Resume());
        else
            server.Release();
        QTRY_COMPARE_WITH_TIMEOUT(server.Received.size(), 3, 10000);
        QTest::qWait(300);
        QCOMPARE(server.Received.size(), 3);
        QStringList bodies;
        for (const qtsupport::TReceivedNotification& sent : server.Received)
            bodies << sent.Body;
        QCOMPARE(bodies, (QStringList{"q701", "q702", "q703"}));
        for (qsizetype i = 0; i < 3; ++i) {
            QCOMPARE(server.Received[i].Image.size(), i == 2 ? QSize(45, 45) : QSize(0, 0));
            QCOMPARE(server.Received[i].Hints.contains(QStringLiteral("sound-name")), i == 2);
        }
        server.SendSignal(QStringLiteral("ActionInvoked"), {server.Received[0].Id, QStringLiteral("answer")});
        QTRY_COMPARE_WITH_TIMEOUT(m_browser.Opened.size(), 1, 5000);
        QCOMPARE(m_browser.Opened[0].toEncoded().toStdString(), ReplyPage("701"));
        QVERIFY(recorder.Shown.empty());
    }

    // The server's activation token goes with the action: the browser that «Ответить»
    // starts (through the desktop's opener) has it in its environment, and the program's
    // own environment never does; without a token the browser gets none.
    void ActivationTokenGoesWithTheAction()
    {
        qtsupport::TDialogRecorder recorder;
        qtsupport::TNotificationServer server(m_bus.Address(), Markup);
        // The desktop's opener, first on PATH: it writes down its token and what it opens.
        QTemporaryDir openerDirectory;
        QVERIFY(openerDirectory.isValid());
        const QString opened = openerDirectory.filePath(QStringLiteral("opened"));
        QFile opener(openerDirectory.filePath(QStringLiteral("xdg-open")));
        QVERIFY(opener.open(QIODevice::WriteOnly));
        opener.write(
            "#!/bin/sh\nprintf '%s %s\\n' \"${XDG_ACTIVATION_TOKEN:-none}\" \"$*\" >> '" + opened.toUtf8() + "'\n");
        opener.close();
        QVERIFY(opener.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        const QByteArray path = qgetenv("PATH");
        qputenv("PATH", openerDirectory.path().toUtf8() + ":" + path);
        struct TRestorePath {
            QByteArray Path;
            ~TRestorePath() { qputenv("PATH", Path); }
        } restorePath{path};
        const auto openedLines = [&opened] {
            QFile file(opened);
            return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts)
                                                  : QStringList();
        };

        TSite site;
        site.Ask("900", "with a token");
        TWatchingForm watching(site);
        QVERIFY(watching.Activate(watching.other));
        QTRY_COMPARE_WITH_TIMEOUT(server.Received.size(), 1, 20000);

        server.SendSignal(QStringLiteral("ActivationToken"), {41u, QStringLiteral("token-1")});
        server.SendSignal(QStringLiteral("ActionInvoked"), {41u, QStringLiteral("answer")});
        QTRY_COMPARE_WITH_TIMEOUT(openedLines().size(), 1, 20000);
        QCOMPARE(openedLines().front(), QStringLiteral("token-1 ") + QString::fromStdString(ReplyPage("900")));
        QVERIFY(!qEnvironmentVariableIsSet("XDG_ACTIVATION_TOKEN"));

        // A token is for one action only, and one for another notification is not taken.
        server.SendSignal(QStringLiteral("ActivationToken"), {40u, QStringLiteral("token-2")});
        server.SendSignal(QStringLiteral("ActionInvoked"), {41u, QStringLiteral("answer")});
        QTRY_COMPARE_WITH_TIMEOUT(m_browser.Opened.size(), 1, 20000);
        QCOMPARE(m_browser.Opened.front().toEncoded().toStdString(), ReplyPage("900"));
        QCOMPARE(m_browser.ActivationTokens.front(), QByteArray());
        QCOMPARE(openedLines().size(), 1);

        server.SendSignal(QStringLiteral("ActivationToken"), {41u, QStringLiteral("token-3")});
        server.SendSignal(QStringLiteral("ActionInvoked"), {41u, QStringLiteral("default")});
        QVERIFY(QTest::qWaitForWindowActive(&watching.form));
        QVERIFY(!qEnvironmentVariableIsSet("XDG_ACTIVATION_TOKEN"));
        QVERIFY(recorder.Shown.empty());
    }

    // GNOME Shell raises the program itself on a click on a notification that has no
    // "default" action, and only then: it is sent none. It is asked its name once.
    void NoDefaultActionForAServerThatRaisesTheProgram()
    {
        qtsupport::TDialogRecorder recorder;
        qtsupport::TNotificationServer server(m_bus.Address(), Markup);
        server.Product = QStringLiteral("gnome-shell");
        TSite site;
        site.Ask("950", "first");
        TWatchingForm watching(site);
        QVERIFY(watching.Activate(watching.other));
        QTRY_COMPARE_WITH_TIMEOUT(server.Received.size(), 1, 5000);
        site.Ask("951", "second");
        QTRY_COMPARE_WITH_TIMEOUT(server.Received.size(), 2, 5000);
        for (const qtsupport::TReceivedNotification& received : server.Received)
            QCOMPARE(received.Actions, (QStringList{QStringLiteral("answer"), QStringLiteral("Ответить")}));
        QCOMPARE(server.InformationQuestions, 1);
        QVERIFY(recorder.Shown.empty());
    }

    // The bus goes away while a Notify call waits for its answer. Nothing of it is touched
    // again, a question meanwhile goes nowhere, and once the bus is back the next question's
    // notification goes on it.
    void BusGoesAwayDuringACall()
    {
        qtsupport::TDialogRecorder recorder;
        TSite site;
        site.Ask("800", "the call waits");
        TWatchingForm watching(site);
        {
            qtsupport::TNotificationServer silent(m_bus.Address(), Markup);
            QVERIFY(silent.Registered());
            silent.SetSilentOnNotify(true);
            QVERIFY(watching.Activate(watching.other));
            QTRY_COMPARE_WITH_TIMEOUT(silent.Received.size(), 1, 20000);

            m_bus.Stop();
            site.Ask("801", "no bus");
            QTRY_VERIFY_WITH_TIMEOUT(watching.Shows("801"), 20000);
            QTest::qWait(500);
        }

        QVERIFY(m_bus.Restart());
        qtsupport::TNotificationServer server(m_bus.Address(), Markup);
        QVERIFY(server.Registered());
        site.Ask("802", "the bus is back");
        QTRY_COMPARE_WITH_TIMEOUT(server.Received.size(), 1, 20000);
        QCOMPARE(server.Received.front().Body, QStringLiteral("the bus is back"));
        QCOMPARE(server.Received.front().ReplacesId, 0u);
        site.Ask("803", "and the next");
        QTRY_COMPARE_WITH_TIMEOUT(server.Received.size(), 2, 20000);
        QCOMPARE(server.Received[1].ReplacesId, 41u);
        QVERIFY(recorder.Shown.empty());
    }

    // The server's capabilities are asked once, however many notifications it takes, and
    // again of the server that takes the name over from it: this one reads no markup.
    void CapabilitiesAskedOncePerServer()
    {
        qtsupport::TDialogRecorder recorder;
        TSite site;
        site.Ask("1000", "a &lt; b");
        TWatchingForm watching(site);
        {
            qtsupport::TNotificationServer first(m_bus.Address(), Markup);
            QVERIFY(first.Registered());
            QVERIFY(watching.Activate(watching.other));
            QTRY_COMPARE_WITH_TIMEOUT(first.Received.size(), 1, 5000);
            // One question at a time, each sent before the next comes.
            for (int next = 1; next <= 3; ++next) {
                site.Ask(std::to_string(1000 + next), "a &lt; b");
                QTRY_COMPARE_WITH_TIMEOUT(first.Received.size(), 1 + next, 5000);
            }
            QCOMPARE(first.CapabilityQuestions, 1);
            QCOMPARE(first.Received.back().Body, QStringLiteral("a &lt; b"));
        }

        qtsupport::TNotificationServer second(m_bus.Address(), PlainOnly);
        QVERIFY(second.Registered());
        // The bus's word of the new owner comes meanwhile.
        QTest::qWait(300);
        site.Ask("1004", "a &lt; b");
        QTRY_COMPARE_WITH_TIMEOUT(second.Received.size(), 1, 5000);
        site.Ask("1005", "a &lt; b");
        QTRY_COMPARE_WITH_TIMEOUT(second.Received.size(), 2, 5000);
        QCOMPARE(second.CapabilityQuestions, 1);
        QCOMPARE(second.Received.front().Body, QStringLiteral("a < b"));
        QCOMPARE(second.Received.front().ReplacesId, 0u);
        QCOMPARE(second.Received.back().Body, QStringLiteral("a < b"));
        QVERIFY(recorder.Shown.empty());
    }

    // A notifier let go while its thread still opens the bus waits for that thread and
    // closes the connection it opened: nothing of it is left at work, in Qt D-Bus's own
    // thread either, when the program ends right after it.
    void LetGoWhileItOpensTheBus()
    {
        const struct TObserver {
            QDBusConnection Bus;
            ~TObserver() { QDBusConnection::disconnectFromBus(Bus.name()); }
        } observer{QDBusConnection::connectToBus(m_bus.Address(), QStringLiteral("notify-test-observer"))};
        QVERIFY(observer.Bus.isConnected());
        // A connection's unique name is never given again, and those of earlier tests may
        // still be going.
        const QStringList before = observer.Bus.interface()->registeredServiceNames();
        const auto newConnections = [&] {
            QStringList names = observer.Bus.interface()->registeredServiceNames();
            names.removeIf(
                [&](const QString& name) { return !name.startsWith(QLatin1Char(':')) || before.contains(name); });
            return names;
        };
        {
            desktop::TNotifier notifier(QStringLiteral("test"), QString());
            desktop::TNotification notification;
            notification.Summary = QStringLiteral("let go");
            notifier.Notify({notification});
            QVERIFY(notifier.Connecting());
        }
        QVERIFY(!desktop::TNotifier::AnyConnecting());
        QTRY_COMPARE_WITH_TIMEOUT(newConnections(), QStringList(), 20000);
    }

private:
    qtsupport::TPrivateBus m_bus;
    qtsupport::TBrowser m_browser;
};

static qtsupport::TRegisterTest<TNotifyTest> s_register;

#include "NotifyTest.moc"
