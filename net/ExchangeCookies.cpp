#include "net/ExchangeCookies.h"

#include <chrono>

#include "net/Address.h"
#include "net/CookieJar.h"
#include "net/ResponseReader.h"
#include "net/Text.h"

namespace net::detail {

std::string CookiesFor(const TCookieJar& jar, const TAddress& target)
{
    return jar.CookieHeader(target.Host, target.Path, std::chrono::system_clock::now(), target.Scheme);
}

void StoreCookiesOf(const TResponseHead& head, const TAddress& target, TCookieJar& jar)
{
    const auto now = std::chrono::system_clock::now();
    for (const auto& [name, value] : head.Headers) {
        if (EqualsIgnoringCase(name, "Set-Cookie"))
            jar.Store(value, target.Host, target.Path, now, target.Scheme);
        else if (EqualsIgnoringCase(name, "Set-Cookie2"))
            jar.StoreCookie2(value, target.Host, target.Path, now, target.Scheme);
    }
}

} // namespace net::detail
