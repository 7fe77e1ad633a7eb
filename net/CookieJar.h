#pragma once

namespace net {

// FIXME: placeholder until the cookie store lands.
class TCookieJar { };

} // namespace net
