// What a broken or hostile server can do to a poll cycle: each row runs one good cycle, one
// against the misbehaving server and one good cycle again, with the real client on real
// sockets. The failure must carry its message, stay within the client's limits in time and
// memory, leave the display as a failing step leaves it, and the next cycle must work.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <new>
#include <string>
#include <thread>

#include <arpa/inet.h>
#include <malloc.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "graphics/Errors.h"
#include "graphics/JPEGImage.h"
#include "graphics/Picture.h"
#include "net/Address.h"
#include "net/Errors.h"
#include "net/IdAntiFreeze.h"
#include "net/IdHTTP.h"
#include "net/Socket.h"
#include "tests/e2e/HostileAnswers.h"
#include "tests/support/Fixtures.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/RecordingDisplay.h"
#include "tests/support/TestCertificates.h"
#include "watch/PollCycle.h"
#include "watch/Site.h"

// Live heap bytes and their peak, for the memory bound of each row.
namespace {
// Sum of malloc_usable_size over every block handed out by the replaced operator new and not yet
// freed. It counts the size malloc actually reserved, which can be more than was requested.
std::atomic<std::size_t> LiveBytes{0};
// Highest value LiveBytes has reached since the last reset. RunCycle and the JPEG test set it to
// the current live count before measuring, so the peak minus that count is the most extra heap
// live at any moment of the measured span.
std::atomic<std::size_t> PeakBytes{0};

// A request for zero bytes asks malloc for one, so each call still gets a distinct non-null block.
// A failed malloc throws std::bad_alloc, as a replaced operator new must.
void* CountedAllocate(std::size_t size)
{
    void* block = std::malloc(size == 0 ? 1 : size);
    if (!block)
        throw std::bad_alloc();
    // fetch_add returns the count before the addition, so the usable size is added once more to
    // get the count after it. Adding the usable size rather than the requested size matches what
    // CountedFree subtracts, so a rounded-up 20-byte request adds and later removes the same
    // rounded amount.
    const std::size_t live = LiveBytes.fetch_add(malloc_usable_size(block)) + malloc_usable_size(block);
    std::size_t peak = PeakBytes.load();
    // Raises the peak without a lock. On failure compare_exchange_weak reloads peak, so the loop
    // ends once this count is stored or another thread has stored a higher one. The weak form may
    // fail spuriously, which the loop simply retries.
    while (live > peak && !PeakBytes.compare_exchange_weak(peak, live)) { }
    return block;
}

// A null block is ignored, as delete on null must be. Otherwise the same usable size that
// CountedAllocate added is subtracted before the block returns to malloc.
void CountedFree(void* block)
{
    if (block) {
        LiveBytes.fetch_sub(malloc_usable_size(block));
        std::free(block);
    }
}
} // namespace

// The global plain and array forms are replaced, so allocations made through them are counted.
// That covers the test, the client code linked into this program and the server threads, so a
// row's heap growth includes whatever the servers allocate at the same time.
void* operator new(std::size_t size)
{
    return CountedAllocate(size);
}
void* operator new[](std::size_t size)
{
    return CountedAllocate(size);
}
void operator delete(void* block) noexcept
{
    CountedFree(block);
}
void operator delete[](void* block) noexcept
{
    CountedFree(block);
}
// The sized forms ignore the size they are given and go through CountedFree, which subtracts the
// usable size, so the counts stay balanced.
void operator delete(void* block, std::size_t) noexcept
{
    CountedFree(block);
}
void operator delete[](void* block, std::size_t) noexcept
{
    CountedFree(block);
}

namespace {

using namespace std::chrono_literals;
using testsupport::Close;
using testsupport::CloseWithoutNotify;
using testsupport::HostOf;
using testsupport::HttpResponse;
using testsupport::KeepOpen;
using testsupport::ReadFile;
using testsupport::Reset;
using testsupport::Respond;
using testsupport::Send;
using testsupport::Sleep;
using testsupport::TAction;
using testsupport::THandshake;
using testsupport::TLoopbackServer;
using testsupport::TRecordingDisplay;
using testsupport::TRequest;
using testsupport::TTlsMode;
using TClock = std::chrono::steady_clock;

constexpr std::size_t MiB = std::size_t{1} << 20;
// A body read up to the client's 64 MiB limit grows by doubling but never past the limit, so
// at most the limit and the half-size copy it grows from are live at once.
constexpr std::size_t BodyLimitBound = 64 * MiB + 32 * MiB + 8 * MiB;

// The file is read once into a function-local static. Each call returns a copy of it, whose
// allocation the counters see.
std::string Avatar()
{
    static const std::string bytes = ReadFile(QWATCH_SOURCE_DIR "/tools/avatars/small45.jpg");
    return bytes;
}

// The id appears in the question link, the qheader id, the index text and the author link. For
// example, Page(200) yields the text "Вопрос 200" and the identifier "200" that the avatar rows
// expect on the display.
std::string Page(int id)
{
    const std::string number = std::to_string(id);
    return "<html><body><a href=\"/question/" + number + "/\" class=\"subj\" id=\"qheader:" + number
        + "\">Q</a><index>Вопрос " + number + "</index> <a href=\"/mail/author" + number + "/\">A</a></body></html>";
}

// A server that writes whatever its stream function writes, for answers too long to script:
// one request per connection, the socket handed over once the request head is in.
class TStreamServer {
public:
    using TStream = std::function<void(int descriptor, const std::atomic<bool>& stopping)>;

    explicit TStreamServer(TStream stream)
        : m_stream(std::move(stream))
    {
        m_listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) < 0 || listen(m_listener, 8) < 0
            || getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) < 0)
            throw std::runtime_error("stream server cannot listen");
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] { Serve(); });
    }
    // Join returns once Serve sees the flag. Serve checks it after each 50 ms poll, and SendAllOf
    // checks it before each write. The listener is closed only after the join, so the thread never
    // polls a closed descriptor.
    ~TStreamServer()
    {
        m_stopping = true;
        m_thread.join();
        close(m_listener);
    }
    std::uint16_t Port() const { return m_port; }

private:
    // Each accepted connection gets the 100 ms send and receive limits, so recv and send return
    // instead of blocking. That lets the head loop and SendAllOf look at their deadline and the
    // stop flag. Bytes received past the blank line are dropped with the head, so only one request
    // per connection is read.
    void Serve()
    {
        while (!m_stopping) {
            pollfd polled{m_listener, POLLIN, 0};
            if (poll(&polled, 1, 50) <= 0)
                continue;
            const int connection = accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0)
                continue;
            // 100000 microseconds is 100 ms.
            timeval limit{0, 100000};
            setsockopt(connection, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
            setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
            std::string head;
            char buffer[4096];
            const auto deadline = TClock::now() + 5s;
            // A recv that fails after its 100 ms limit just goes round again, and zero means the
            // client closed. The head is given at most 5 s to arrive.
            while (head.find("\r\n\r\n") == std::string::npos && TClock::now() < deadline && !m_stopping) {
                const ssize_t received = recv(connection, buffer, sizeof buffer, 0);
                if (received == 0)
                    break;
                if (received > 0)
                    head.append(buffer, static_cast<std::size_t>(received));
            }
            if (head.find("\r\n\r\n") != std::string::npos)
                m_stream(connection, m_stopping);
            close(connection);
        }
    }

    TStream m_stream;
    int m_listener = -1;
    std::uint16_t m_port = 0;
    // Written by the destructor and read by the serving thread and by every stream function
    // through the reference it is given.
    std::atomic<bool> m_stopping{false};
    std::thread m_thread;
};

// Writes bytes whole unless the peer goes away or the test ends; false when it did.
bool SendAllOf(int descriptor, std::string_view bytes, const std::atomic<bool>& stopping)
{
    // A partial send drops what went out and sends the rest. EAGAIN comes back when a client that
    // stops reading fills the buffer past the 100 ms limit. In that case the loop keeps trying
    // until the client reads, closes or the test ends.
    while (!bytes.empty()) {
        if (stopping)
            return false;
        // MSG_NOSIGNAL makes a write to a closed peer fail with an error instead of raising
        // SIGPIPE, which would end the test program.
        const ssize_t sent = send(descriptor, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        if (sent <= 0)
            return false;
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

// 64 KiB chunks for as long as the client reads them.
void EndlessChunks(int descriptor, const std::atomic<bool>& stopping)
{
    // The chunk-size line is hexadecimal, as chunked encoding requires: 10000 is 0x10000, or 65536
    // bytes, matching the data that follows. No final zero-size chunk is ever sent, so only the
    // client's body limit or its closing ends the answer.
    static const std::string chunk = "10000\r\n" + std::string(0x10000, 'x') + "\r\n";
    if (!SendAllOf(descriptor, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", stopping))
        return;
    while (SendAllOf(descriptor, chunk, stopping)) { }
}

// A body of 100 MB announced and streamed in 64 KiB writes.
void HundredMegabytes(int descriptor, const std::atomic<bool>& stopping)
{
    // 100,000,000 bytes is more than the 64 MiB limit of 67,108,864. This gives 1525 full
    // 65536-byte writes (99,942,400 bytes) and then a last write of 57,600 bytes, if the client
    // reads that far.
    constexpr std::size_t Length = 100'000'000;
    static const std::string block(0x10000, 'y');
    if (!SendAllOf(descriptor, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(Length) + "\r\n\r\n", stopping))
        return;
    for (std::size_t sent = 0; sent < Length; sent += block.size())
        if (!SendAllOf(descriptor, std::string_view(block).substr(0, std::min(block.size(), Length - sent)), stopping))
            return;
}

// The answer's head one byte at a time with a pause after each, then the body at once.
std::vector<TAction> DripTheHead(const std::string& body, std::chrono::milliseconds gap)
{
    return e2e::DripTheHead(HttpResponse(200, body), gap);
}

enum class THost { Page, Avatar };

// The first test fills the fields by position and the second by designated initializers, which
// must follow declaration order. Reordering the fields changes or breaks both tables.
struct THostileCase {
    const char* Name;
    THost Host;
    std::vector<TAction> Script; // for the scripted server, unless Stream is set
    TStreamServer::TStream Stream;
    std::string Message; // empty: the cycle succeeds
    // This is also given to the client as its read limit, and it sets the time bound a row is
    // checked against.
    std::chrono::milliseconds ReadTimeout{1000};
    std::size_t MemoryBound = 4 * MiB; // growth of the live heap during the cycle
    bool Waits = false; // the anti-freeze must have run while the cycle waited
    // Over https: the page host's good server and the hostile one both speak TLS, the
    // hostile one meeting each connection as this says.
    std::optional<TTlsMode> Tls;
};

// The page and avatar hosts' certificate, signed by the authority the tests trust.
const testsupport::TServerContext& SiteCertificate()
{
    // One certificate names both hosts, issued once, so the good page server and every TLS hostile
    // server present the same one.
    static const auto context
        = testsupport::TrustedAuthority().Issue({HostOf(watch::SiteBase), HostOf(watch::AvatarBase)});
    return context;
}

TTlsMode Tls(THandshake handshake = THandshake::Complete)
{
    return {SiteCertificate(), handshake};
}

struct TCycleOutcome {
    std::string Message;
    TClock::duration Elapsed;
    std::size_t HeapGrowth;
};

// HeapGrowth is the peak minus the starting count, not the net change. A cycle that allocates 10
// MiB and frees it all still reports 10 MiB. Only a std::exception thrown by the cycle becomes
// Message, and Message stays empty when the cycle returns normally.
TCycleOutcome RunCycle(TRecordingDisplay& display, net::TIdHTTP& http, graphics::TPicture& picture)
{
    TCycleOutcome outcome;
    const std::size_t before = LiveBytes.load();
    PeakBytes = before;
    const auto start = TClock::now();
    try {
        watch::PollCycle(display, http, picture);
    } catch (const std::exception& failure) {
        outcome.Message = failure.what();
    }
    outcome.Elapsed = TClock::now() - start;
    outcome.HeapGrowth = PeakBytes.load() - before;
    return outcome;
}

// Runs a good cycle, a cycle with one host pointed at the hostile server, and a good cycle again,
// all against one client. Servers and client are locals, so each row starts afresh.
void RunHostileCase(const THostileCase& c)
{
    SCOPED_TRACE(std::string("case: ") + c.Name);
    // Atomic because the page handler reads it on the server's thread while this thread changes it
    // between cycles. The next request sees the new id without a new server.
    std::atomic<int> pageId{100};
    const testsupport::THandler pageAnswer = [&](const TRequest&) { return Respond(200, Page(pageId)); };
    // When the row uses TLS, the good page server speaks TLS too, because PageUrl switches to
    // https for every cycle of the row.
    TLoopbackServer pages = c.Tls ? TLoopbackServer(pageAnswer, Tls()) : TLoopbackServer(pageAnswer);
    TLoopbackServer avatars([](const TRequest&) { return Respond(200, Avatar()); });
    std::unique_ptr<TLoopbackServer> scripted;
    std::unique_ptr<TStreamServer> streamed;
    // Returns the same actions for every request. It captures the row by reference, which outlives
    // the servers destroyed when this function returns.
    const testsupport::THandler script = [&](const TRequest&) { return c.Script; };
    if (c.Stream)
        streamed = std::make_unique<TStreamServer>(c.Stream);
    else if (c.Tls)
        scripted = std::make_unique<TLoopbackServer>(script, *c.Tls);
    else
        scripted = std::make_unique<TLoopbackServer>(script);
    const std::uint16_t hostilePort = streamed ? streamed->Port() : scripted->Port();

    const std::string pageHost = HostOf(watch::SiteBase);
    const std::string avatarHost = HostOf(watch::AvatarBase);
    // The connect step looks the host name up here at each connection, so reassigning one entry
    // redirects that host alone. The client's URLs stay the same.
    std::map<std::string, std::uint16_t> ports{{pageHost, pages.Port()}, {avatarHost, avatars.Port()}};
    int processed = 0;
    net::TIdAntiFreeze antiFreeze;
    // Counts the anti-freeze calls. It is reset before the hostile cycle so that Waits rows see
    // only that cycle's calls.
    antiFreeze.SetProcessMessages([&] { ++processed; });
    net::TIdHTTP http;
    http.ReadTimeout = c.ReadTimeout;
    http.SetAntiFreeze(&antiFreeze);
    // The requested port is ignored; the mapped loopback port is used. An unmapped host throws
    // HostNotFound.
    http.SetConnectStep([&](const std::string& host, std::uint16_t) {
        const auto found = ports.find(host);
        if (found == ports.end())
            throw net::HostNotFound();
        return net::ConnectTcp("127.0.0.1", found->second, 5s, &antiFreeze);
    });
    watch::SelectMainCategory(0, -1);
    // Replaces the scheme of the global PageUrl with https, so all three cycles fetch the page
    // over TLS.
    if (c.Tls)
        watch::PageUrl = "https://" + std::string(net::WithoutScheme(watch::PageUrl));
    TRecordingDisplay display;
    graphics::TPicture picture;

    // An ASSERT here leaves only this helper. The calling test marks the failure and goes on to
    // its next row.
    ASSERT_EQ(RunCycle(display, http, picture).Message, "") << "the good cycle before";
    ASSERT_EQ(display.identifier, "100");
    // Kept as a pointer so later checks test identity: a failed cycle must leave the very same
    // graphic object in place.
    const graphics::TJPEGImage* avatarBefore = picture.Graphic();

    pageId = 200;
    ports[c.Host == THost::Page ? pageHost : avatarHost] = hostilePort;
    processed = 0;
    const TCycleOutcome outcome = RunCycle(display, http, picture);
    EXPECT_EQ(outcome.Message, c.Message);
    // Each wait is bounded by the read limit; a few of them may follow one another.
    EXPECT_LT(outcome.Elapsed, c.ReadTimeout * 3 + 5s);
    EXPECT_LT(outcome.HeapGrowth, c.MemoryBound) << "heap growth " << outcome.HeapGrowth / 1024 << " KiB";
    if (c.Waits) {
        EXPECT_GT(processed, 0) << "the window's events ran while the cycle waited";
    }
    if (c.Message.empty()) {
        EXPECT_EQ(display.identifier, "200");
        EXPECT_EQ(display.position, 0);
    } else if (c.Host == THost::Page) {
        EXPECT_EQ(display.identifier, "100") << "a failed page request changes nothing";
        EXPECT_EQ(display.position, 0);
        EXPECT_EQ(picture.Graphic(), avatarBefore);
    } else {
        EXPECT_EQ(display.identifier, "200");
        EXPECT_EQ(display.text, "Вопрос 200");
        EXPECT_EQ(display.position, 6) << "the bar stops where the avatar request failed";
        EXPECT_EQ(picture.Graphic(), avatarBefore) << "the previous avatar stays";
    }

    // Putting the good servers back and moving the id to 300 makes the last cycle check that the
    // client recovers. It must also load the 45-pixel-wide avatar again.
    ports = {{pageHost, pages.Port()}, {avatarHost, avatars.Port()}};
    pageId = 300;
    EXPECT_EQ(RunCycle(display, http, picture).Message, "") << "the good cycle after";
    EXPECT_EQ(display.identifier, "300");
    EXPECT_EQ(display.position, 0);
    ASSERT_NE(picture.Graphic(), nullptr);
    EXPECT_EQ(picture.Graphic()->Width(), 45);
}

// Announces 1000 bytes; the rows that use it send only 300 before closing or resetting.
const std::string GoodHead = "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n";

TEST(HostileServer, EachFailsWithinItsLimitsAndWatchingGoesOn)
{
    // One hundred interim answers come before the real one; the client must skip every one and
    // still succeed.
    std::string hundredContinues;
    for (int i = 0; i < 100; ++i)
        hundredContinues += "HTTP/1.1 100 Continue\r\n\r\n";
    // The fields are given in order Name, Host, Script, Stream, Message, ReadTimeout, MemoryBound,
    // Waits; omitted ones keep their defaults. The streamed rows get a 60 s read limit, so reading
    // up to 64 MiB ends at the size limit rather than a read timeout, and they get the larger
    // memory bound.
    const THostileCase cases[] = {
        {"accepts and never answers", THost::Page, {KeepOpen()}, {}, "Read timed out.", 1000ms, 4 * MiB, true},
        {"drips the head slower than the read limit", THost::Page, DripTheHead(Page(200), 1500ms), {},
            "Read timed out.", 1000ms, 4 * MiB, true},
        {"drips the head within the read limit", THost::Page, DripTheHead(Page(200), 20ms), {}, ""},
        {"a header line of 20000 bytes", THost::Page,
            {Send("HTTP/1.1 200 OK\r\nX-Padding: " + std::string(20000, 'p') + "\r\n\r\n"), KeepOpen()}, {},
            "Max line length exceeded."},
        {"an endless chunked body", THost::Page, {}, EndlessChunks, "Response too large.", 60000ms, BodyLimitBound},
        {"Content-Length larger than sent, then close", THost::Page, {Send(GoodHead + std::string(300, 'z')), Close()},
            {}, "Connection Closed Gracefully."},
        {"a reset in the middle of the body", THost::Page,
            {Send(GoodHead + std::string(300, 'z')), Sleep(50ms), Reset()}, {},
            "Socket Error # 10054\r\nConnection reset by peer."},
        {"a garbage status line", THost::Page, {Send("SSH-2.0-OpenSSH_9.2\r\n\r\n"), KeepOpen()}, {},
            "SSH-2.0-OpenSSH_9.2"},
        {"a hundred interim 100 answers first", THost::Page, {Send(hundredContinues + HttpResponse(200, Page(200)))},
            {}, ""},
        {"a 100 MB body", THost::Page, {}, HundredMegabytes, "Response too large.", 60000ms, BodyLimitBound},
        {"the avatar host resets in the middle of the picture", THost::Avatar,
            {Send(GoodHead + Avatar().substr(0, 300)), Sleep(50ms), Reset()}, {},
            "Socket Error # 10054\r\nConnection reset by peer."},
        {"the avatar host never answers", THost::Avatar, {KeepOpen()}, {}, "Read timed out.", 1000ms, 4 * MiB, true},
    };
    for (const THostileCase& c : cases)
        RunHostileCase(c);
}

// The page host over https: the handshake and the TLS layer add their own ways to fail.
TEST(HostileServer, EachTlsBehaviourFailsWithinItsLimits)
{
    // This authority is never trusted. untrusted keeps the Complete handshake of Tls() but
    // presents a certificate for the page host issued by it.
    static const testsupport::TTestAuthority stranger("an authority nobody trusts");
    const std::string host = HostOf(watch::SiteBase);
    TTlsMode untrusted = Tls();
    untrusted.Context = stranger.Issue({host});
    // Fields not named keep their defaults: a 1000 ms read limit, a 4 MiB bound, and an empty
    // Message wherever success is expected. Rows that fail in the handshake have an empty script,
    // since no request gets through.
    const THostileCase cases[] = {
        {.Name = "TLS: accepts and never answers",
            .Host = THost::Page,
            .Script = {KeepOpen()},
            .Message = "Read timed out.",
            .Waits = true,
            .Tls = Tls()},
        {.Name = "TLS: never answers the handshake",
            .Host = THost::Page,
            .Script = {},
            .Message = "Read timed out.",
            .Waits = true,
            .Tls = Tls(THandshake::Stall)},
        {.Name = "TLS: closes during the handshake",
            .Host = THost::Page,
            .Script = {},
            .Message = "Connection Closed Gracefully.",
            .Tls = Tls(THandshake::Close)},
        {.Name = "TLS: plain HTTP on the https port",
            .Host = THost::Page,
            .Script = {},
            .Message = "The TLS handshake with " + host + " failed (wrong version number).",
            .Tls = Tls(THandshake::PlainHttp)},
        {.Name = "TLS: an untrusted certificate",
            .Host = THost::Page,
            .Script = {},
            .Message = "The certificate of " + host
                + " is not accepted: it is not signed by an authority this computer trusts (unable to get local "
                  "issuer certificate).",
            .Tls = untrusted},
        {.Name = "TLS: drips the head within the read limit",
            .Host = THost::Page,
            .Script = DripTheHead(Page(200), 20ms),
            .Tls = Tls()},
        {.Name = "TLS: cut short, closed without close_notify",
            .Host = THost::Page,
            .Script = {Send(GoodHead + std::string(300, 'z')), CloseWithoutNotify()},
            .Message = "Connection Closed Gracefully.",
            .Tls = Tls()},
        {.Name = "TLS: a reset in the middle of the body",
            .Host = THost::Page,
            .Script = {Send(GoodHead + std::string(300, 'z')), Sleep(50ms), Reset()},
            .Message = "Socket Error # 10054\r\nConnection reset by peer.",
            .Tls = Tls()},
        {.Name = "TLS: a garbage status line",
            .Host = THost::Page,
            .Script = {Send("SSH-2.0-OpenSSH_9.2\r\n\r\n"), KeepOpen()},
            .Message = "SSH-2.0-OpenSSH_9.2",
            .Tls = Tls()},
    };
    for (const THostileCase& c : cases)
        RunHostileCase(c);
}

// The header claims 65500 x 65500 (12 GB of pixels) over the data of a 45 x 45 picture.
std::string HugeClaimingJpeg()
{
    // 65500 squared is 4,290,250,000 pixels, which the header claims over data for 45 x 45.
    return e2e::WithFrameSize(Avatar(), 65500, 65500);
}

// The cycle reads only the header, so it succeeds and reports the claimed size. The failure must
// come when the bitmap is decoded, and it must come with less than 16 MiB of growth.
TEST(HostileServer, Avatar65500SquareFailsWithoutAllocating)
{
    TLoopbackServer pages([](const TRequest&) { return Respond(200, Page(7)); });
    TLoopbackServer avatars([](const TRequest&) { return Respond(200, HugeClaimingJpeg()); });
    net::TIdHTTP http;
    http.SetConnectStep(testsupport::LoopbackConnectStep(
        {{HostOf(watch::SiteBase), pages.Port()}, {HostOf(watch::AvatarBase), avatars.Port()}}));
    watch::SelectMainCategory(0, -1);
    TRecordingDisplay display;
    graphics::TPicture picture;

    const TCycleOutcome cycle = RunCycle(display, http, picture);
    ASSERT_EQ(cycle.Message, "") << "only the header is read in the cycle";
    ASSERT_NE(picture.Graphic(), nullptr);
    EXPECT_EQ(picture.Graphic()->Width(), 65500);
    EXPECT_EQ(picture.Graphic()->Height(), 65500);

    // Measured like RunCycle: the peak is reset to the live count just before decoding.
    const std::size_t before = LiveBytes.load();
    PeakBytes = before;
    std::string message;
    try {
        // Only EJPEG is caught; any other exception escapes and fails the test.
        picture.Graphic()->DecodedBitmap();
    } catch (const graphics::EJPEG& failure) {
        message = failure.what();
    }
    EXPECT_EQ(message, "JPEG error #54");
    EXPECT_LT(PeakBytes.load() - before, 16 * MiB);
    // A second draw shows what was kept and reports nothing again.
    EXPECT_NO_THROW(picture.Graphic()->DecodedBitmap());
}

// The same behaviours at the client's real limits; each takes most of a minute.
TEST(HostileServerSlow, NeverAnsweringFailsAtTheReadLimit)
{
    // Uses the client's 60 s limit, so the elapsed bound becomes 185 s.
    RunHostileCase(
        {"never answers, default limit", THost::Page, {KeepOpen()}, {}, "Read timed out.", 60000ms, 4 * MiB, true});
}

TEST(HostileServerSlow, OneByteASecondIsSlowButNotAFailure)
{
    // Each byte of the head arrives within the 60 s read limit, so no single read times out, even
    // though the head takes one second per byte.
    RunHostileCase({"one byte a second, default limit", THost::Page, DripTheHead(Page(200), 1000ms), {}, "", 60000ms,
        4 * MiB, true});
}

} // namespace
