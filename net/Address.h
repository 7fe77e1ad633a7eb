#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace net {

enum class TScheme { Http, Https };

// The port of a scheme where an address names none; the "Host" header names a port only
// when it differs.
constexpr std::uint16_t DefaultPort(TScheme scheme)
{
    return scheme == TScheme::Https ? 443 : 80;
}

// An address as the client reads it: "http://host[:port]/path?query#fragment", or the
// same after "https://" (the scheme in any letter case; none reads as http).
struct TAddress {
    TScheme Scheme = TScheme::Http;
    std::string Host; // as getaddrinfo takes it: an IPv6 literal without its brackets
    std::uint16_t Port = 80;
    std::string HostHeader; // the host as written, then ":port" unless the port is the default
    // Path, file name and query as they go out: byte for byte, with the fragment left off,
    // backslashes turned into slashes and nothing percent-encoded; "/" where there is none.
    std::string Target;
    std::string Path; // the target without its query, for cookies
};

// Fails with EInvalidAddress on a CR, LF or NUL byte, a port that is not one, or an
// unclosed "[".
TAddress ParseAddress(std::string_view address);

// What follows the scheme that ParseAddress reads: for a base address, its host and any
// port exactly as written. The whole address when it names no scheme.
std::string_view WithoutScheme(std::string_view address);

} // namespace net
