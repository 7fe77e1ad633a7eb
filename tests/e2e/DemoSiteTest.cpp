// The demo site as the program meets it: started as its own process on ephemeral ports,
// asked over real sockets, its pages cut with the program's own markers.

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include <sys/wait.h>

#include "net/Socket.h"
#include "tests/e2e/ChildProcess.h"
#include "tools/DemoCatalogue.h"
#include "tools/DemoContent.h"
#include "watch/ParseBetween.h"
#include "watch/PollCycle.h"
#include "watch/QuestionsSince.h"
#include "watch/Site.h"

namespace {

using namespace std::chrono_literals;

struct TDemoSite {
    std::unique_ptr<e2e::TChildProcess> Process;
    std::uint16_t SitePort = 0;
    std::uint16_t AvatarPort = 0;
};

TDemoSite StartDemoSite(std::vector<std::string> extraArguments = {})
{
    std::vector<std::string> arguments
        = {QWATCH_DEMO_SITE, "--site-port", "0", "--avatar-port", "0", "--seconds", "120"};
    arguments.insert(arguments.end(), extraArguments.begin(), extraArguments.end());
    TDemoSite site;
    site.Process = std::make_unique<e2e::TChildProcess>(arguments);
    const auto line = site.Process->ReadLine(10s);
    unsigned sitePort = 0;
    unsigned avatarPort = 0;
    if (!line
        || std::sscanf(
               line->c_str(), "demo_site: pages on localhost:%u, avatars on 127.0.0.1:%u", &sitePort, &avatarPort)
            != 2)
        throw std::runtime_error("demo_site did not say its ports: " + line.value_or("(nothing)"));
    site.SitePort = static_cast<std::uint16_t>(sitePort);
    site.AvatarPort = static_cast<std::uint16_t>(avatarPort);
    return site;
}

struct TResponse {
    std::string StatusLine;
    std::multimap<std::string, std::string> Headers; // names as sent
    std::string Body;

    std::string Header(const std::string& name) const
    {
        const auto found = Headers.find(name);
        return found == Headers.end() ? std::string() : found->second;
    }
};

// One request on a kept connection; the demo site frames every body by length.
TResponse Exchange(net::TSocket& socket, const std::string& request)
{
    socket.SendAll(request, 5s);
    std::string received;
    auto receiveMore = [&] {
        char buffer[65536];
        const auto count = socket.Receive(buffer, sizeof buffer, 5s);
        if (!count || *count == 0)
            throw std::runtime_error("no answer to " + request.substr(0, request.find('\r')));
        received.append(buffer, *count);
    };
    while (received.find("\r\n\r\n") == std::string::npos)
        receiveMore();
    const std::size_t headEnd = received.find("\r\n\r\n");
    TResponse response;
    std::istringstream head(received.substr(0, headEnd));
    std::getline(head, response.StatusLine);
    response.StatusLine.pop_back();
    for (std::string line; std::getline(head, line);) {
        if (line.ends_with('\r'))
            line.pop_back();
        const std::size_t colon = line.find(": ");
        response.Headers.emplace(line.substr(0, colon), line.substr(colon + 2));
    }
    const std::size_t length = std::stoul(response.Header("Content-Length"));
    while (received.size() < headEnd + 4 + length)
        receiveMore();
    response.Body = received.substr(headEnd + 4, length);
    EXPECT_EQ(received.size(), headEnd + 4 + length) << "bytes past the body";
    return response;
}

std::string Get(std::string_view target, std::string_view host, std::string_view cookie = {})
{
    std::string request = "GET " + std::string(target) + " HTTP/1.1\r\nContent-Type: text/html\r\nHost: "
        + std::string(host) + "\r\nAccept: text/html, */*\r\nUser-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n";
    if (!cookie.empty())
        request += "Cookie: " + std::string(cookie) + "\r\n";
    return request + "\r\n";
}

net::TSocket Connect(std::uint16_t port)
{
    return net::ConnectTcp("127.0.0.1", port, 5s, nullptr);
}

// Width, height, components and progressive, from the frame header.
struct TJpegFrame {
    int Width = 0;
    int Height = 0;
    int Components = 0;
    bool Progressive = false;
    auto operator<=>(const TJpegFrame&) const = default;
};

std::optional<TJpegFrame> FrameOf(std::string_view jpeg)
{
    if (!jpeg.starts_with("\xFF\xD8"))
        return std::nullopt;
    for (std::size_t at = 2; at + 9 < jpeg.size();) {
        if (static_cast<unsigned char>(jpeg[at]) != 0xFF)
            return std::nullopt;
        const auto marker = static_cast<unsigned char>(jpeg[at + 1]);
        const auto byte = [&](std::size_t offset) { return static_cast<unsigned char>(jpeg[at + offset]); };
        const std::size_t length = byte(2) << 8 | byte(3);
        if (marker == 0xC0 || marker == 0xC1 || marker == 0xC2)
            return TJpegFrame{byte(7) << 8 | byte(8), byte(5) << 8 | byte(6), byte(9), marker == 0xC2};
        at += 2 + length;
    }
    return std::nullopt;
}

// "Вопросы" in windows-1251: every page of the site carries it in its title.
constexpr std::string_view QuestionsWord = "\xC2\xEE\xEF\xF0\xEE\xF1\xFB";

TEST(DemoSite, EveryPageCarriesTheThreePiecesOnOneConnection)
{
    TDemoSite site = StartDemoSite({"--seed", "7"});
    net::TSocket socket = Connect(site.SitePort);
    std::vector<std::string_view> paths;
    for (const auto& category : watch::MainCategories)
        paths.push_back(category.PagePath);
    for (const auto& category : watch::ComputerSubcategories)
        paths.push_back(category.PagePath);
    ASSERT_EQ(paths.size(), 31u);

    std::string cookie;
    for (std::string_view path : paths) {
        const TResponse page = Exchange(socket, Get(path, "localhost:" + std::to_string(site.SitePort), cookie));
        ASSERT_EQ(page.StatusLine, "HTTP/1.1 200 OK") << path;
        EXPECT_EQ(page.Header("Content-Type"), "text/html; charset=windows-1251") << path;
        EXPECT_EQ(page.Header("Connection"), "") << path << ": the connection is kept";
        EXPECT_GT(page.Body.size(), 10000u) << path;
        EXPECT_LT(page.Body.size(), 100000u) << path;
        EXPECT_NE(page.Body.find(QuestionsWord), std::string::npos) << path << ": windows-1251 text";

        const std::string id = watch::ParseBetween(watch::IdentifierStart, page.Body, watch::IdentifierEnd);
        const std::string key = watch::ParseBetween(watch::AuthorKeyStart, page.Body, watch::AuthorKeyEnd);
        EXPECT_GE(id.size(), 6u) << path;
        EXPECT_EQ(id.find_first_not_of("0123456789"), std::string::npos) << path << ": " << id;
        EXPECT_NE(page.Body.find(watch::TextStart), std::string::npos) << path;
        EXPECT_FALSE(key.empty()) << path;
        // The newest question comes first, so all three pieces are its own.
        const std::size_t item = page.Body.find("id=\"q" + id + "\"");
        ASSERT_NE(item, std::string::npos) << path;
        EXPECT_LT(item, page.Body.find(watch::TextStart)) << path;
        EXPECT_LT(item, page.Body.find(std::string(watch::AuthorKeyStart) + key)) << path;

        if (cookie.empty()) {
            const std::string setCookie = page.Header("Set-Cookie");
            ASSERT_TRUE(setCookie.starts_with("qa_session=")) << setCookie;
            cookie = setCookie.substr(0, setCookie.find(';'));
        } else {
            EXPECT_EQ(page.Header("Set-Cookie"), "") << path << ": the cookie sent back is kept";
        }
    }
}

TEST(DemoSite, TextsHoldTagsEntitiesAmpersandsAndLineBreaks)
{
    bool tag = false, entity = false, bareAmpersand = false, lineBreak = false;
    for (const demo::TDemoQuestionText& question : demo::DemoQuestionTexts()) {
        const std::string_view text = question.Text;
        tag |= text.find("<b>") != std::string_view::npos;
        entity |= text.find("&quot;") != std::string_view::npos || text.find("&mdash;") != std::string_view::npos;
        bareAmpersand |= text.find("& ") != std::string_view::npos;
        lineBreak |= text.find("\r\n") != std::string_view::npos;
        EXPECT_EQ(text.find(watch::TextEnd), std::string_view::npos) << "a text would end early: " << text;
    }
    EXPECT_TRUE(tag && entity && bareAmpersand && lineBreak);
}

TEST(DemoSite, AvatarsComeInEveryKindAndSomeAreMissing)
{
    TDemoSite site = StartDemoSite();
    net::TSocket socket = Connect(site.AvatarPort);
    std::set<TJpegFrame> frames;
    int missing = 0;
    for (const demo::TDemoAuthor& author : demo::DemoAuthors()) {
        const std::string target = "/mail/" + std::string(author.Key) + "/_avatarsmall.jpg";
        const TResponse avatar = Exchange(socket, Get(target, "127.0.0.1:" + std::to_string(site.AvatarPort)));
        if (author.Avatar.empty()) {
            EXPECT_EQ(avatar.StatusLine, "HTTP/1.1 404 Not Found") << target;
            ++missing;
            continue;
        }
        ASSERT_EQ(avatar.StatusLine, "HTTP/1.1 200 OK") << target;
        EXPECT_EQ(avatar.Header("Content-Type"), "image/jpeg") << target;
        EXPECT_TRUE(avatar.Header("Set-Cookie").starts_with("mrcu=")) << "the avatar host sets its cookie too";
        const auto frame = FrameOf(avatar.Body);
        ASSERT_TRUE(frame) << target;
        frames.insert(*frame);
    }
    EXPECT_GE(missing, 1);
    EXPECT_TRUE(frames.contains({90, 90, 3, false})) << "baseline";
    EXPECT_TRUE(frames.contains({90, 90, 3, true})) << "progressive";
    EXPECT_TRUE(frames.contains({90, 90, 1, false})) << "greyscale";
    EXPECT_TRUE(frames.contains({45, 45, 3, false})) << "45 x 45";
    EXPECT_TRUE(frames.contains({120, 100, 3, false})) << "120 x 100";

    const TResponse unknown = Exchange(socket, Get("/mail/nobody/_avatarsmall.jpg", "127.0.0.1"));
    EXPECT_EQ(unknown.StatusLine, "HTTP/1.1 404 Not Found");
}

TEST(DemoSite, NewQuestionsArriveAndTheirPagesOpen)
{
    TDemoSite site = StartDemoSite({"--gap-ms", "200-300"});
    net::TSocket socket = Connect(site.SitePort);
    const std::string host = "localhost:" + std::to_string(site.SitePort);
    const std::string first
        = watch::ParseBetween(watch::IdentifierStart, Exchange(socket, Get("/law/", host)).Body, watch::IdentifierEnd);
    std::this_thread::sleep_for(700ms);
    const std::string second
        = watch::ParseBetween(watch::IdentifierStart, Exchange(socket, Get("/law/", host)).Body, watch::IdentifierEnd);
    EXPECT_GT(std::stoull(second), std::stoull(first));

    // The address the Answer button opens, without the part after "#".
    const TResponse question = Exchange(socket, Get("/question/" + second + "/?begin_reply=1", host));
    EXPECT_EQ(question.StatusLine, "HTTP/1.1 200 OK");
    EXPECT_NE(question.Body.find("<a name=\"reply\">"), std::string::npos);
    EXPECT_EQ(Exchange(socket, Get("/question/1/", host)).StatusLine, "HTTP/1.1 404 Not Found");
    EXPECT_EQ(Exchange(socket, Get("/question//", host)).StatusLine, "HTTP/1.1 404 Not Found");
}

// Now and then two or three questions come between two of the program's ticks, and never
// more: the questions since the last tick, as the program cuts them from the page.
TEST(DemoSite, SometimesSeveralQuestionsComeWithinATick)
{
    const auto start = demo::TDemoCatalogue::TClock::now();
    demo::TDemoCatalogue catalogue(7, 15000ms, 40000ms, "http://127.0.0.1:18462", start);
    std::map<std::size_t, int> ticks; // by how many came
    std::string shown
        = watch::ParseBetween(watch::IdentifierStart, *catalogue.ListingPage("/auto/", start), watch::IdentifierEnd);
    for (auto now = start; now < start + 2h; now += 5s) {
        catalogue.AdvanceTo(now);
        const std::string page = *catalogue.ListingPage("/auto/", now);
        const auto since = watch::QuestionsSince(page, shown, 5);
        ASSERT_TRUE(since) << "the question shown fell off the page";
        ++ticks[since->Count];
        shown = watch::ParseBetween(watch::IdentifierStart, page, watch::IdentifierEnd);
    }
    for (const auto& [count, number] : ticks)
        std::printf("ticks with %zu new: %d\n", count, number);
    EXPECT_GT(ticks[1], 0);
    EXPECT_GT(ticks[2] + ticks[3], 0);
    EXPECT_LE(ticks.rbegin()->first, 3u);
}

// Out of the box every question's author has a picture, so a first run shows no error box;
// the authors without one ask only when the site is told to let them.
TEST(DemoSite, AuthorsWithoutAPictureAskOnlyWhenAskedFor)
{
    const auto start = demo::TDemoCatalogue::TClock::now();
    for (const auto missing : {demo::TMissingAvatars::Never, demo::TMissingAvatars::Sometimes}) {
        demo::TDemoCatalogue catalogue(11, 15000ms, 40000ms, "http://127.0.0.1:18462", start, missing);
        int withoutPicture = 0;
        for (const auto& category : watch::MainCategories) {
            const std::string page = *catalogue.ListingPage(category.PagePath, start);
            for (const demo::TDemoAuthor& author : demo::DemoAuthors())
                if (author.Avatar.empty())
                    withoutPicture += page.find("/mail/" + std::string(author.Key) + "/") != std::string::npos;
        }
        if (missing == demo::TMissingAvatars::Never)
            EXPECT_EQ(withoutPicture, 0) << "pages without --missing-avatars";
        else
            EXPECT_GT(withoutPicture, 0) << "pages with --missing-avatars";
    }
}

// Every listening socket of the process's ports lies on 127.0.0.1 or ::1.
TEST(DemoSite, ListensOnLoopbackOnly)
{
    TDemoSite site = StartDemoSite();
    int listeners = 0;
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream lines(table);
        std::string line;
        std::getline(lines, line);
        while (std::getline(lines, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state;
            fields >> slot >> local >> remote >> state;
            const std::size_t colon = local.find(':');
            const auto port = static_cast<std::uint16_t>(std::stoul(local.substr(colon + 1), nullptr, 16));
            if (state != "0A" || (port != site.SitePort && port != site.AvatarPort))
                continue;
            ++listeners;
            const std::string address = local.substr(0, colon);
            EXPECT_TRUE(address == "0100007F" || address == "00000000000000000000000001000000")
                << table << " " << address;
        }
    }
    EXPECT_GE(listeners, 2);
}

TEST(DemoSite, StopsOnSignalsAtItsTimeLimitAndWithItsParent)
{
    for (int signalNumber : {SIGTERM, SIGINT}) {
        TDemoSite site = StartDemoSite();
        site.Process->Signal(signalNumber);
        const auto status = site.Process->WaitExit(3s);
        ASSERT_TRUE(status) << "signal " << signalNumber;
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "signal " << signalNumber;
    }
    {
        TDemoSite site = StartDemoSite({"--seconds", "1"});
        const auto status = site.Process->WaitExit(5s);
        ASSERT_TRUE(status) << "--seconds 1";
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
    }
    {
        e2e::TChildProcess parent({"sleep", "60"});
        TDemoSite site = StartDemoSite({"--parent-pid", std::to_string(parent.Pid())});
        parent.Stop();
        const auto status = site.Process->WaitExit(3s);
        ASSERT_TRUE(status) << "--parent-pid";
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
    }
}

} // namespace
