#pragma once

#include <string>

namespace net {
class TCookieJar;
struct TAddress;
struct TResponseHead;
} // namespace net

// The jar's part in an exchange: the cookies a request carries and those its answer sets.
// The jar's own rules are in CookieJar.h.
namespace net::detail {

// The "Cookie" header value for a request of target, now; empty when no cookie applies.
std::string CookiesFor(const TCookieJar& jar, const TAddress& target);

// Stores every cookie that head sets ("Set-Cookie" and "Set-Cookie2") as the answer of
// target's host to a request for its path.
void StoreCookiesOf(const TResponseHead& head, const TAddress& target, TCookieJar& jar);

} // namespace net::detail
