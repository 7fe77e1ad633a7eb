#pragma once

#include <string>

// What a request carries: the client's settings for its headers, and the bytes that go out.
// The address is read in Address.h, the cookies picked in ExchangeCookies.h.
namespace net {

struct TAddress;

// The client's settings for what a request carries besides its target; a setting left empty
// leaves its header out.
struct TIdHTTPRequest {
    std::string Accept = "text/html, */*";
    std::string UserAgent = "Mozilla/3.0 (compatible; Indy Library)";
    std::string ContentType = "text/html";
    long long ContentLength = -1; // -1: no Content-Length header
};

namespace detail {

// The GET of target with the headers of request, and a "Cookie" header unless cookies is
// empty, ended by the blank line.
std::string RequestBytes(const TIdHTTPRequest& request, const TAddress& target, const std::string& cookies);

} // namespace detail

} // namespace net
