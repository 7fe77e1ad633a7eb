// One same-question tick and one new-question tick against a loopback server, beside libcurl
// making the same requests to the same server in the same run.
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "graphics/Picture.h"
#include "net/IdHTTP.h"
#include "tests/support/Fixtures.h"
#include "tests/support/LoopbackServer.h"
#include "watch/PollCycle.h"
#include "watch/Site.h"

namespace {

using testsupport::HostOf;
using testsupport::ReadFile;

class TBenchDisplay : public watch::QuestionDisplay {
public:
    std::string identifier;
    int position = 0;
    std::string ReadIdentifier() const override { return identifier; }
    void WriteIdentifier(std::string_view value) override { identifier = value; }
    void WriteQuestionText(std::string_view) override { }
    void SetTextAreaSize(int, int) override { }
    void SetProgressMaximum(int) override { }
    int ReadProgressPosition() const override { return position; }
    void WriteProgressPosition(int value) override { position = value > 9 ? 9 : value; }
};

std::string MakePage()
{
    std::string page = "<html><body>";
    page += "<a class=\"subj\" id=\"qheader:555000111\">q</a><index>\xc2\xee\xef\xf0\xee\xf1?</index>"
            "<a href=\"/mail/ivan.petrov/\">ivan</a>";
    while (page.size() < 150 * 1024)
        page += "<div class=\"subj\" id=\"qhead\"><a href=\"/mai\">older question</a><indent>text</indent></div>\n";
    return page + "</body></html>";
}

struct TServers {
    std::string page = MakePage();
    std::string avatar = ReadFile(QWATCH_BENCH_DATA "/avatar90.jpg");
    testsupport::TLoopbackServer pageServer{
        [this](const testsupport::TRequest&) { return testsupport::Respond(200, page); }};
    testsupport::TLoopbackServer avatarServer{
        [this](const testsupport::TRequest&) { return testsupport::Respond(200, avatar); }};
};

TServers& Servers()
{
    static TServers servers;
    return servers;
}

void Fail(const char* what)
{
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

void RunTicks(benchmark::State& state, bool newQuestion)
{
    TServers& servers = Servers();
    net::TIdHTTP http;
    http.SetConnectStep(testsupport::LoopbackConnectStep({{HostOf(watch::SiteBase), servers.pageServer.Port()},
        {HostOf(watch::AvatarBase), servers.avatarServer.Port()}}));
    watch::PageUrl = std::string(watch::SiteBase) + "/auto/";
    graphics::TPicture picture;
    TBenchDisplay display;
    watch::PollCycle(display, http, picture);
    if (display.identifier != "555000111" || !picture.Graphic())
        Fail("the first tick did not show the question");
    for (auto _ : state) {
        if (newQuestion)
            display.identifier.clear();
        watch::PollCycle(display, http, picture);
    }
    if (display.identifier != "555000111" || display.position != 0)
        Fail("the last tick did not end complete");
}

void BM_OurSameQuestionTick(benchmark::State& state)
{
    RunTicks(state, false);
}
void BM_OurNewQuestionTick(benchmark::State& state)
{
    RunTicks(state, true);
}

std::size_t AppendBody(char* data, std::size_t size, std::size_t count, void* target)
{
    static_cast<std::string*>(target)->append(data, size * count);
    return size * count;
}

void RunCurl(benchmark::State& state, bool newQuestion)
{
    TServers& servers = Servers();
    CURL* curl = curl_easy_init();
    // Our client holds one connection and closes it when the next request goes to the other
    // host, so a new-question tick opens two; libcurl is made to open the same two.
    if (newQuestion) {
        curl_easy_setopt(curl, CURLOPT_FRESH_CONNECT, 1L);
        curl_easy_setopt(curl, CURLOPT_FORBID_REUSE, 1L);
    }
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, AppendBody);
    // The request keeps naming the site's host; the connection goes to the loopback server.
    const std::string pageConnect = "::127.0.0.1:" + std::to_string(servers.pageServer.Port());
    const std::string avatarConnect = "::127.0.0.1:" + std::to_string(servers.avatarServer.Port());
    const std::string pageUrl = std::string(watch::SiteBase) + "/auto/";
    const std::string avatarUrl = watch::AvatarUrl("ivan.petrov");
    curl_slist* pageTo = curl_slist_append(nullptr, pageConnect.c_str());
    curl_slist* avatarTo = curl_slist_append(nullptr, avatarConnect.c_str());
    std::string body;
    auto get = [&](const std::string& url, curl_slist* connectTo) {
        body.clear();
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl, CURLOPT_CONNECT_TO, connectTo);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
        if (curl_easy_perform(curl) != CURLE_OK)
            Fail("libcurl request failed");
    };
    for (auto _ : state) {
        get(pageUrl, pageTo);
        if (newQuestion)
            get(avatarUrl, avatarTo);
    }
    if (body.size() != (newQuestion ? servers.avatar.size() : servers.page.size()))
        Fail("libcurl got the wrong body");
    curl_slist_free_all(pageTo);
    curl_slist_free_all(avatarTo);
    curl_easy_cleanup(curl);
}

void BM_CurlSameQuestionTick(benchmark::State& state)
{
    RunCurl(state, false);
}
void BM_CurlNewQuestionTick(benchmark::State& state)
{
    RunCurl(state, true);
}

BENCHMARK(BM_OurSameQuestionTick)->UseRealTime();
BENCHMARK(BM_CurlSameQuestionTick)->UseRealTime();
BENCHMARK(BM_OurNewQuestionTick)->UseRealTime();
BENCHMARK(BM_CurlNewQuestionTick)->UseRealTime();

class TRatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs)
            m_times[run.benchmark_name()] = run.GetAdjustedRealTime();
    }
    void Finalize() override
    {
        ConsoleReporter::Finalize();
        for (const char* tick : {"SameQuestionTick", "NewQuestionTick"}) {
            const double ours = m_times[std::string("BM_Our") + tick + "/real_time"];
            const double curl = m_times[std::string("BM_Curl") + tick + "/real_time"];
            if (curl > 0)
                std::printf("ratio ours/libcurl for %s: %.3f\n", tick, ours / curl);
        }
    }

private:
    std::map<std::string, double> m_times;
};

} // namespace

int main(int argc, char** argv)
{
    curl_global_init(CURL_GLOBAL_DEFAULT);
    benchmark::Initialize(&argc, argv);
    TRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    curl_global_cleanup();
    return 0;
}
