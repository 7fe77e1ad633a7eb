#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace net {

class TSocket;

// Host and port in, connected socket out: the one step tests replace to send a host's
// requests to a loopback server while the request still names that host. The client's own
// step is ConnectTcp (Socket.h).
using TConnectStep = std::function<TSocket(const std::string& host, std::uint16_t port)>;

} // namespace net
