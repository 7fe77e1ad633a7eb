// A tick that fails after it has shown a new question, with every allocation the main
// thread makes while the failure unwinds watched: this executable replaces operator new.

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <thread>

#include <QTest>

#include "tests/support/Fixtures.h"
#include "tests/support/LoopbackServer.h"
#include "tests/toolkit/QtTestSupport.h"
#include "toolkit/Guarded.h"
#include "toolkit/Label.h"
#include "ui/Unit1.h"
#include "watch/Site.h"

namespace {

std::atomic<bool> s_watching{false};
std::atomic<std::size_t> s_largest{0};
std::thread::id s_mainThread;

} // namespace

// The address sanitizer brings its own operator new, which pairs each allocation with its
// own release; the test runs without it.
#ifndef __SANITIZE_ADDRESS__
void* operator new(std::size_t size)
{
    if (s_watching.load(std::memory_order_relaxed) && std::this_thread::get_id() == s_mainThread) {
        std::size_t largest = s_largest.load(std::memory_order_relaxed);
        while (size > largest && !s_largest.compare_exchange_weak(largest, size))
            ;
    }
    if (void* block = std::malloc(size == 0 ? 1 : size))
        return block;
    throw std::bad_alloc();
}

void operator delete(void* block) noexcept
{
    std::free(block);
}

void operator delete(void* block, std::size_t) noexcept
{
    std::free(block);
}
#endif

class TUnwindTest : public QObject {
    Q_OBJECT

private slots:
    void FailedTickCopiesNoPageSizedText()
    {
#ifdef __SANITIZE_ADDRESS__
        QSKIP("the address sanitizer's operator new cannot be watched");
#endif
        s_mainThread = std::this_thread::get_id();
        const std::string text(4 << 20, 'q');
        testsupport::TLoopbackServer site([&](const testsupport::TRequest&) {
            return testsupport::Respond(200,
                "<a class=\"subj\" id=\"qheader:101\">q</a><index>" + text
                    + "</index> <a href=\"/mail/nobody/\">a</a>");
        });
        // From the avatar's request on, the tick has shown the question and goes on to fail.
        testsupport::TLoopbackServer avatars([](const testsupport::TRequest&) {
            s_watching = true;
            return testsupport::Respond(404, "");
        });
        qtsupport::TDialogRecorder recorder;
        TForm1 form;
        Form1 = &form;
        form.IdHTTP1.SetConnectStep(
            testsupport::LoopbackConnectStep({{testsupport::HostOf(watch::SiteBase), site.Port()},
                {testsupport::HostOf(watch::AvatarBase), avatars.Port()}}));
        watch::PageUrl = std::string(watch::SiteBase) + "/auto/";

        toolkit::Guard([&] { form.Timer1Timer(); });
        s_watching = false;
        QCOMPARE(form.Label2->Caption(), std::string("101"));
        QCOMPARE(form.Label1->Caption().size(), text.size());
        QVERIFY2(s_largest < (std::size_t{1} << 20),
            qPrintable(QStringLiteral("a block of %1 bytes while the tick unwound").arg(s_largest.load())));
        // The box comes, and the notice runs, from the event loop.
        QTRY_COMPARE_WITH_TIMEOUT(recorder.Shown.size(), std::size_t(1), 20000);
        QCOMPARE(recorder.Shown.front().Text, QStringLiteral("HTTP/1.1 404 Not Found."));
        Form1 = nullptr;
        watch::PageUrl.clear();
    }
};

static qtsupport::TRegisterTest<TUnwindTest> s_register;

#include "UnwindTest.moc"
