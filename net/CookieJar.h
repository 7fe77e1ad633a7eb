#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/Address.h"

namespace net {

struct TCookie {
    std::string Name;
    std::string Value;
    std::string Domain; // lower case, without a leading "."
    bool HostOnly = true; // sent to Domain itself only, not to the hosts under it
    std::string Path;
    bool Secure = false;
    std::optional<std::chrono::system_clock::time_point> Expires; // none: for the whole run
    std::uint64_t Order = 0; // when it was first stored
};

// The cookies the servers set, kept in memory for the run. A cookie is kept when it names no
// domain, the host that sets it, or "." and that host's domain less its first label; it goes
// back to the hosts and paths it applies to until it expires; a secure one over https only.
// The jar holds no more than a browser promises to, so
// a server cannot make it, or the "Cookie" header, grow for as long as the program runs.
class TCookieJar {
public:
    using TimePoint = std::chrono::system_clock::time_point;

    static constexpr std::size_t MaxCookieSize = 4096; // name and value; a larger one is dropped
    static constexpr std::size_t MaxCookiesPerDomain = 50; // past it the oldest goes
    static constexpr std::size_t MaxCookies = 3000;

    // Takes one "Set-Cookie" or "Set-Cookie2" value from an answer of host to a request for
    // path over scheme. False when the cookie is dropped. A plain-http answer can neither set
    // a secure cookie nor replace, delete or shadow one (same name, a domain within the
    // other's, and its path within the secure one's).
    bool Store(std::string_view setCookie, std::string_view host, std::string_view path, TimePoint now,
        TScheme scheme = TScheme::Http);
    // Set-Cookie2 may carry several cookies separated by commas.
    void StoreCookie2(std::string_view setCookie2, std::string_view host, std::string_view path, TimePoint now,
        TScheme scheme = TScheme::Http);

    // The "Cookie" header value for a request to host and path: "name=value" pairs joined by
    // "; ", longer paths first; empty when none applies.
    std::string CookieHeader(
        std::string_view host, std::string_view path, TimePoint now, TScheme scheme = TScheme::Http) const;

    const std::vector<TCookie>& Cookies() const { return m_cookies; }
    std::size_t Count() const { return m_cookies.size(); }

private:
    std::vector<TCookie> m_cookies;
    std::uint64_t m_nextOrder = 0;
};

// The date of an "Expires" attribute ("Sun, 06 Nov 1994 08:49:37 GMT", the older
// "Sunday, 06-Nov-94 08:49:37 GMT" and the like); nothing when it is not a date.
std::optional<std::chrono::system_clock::time_point> ParseCookieDate(std::string_view text);

} // namespace net
