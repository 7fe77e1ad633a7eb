// The demo site: plays the question site and its avatar server on loopback, so that the
// program built with its default addresses has something to watch.

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <random>
#include <string>

#include <signal.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif

#include "codepage/Cp1251.h"
#include "tools/DemoCatalogue.h"
#include "tools/DemoContent.h"
#include "tools/DemoServer.h"
#include "watch/Site.h"

namespace {

// Set by the signal handler and read by Run's keepRunning callback; sig_atomic_t is the type a
// handler may write to.
volatile std::sig_atomic_t StopRequested = 0;

void RequestStop(int)
{
    StopRequested = 1;
}

// ParseOptions replaces the -1 ports with those of the built-in addresses, and a Seed of -1 means
// a random seed.
struct TOptions {
    long SitePort = -1;
    long AvatarPort = -1;
    long Seconds = 0; // 0: no limit
    long ParentPid = 0;
    long MinimumGapMs = 15000;
    long MaximumGapMs = 40000;
    long Seed = -1;
    bool Verbose = false;
    demo::TMissingAvatars MissingAvatars = demo::TMissingAvatars::Never;
};

// The port of a base address such as "http://localhost:18461", or the fallback.
long PortOf(std::string_view base, long fallback)
{
    base.remove_prefix(std::min(base.size(), std::string_view("http://").size()));
    const std::size_t colon = base.rfind(':');
    if (colon == std::string_view::npos)
        return fallback;
    return std::strtol(std::string(base.substr(colon + 1)).c_str(), nullptr, 10);
}

[[noreturn]] void Usage()
{
    std::cerr << "usage: demo_site [--site-port N] [--avatar-port N] [--seconds N] [--parent-pid PID]\n"
                 "                 [--gap-ms MIN-MAX] [--seed N] [--missing-avatars] [--verbose]\n"
                 "Ports default to those of the built-in addresses; 0 lets the system choose.\n"
                 "--missing-avatars: some questions come from authors without a picture, whose\n"
                 "avatar requests are answered with 404 Not Found.\n";
    // Exit status 2 marks a bad command line, apart from status 1 for a failure at run time in
    // main.
    std::exit(2);
}

TOptions ParseOptions(int argc, char** argv)
{
    TOptions options;
    options.SitePort = PortOf(watch::SiteBase, 18461);
    options.AvatarPort = PortOf(watch::AvatarBase, 18462);
    // Only --verbose and --missing-avatars stand alone, and every other option takes the next
    // argument as its value.
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--verbose") {
            options.Verbose = true;
            continue;
        }
        if (option == "--missing-avatars") {
            options.MissingAvatars = demo::TMissingAvatars::Sometimes;
            continue;
        }
        if (i + 1 >= argc)
            Usage();
        const char* value = argv[++i];
        char* end = nullptr;
        const long number = std::strtol(value, &end, 10);
        // --gap-ms takes MIN-MAX: "15000-40000" parses 15000 up to the dash and then 40000 after
        // it. A single number falls through to the name checks below and, matching none, ends in
        // Usage.
        if (option == "--gap-ms" && *end == '-') {
            options.MinimumGapMs = number;
            options.MaximumGapMs = std::strtol(end + 1, &end, 10);
        } else if (*end != '\0' || number < 0) {
            Usage();
        } else if (option == "--site-port") {
            options.SitePort = number;
        } else if (option == "--avatar-port") {
            options.AvatarPort = number;
        } else if (option == "--seconds") {
            options.Seconds = number;
        } else if (option == "--parent-pid") {
            options.ParentPid = number;
        } else if (option == "--seed") {
            options.Seed = number;
        } else {
            Usage();
        }
        // Catches anything left after the second number of --gap-ms.
        if (*end != '\0')
            Usage();
    }
    // Ports above 65535 would not fit the uint16_t they are cast to in main, and the gap needs a
    // positive minimum no larger than the maximum.
    if (options.SitePort > 65535 || options.AvatarPort > 65535 || options.MinimumGapMs <= 0
        || options.MaximumGapMs < options.MinimumGapMs)
        Usage();
    return options;
}

// Two 32-bit draws of eight hex digits each give a 16-character id, and the buffer's 17th byte
// holds the terminator.
std::string RandomHex(std::mt19937& random)
{
    char text[17];
    std::snprintf(text, sizeof text, "%08x%08x", static_cast<unsigned>(random()), static_cast<unsigned>(random()));
    return text;
}

// Prefixing "; " lets the first cookie match like the later ones and keeps a name from matching
// inside a longer one, such as "xqa_session=".
bool HasCookie(const demo::TDemoRequest& request, std::string_view name)
{
    const std::string cookies = "; " + request.Header("cookie");
    return cookies.find("; " + std::string(name) + "=") != std::string::npos;
}

// Every page of the site, error pages included, is declared windows-1251.
demo::TDemoResponse Html(int status, std::string reason, std::string body)
{
    demo::TDemoResponse response;
    response.Status = status;
    response.Reason = std::move(reason);
    response.Headers.emplace_back("Content-Type", "text/html; charset=windows-1251");
    response.Body = std::move(body);
    return response;
}

// "/question/123/" gives 123; anything else 0.
std::uint64_t QuestionIdOf(std::string_view path)
{
    // "/question/123/" yields the digits "123", while "/question//" is too short. At most 18
    // digits stays below the uint64_t limit, so strtoull cannot overflow, and an id of 0 counts as
    // none in ServePage.
    constexpr std::string_view Prefix = "/question/";
    if (!path.starts_with(Prefix) || !path.ends_with("/") || path.size() <= Prefix.size() + 1)
        return 0;
    const std::string_view digits = path.substr(Prefix.size(), path.size() - Prefix.size() - 1);
    if (digits.size() > 18 || digits.find_first_not_of("0123456789") != std::string_view::npos)
        return 0;
    return std::strtoull(std::string(digits).c_str(), nullptr, 10);
}

demo::TDemoResponse ServePage(demo::TDemoCatalogue& catalogue, const demo::TDemoRequest& request, std::mt19937& random)
{
    const auto now = demo::TDemoCatalogue::TClock::now();
    // Advancing first lets every page show each question that is due by the time of the request.
    catalogue.AdvanceTo(now);
    const std::string path = request.Path();
    // Starts as 404 and is replaced only on a match, so an unknown path, or a question the
    // catalogue no longer has, keeps the not-found page.
    demo::TDemoResponse response = Html(404, "Not Found", catalogue.NotFoundPage());
    if (path == "/") {
        response = Html(200, "OK", catalogue.IndexPage());
    } else if (auto listing = catalogue.ListingPage(path, now)) {
        response = Html(200, "OK", std::move(*listing));
        // Listings change as questions arrive, so clients are told to revalidate.
        response.Headers.emplace_back("Cache-Control", "no-cache");
    } else if (const std::uint64_t id = QuestionIdOf(path)) {
        if (auto question = catalogue.QuestionPage(id, now))
            response = Html(200, "OK", std::move(*question));
    }
    // Each response to a request without a qa_session cookie sets a fresh one, 404 responses
    // included.
    if (!HasCookie(request, "qa_session"))
        response.Headers.emplace_back("Set-Cookie", "qa_session=" + RandomHex(random) + "; path=/");
    return response;
}

demo::TDemoResponse ServeAvatar(const demo::TDemoRequest& request, std::mt19937& random)
{
    constexpr std::string_view Prefix = "/mail/";
    constexpr std::string_view Suffix = "/_avatarsmall.jpg";
    const std::string path = request.Path();
    std::string_view picture;
    if (path.starts_with(Prefix) && path.ends_with(Suffix)) {
        // "/mail/abc/_avatarsmall.jpg" gives the key "abc".
        const std::string_view key
            = std::string_view(path).substr(Prefix.size(), path.size() - Prefix.size() - Suffix.size());
        for (const demo::TDemoAuthor& author : demo::DemoAuthors())
            if (author.Key == key)
                picture = demo::AvatarBytes(author.Avatar);
    }
    demo::TDemoResponse response;
    // An unknown key, or an author without a picture, gets the 404 page.
    if (picture.empty()) {
        response
            = Html(404, "Not Found", codepage::ToCp1251("<html><body><h1>Нет такой картинки</h1></body></html>\r\n"));
    } else {
        response.Headers.emplace_back("Content-Type", "image/jpeg");
        response.Headers.emplace_back("Cache-Control", "max-age=3600");
        response.Body = picture;
    }
    // The mrcu cookie expires a year from now, while the pages' session cookie has no expiry.
    if (!HasCookie(request, "mrcu"))
        response.Headers.emplace_back("Set-Cookie",
            "mrcu=" + RandomHex(random) + "; path=/; expires="
                + demo::HttpDate(std::chrono::system_clock::now() + std::chrono::hours(24 * 365)));
    return response;
}

// A changed parent id means the starting process died and this one was reparented. --parent-pid
// also watches another process, which counts as gone once kill with signal 0 fails with ESRCH.
bool ParentGone(long parentPid, pid_t originalParent)
{
    if (getppid() != originalParent)
        return true;
    return parentPid > 0 && kill(static_cast<pid_t>(parentPid), 0) < 0 && errno == ESRCH;
}

} // namespace

int main(int argc, char** argv)
{
    const TOptions options = ParseOptions(argc, argv);
    // Recorded before anything else so that ParentGone can compare against it.
    const pid_t originalParent = getppid();
#ifdef __linux__
    // Ends with the run that started it, even when that run is killed outright.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
#endif
    // A signal interrupts poll with EINTR, so Run returns to keepRunning without waiting out its
    // timeout.
    struct sigaction action { };
    action.sa_handler = RequestStop;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);
    // A client that hangs up mid-response must not end the process, and send also passes
    // MSG_NOSIGNAL.
    std::signal(SIGPIPE, SIG_IGN);

    // The one seed drives both the catalogue and the cookie generator, so a given --seed gives the
    // same random draws.
    const std::uint32_t seed = options.Seed >= 0 ? static_cast<std::uint32_t>(options.Seed) : std::random_device{}();
    std::mt19937 random(seed);
    try {
        demo::TDemoServer server;
        // The site port is bound first, and the handler below tells the two ports apart by the
        // request's LocalPort.
        const std::uint16_t sitePort = server.Listen(static_cast<std::uint16_t>(options.SitePort));
        const std::uint16_t avatarPort = server.Listen(static_cast<std::uint16_t>(options.AvatarPort));
        // The catalogue's pages point their avatar links at this process's own avatar port.
        const std::string avatarBase = "http://127.0.0.1:" + std::to_string(avatarPort);
        demo::TDemoCatalogue catalogue(seed, std::chrono::milliseconds(options.MinimumGapMs),
            std::chrono::milliseconds(options.MaximumGapMs), avatarBase, demo::TDemoCatalogue::TClock::now(),
            options.MissingAvatars);

        server.SetHandler([&](const demo::TDemoRequest& request) {
            // Any request not on the site port, over either address family, goes to the avatar
            // server.
            return request.LocalPort == sitePort ? ServePage(catalogue, request, random) : ServeAvatar(request, random);
        });
        if (options.Verbose)
            server.SetLog([](const std::string& line) { std::cerr << "demo_site: " << line << '\n'; });

        // Each port answers on 127.0.0.1 and ::1; the pages are named as the default build asks.
        std::printf("demo_site: pages on localhost:%u, avatars on 127.0.0.1:%u\n", sitePort, avatarPort);
        // Flushed so that a parent reading a pipe sees the ports at once.
        std::fflush(stdout);

        // With --seconds 0 the deadline is computed but never consulted.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(options.Seconds);
        server.Run([&] {
            if (StopRequested || ParentGone(options.ParentPid, originalParent))
                return false;
            return options.Seconds == 0 || std::chrono::steady_clock::now() < deadline;
        });
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "demo_site: %s\n", failure.what());
        // Listen and other failures that reach here end the process with status 1.
        return 1;
    }
    return 0;
}
