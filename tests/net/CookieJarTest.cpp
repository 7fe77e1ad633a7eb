/*
 * Exercises net::TCookieJar through tables of cases: which Set-Cookie lines Store keeps for a host
 * and scheme, which stored cookies CookieHeader returns for a host, path, time and scheme, and in
 * what order. It also checks how the name, domain and path of a cookie make a later one replace or
 * delete it, the per-domain count and size bounds, and which date forms ParseCookieDate reads.
 * Each case either builds a new jar or runs a fixed series of Store calls, all at the instant Now,
 * so expiry is judged against that value and not the machine's clock.
 */
#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "net/CookieJar.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::system_clock;

// 2030-01-01 00:00:00 UTC, so the dates in the cases below fall either side of it.
const Clock::time_point Now = Clock::time_point(std::chrono::seconds(1893456000));

// One acceptance case: Store is given the SetCookie text as if Host answered it from path "/" over
// the default scheme, and Accepted is whether the jar must keep it. Name only labels the failure
// output.
struct TAcceptCase {
    const char* Name;
    const char* Host;
    const char* SetCookie;
    bool Accepted;
};

// A cookie is kept when it names no domain, the host itself, or "." and what is left of the
// host after its first label; every other domain is refused.
TEST(CookieJar, AcceptsOnlyTheDomainsTheRuleAllows)
{
    const TAcceptCase cases[] = {
        {"no domain", "www.example.com", "a=1", true},
        {"the host itself", "www.example.com", "a=1; Domain=www.example.com", true},
        {"the host itself, other letter case", "www.example.com", "a=1; domain=WWW.Example.COM", true},
        {"the host itself with a dot", "www.example.com", "a=1; Domain=.www.example.com", true},
        {"dot and the host less its first label", "www.example.com", "a=1; Domain=.example.com", true},
        {"the parent without the dot", "www.example.com", "a=1; Domain=example.com", false},
        {"a domain further up", "a.www.example.com", "a=1; Domain=.example.com", false},
        {"a top-level domain", "www.example.com", "a=1; Domain=.com", false},
        {"another host", "www.example.com", "a=1; Domain=other.example.com", false},
        {"a host under this one", "example.com", "a=1; Domain=www.example.com", false},
        {"a suffix that is no label", "www.example.com", "a=1; Domain=.ample.com", false},
        {"a one-label host and a bare dot", "localhost", "a=1; Domain=.", false},
        {"the address itself", "127.0.0.1", "a=1; Domain=127.0.0.1", true},
        {"an address less its first number", "127.0.0.1", "a=1; Domain=.0.0.1", false},
        {"an empty domain counts as none", "www.example.com", "a=1; Domain=", true},
        {"no name", "www.example.com", "=1", false},
        {"no equals sign", "www.example.com", "justtext", false},
        {"a control byte in the value", "www.example.com", "a=1\r2", false},
        {"already expired", "www.example.com", "a=1; Expires=Sun, 06 Nov 1994 08:49:37 GMT", false},
        {"max-age zero", "www.example.com", "a=1; Max-Age=0", false},
    };
    // A new jar for each case keeps the cases apart, and Count must follow Accepted, so a refused
    // cookie leaves nothing behind and an accepted one is stored exactly once.
    for (const TAcceptCase& c : cases) {
        net::TCookieJar jar;
        EXPECT_EQ(jar.Store(c.SetCookie, c.Host, "/", Now), c.Accepted) << "case: " << c.Name;
        EXPECT_EQ(jar.Count(), c.Accepted ? 1u : 0u) << "case: " << c.Name;
    }
}

// A send case: the Cookie header value expected for a request to Host and Path, with cookies
// joined by "; ", or empty when none apply.
struct TSendCase {
    const char* Name;
    const char* Host;
    const char* Path;
    const char* Header;
};

TEST(CookieJar, SendsCookiesOnlyWhereTheyApply)
{
    net::TCookieJar jar;
    jar.Store("host=1", "www.example.com", "/", Now);
    jar.Store("shared=2; Domain=.example.com", "www.example.com", "/", Now);
    jar.Store("deep=3; Path=/questions", "www.example.com", "/", Now);
    // There is no Path attribute, so the path comes from the setting request; a later case shows
    // it then covers /mail/key/other.jpg.
    jar.Store("dir=4", "www.example.com", "/mail/key/_avatarsmall.jpg", Now);
    // This one is stored over https, and none of the expected headers below, asked with
    // CookieHeader's default scheme, contain it.
    jar.Store("secure=5; Secure", "www.example.com", "/", Now, net::TScheme::Https);
    // Max-Age 60 means it lapses one minute after Now.
    jar.Store("soon=6; Max-Age=60", "www.example.com", "/", Now);
    // This is the two-digit-year form, ten minutes after Now, as the checks at Now + 2min and Now
    // + 11min bear out.
    jar.Store("dated=7; Expires=Tue, 01-Jan-30 00:10:00 GMT", "www.example.com", "/", Now);

    // Cookies with longer paths come first, and cookies with equal paths keep the order they were
    // stored in. At /questions/1 that puts deep=3 ahead of host=1, shared=2, soon=6 and dated=7.
    const TSendCase cases[] = {
        {"own host, root", "www.example.com", "/", "host=1; shared=2; soon=6; dated=7"},
        {"own host, other letter case", "WWW.EXAMPLE.COM", "/", "host=1; shared=2; soon=6; dated=7"},
        {"longer paths first", "www.example.com", "/questions/1", "deep=3; host=1; shared=2; soon=6; dated=7"},
        {"path prefix only at a slash", "www.example.com", "/questionsx", "host=1; shared=2; soon=6; dated=7"},
        {"default path of the setting request", "www.example.com", "/mail/key/other.jpg",
            "dir=4; host=1; shared=2; soon=6; dated=7"},
        {"sibling host gets the shared one", "avatar.example.com", "/", "shared=2"},
        {"the parent itself gets the shared one", "example.com", "/", "shared=2"},
        {"unrelated host", "www.example.org", "/", ""},
        {"host that merely ends alike", "wwwexample.com", "/", ""},
    };
    for (const TSendCase& c : cases)
        EXPECT_EQ(jar.CookieHeader(c.Host, c.Path, Now), c.Header) << "case: " << c.Name;

    // Two minutes on, soon=6 has lapsed but dated=7 still goes; at eleven minutes both are gone.
    EXPECT_EQ(jar.CookieHeader("www.example.com", "/", Now + 2min), "host=1; shared=2; dated=7");
    EXPECT_EQ(jar.CookieHeader("www.example.com", "/", Now + 11min), "host=1; shared=2");
}

TEST(CookieJar, ReplacesAndDeletesByNameDomainAndPath)
{
    net::TCookieJar jar;
    jar.Store("a=1", "example.com", "/", Now);
    jar.Store("b=2", "example.com", "/", Now);
    // This has the same name, domain and path as a=1, so it replaces a=1 in its place ahead of
    // b=2. a=4 on /x is a separate cookie, and it sorts first at /x.
    jar.Store("a=3", "example.com", "/", Now);
    jar.Store("a=4; Path=/x", "example.com", "/", Now);
    EXPECT_EQ(jar.CookieHeader("example.com", "/x", Now), "a=4; a=3; b=2");
    // Max-Age=0 removes only the a on path "/", and a=4 under /x stays.
    jar.Store("a=gone; Max-Age=0", "example.com", "/", Now);
    EXPECT_EQ(jar.CookieHeader("example.com", "/x", Now), "a=4; b=2");
    // StoreCookie2 splits its header at the commas between cookies but not inside a quoted value.
    // So c keeps "x,y" with its quotes, and d is stored too.
    jar.StoreCookie2("c=\"x,y\"; Version=1, d=5; Version=1", "example.com", "/", Now);
    EXPECT_EQ(jar.CookieHeader("example.com", "/", Now), "b=2; c=\"x,y\"; d=5");
}

struct TSecureCase {
    const char* Name;
    const char* Stored; // set first by https://www.example.com/, when not empty
    const char* Host;
    const char* SetCookie;
    net::TScheme Scheme;
    bool Accepted;
    const char* Path; // of the https request to www.example.com that then follows
    const char* Header;
};

// A plain-http answer can neither set a secure cookie nor replace, delete or shadow one, so
// an http host cannot plant what then goes to the https site.
TEST(CookieJar, KeepsSecureCookiesOutOfPlainHttpsReach)
{
    constexpr auto Http = net::TScheme::Http;
    constexpr auto Https = net::TScheme::Https;
    const char* const secure = "s=1; Secure";
    // Shadowing matters because longer paths are sent first: s=2 on /q would reach /q/1 ahead of
    // s=1. When the secure cookie lives on /q, an http s=2 on "/" is still taken, and both then go
    // to /q/1 with the longer path first.
    const TSecureCase cases[] = {
        {"a secure one over http", "", "www.example.com", secure, Http, false, "/", ""},
        {"a secure one over https", "", "www.example.com", secure, Https, true, "/", "s=1"},
        {"http replacing a secure one", secure, "www.example.com", "s=2", Http, false, "/", "s=1"},
        {"http deleting a secure one", secure, "www.example.com", "s=; Max-Age=0", Http, false, "/", "s=1"},
        {"http shadowing it on a longer path", secure, "www.example.com", "s=2; Path=/q", Http, false, "/q/1", "s=1"},
        {"http from a sibling host of a domain cookie", "s=1; Secure; Domain=.example.com", "avatar.example.com", "s=2",
            Http, false, "/", "s=1"},
        {"http setting the parent domain over a host's secure one", secure, "avatar.example.com",
            "s=2; Domain=.example.com", Http, false, "/", "s=1"},
        {"http on a path the secure one does not cover", "s=1; Secure; Path=/q", "www.example.com", "s=2; Path=/", Http,
            true, "/q/1", "s=1; s=2"},
        {"http with another name", secure, "www.example.com", "t=2", Http, true, "/", "s=1; t=2"},
        {"http from an unrelated host", secure, "www.example.org", "s=2", Http, true, "/", "s=1"},
        {"https replacing a secure one", secure, "www.example.com", "s=2", Https, true, "/", "s=2"},
    };
    for (const TSecureCase& c : cases) {
        net::TCookieJar jar;
        // An empty Stored string means nothing is set beforehand.
        if (*c.Stored) {
            ASSERT_TRUE(jar.Store(c.Stored, "www.example.com", "/", Now, Https)) << "case: " << c.Name;
        }
        EXPECT_EQ(jar.Store(c.SetCookie, c.Host, "/", Now, c.Scheme), c.Accepted) << "case: " << c.Name;
        EXPECT_EQ(jar.CookieHeader("www.example.com", c.Path, Now, Https), c.Header) << "case: " << c.Name;
    }
}

// A server that sets a new cookie on every answer must not grow the jar, or the header sent
// back, for as long as the program runs.
TEST(CookieJar, HoldsABoundedNumberOfCookiesOfBoundedSize)
{
    net::TCookieJar jar;
    // A value of MaxCookieSize bytes is refused under a three-letter name, while a value four
    // bytes shorter under a four-letter name is kept.
    EXPECT_FALSE(jar.Store("big=" + std::string(net::TCookieJar::MaxCookieSize, 'v'), "example.com", "/", Now));
    EXPECT_TRUE(jar.Store("fits=" + std::string(net::TCookieJar::MaxCookieSize - 4, 'v'), "example.com", "/", Now));
    // Two hundred more cookies on one domain go past MaxCookiesPerDomain, and the jar drops the
    // oldest first; the header below shows the survivors run from c150 to c199.
    for (int number = 0; number < 200; ++number)
        jar.Store("c" + std::to_string(number) + "=1", "example.com", "/", Now);
    // A cookie on another domain is counted apart from that cap, so Count is the cap plus one.
    jar.Store("other=1", "example.org", "/", Now);
    EXPECT_EQ(jar.Count(), net::TCookieJar::MaxCookiesPerDomain + 1);
    // The oldest went first; a replaced cookie keeps its place.
    jar.Store("c150=2", "example.com", "/", Now);
    const std::string header = jar.CookieHeader("example.com", "/", Now);
    EXPECT_TRUE(header.starts_with("c150=2; c151=1; ")) << header;
    EXPECT_TRUE(header.ends_with("; c199=1")) << header;
    EXPECT_EQ(jar.CookieHeader("example.org", "/", Now), "other=1");
}

TEST(CookieJar, ReadsTheUsualDateForms)
{
    const auto expected = Clock::time_point(std::chrono::seconds(784111777)); // 1994-11-06 08:49:37
    // There are three accepted forms: a four-digit-year date, a full weekday with dashes and a
    // two-digit year, and a form with the year last and a space-padded day. All three map to the
    // same instant.
    for (const char* text :
        {"Sun, 06 Nov 1994 08:49:37 GMT", "Sunday, 06-Nov-94 08:49:37 GMT", "Sun Nov  6 08:49:37 1994"})
        EXPECT_EQ(net::ParseCookieDate(text), expected) << "date: " << text;
    // Empty or free text fails, and so does a date whose day or hour is out of range, such as 31
    // February or hour 25, instead of rolling over.
    for (const char* text : {"", "tomorrow", "Sun, 31 Feb 1994 08:49:37 GMT", "Sun, 06 Nov 1994 25:49:37 GMT"})
        EXPECT_FALSE(net::ParseCookieDate(text).has_value()) << "date: " << text;
}

} // namespace
