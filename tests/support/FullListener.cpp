#include "tests/support/FullListener.h"

#include <cerrno>
#include <stdexcept>
#include <string>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace testsupport {

namespace {

sockaddr_in Loopback(std::uint16_t port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    return address;
}

} // namespace

TFullListener::TFullListener(std::uint16_t port)
{
    m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int reuse = 1;
    ::setsockopt(m_listener, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    sockaddr_in address = Loopback(port);
    socklen_t length = sizeof address;
    // A backlog of 0 leaves room for one connection, which a filler takes.
    if (m_listener < 0 || ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
        || ::listen(m_listener, 0) != 0
        || ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("cannot listen on 127.0.0.1:" + std::to_string(port) + ": " + std::to_string(errno));
    m_port = ntohs(address.sin_port);
    // Fill until a connection is not completed within a moment: the queue is full then.
    for (int attempt = 0; attempt < 8; ++attempt) {
        const int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        m_fillers.push_back(filler);
        const sockaddr_in target = Loopback(m_port);
        if (::connect(filler, reinterpret_cast<const sockaddr*>(&target), sizeof target) == 0)
            continue;
        pollfd entry{filler, POLLOUT, 0};
        if (::poll(&entry, 1, 200) == 0)
            return;
    }
    throw std::runtime_error("the listener's queue does not fill");
}

TFullListener::~TFullListener()
{
    for (const int filler : m_fillers)
        ::close(filler);
    if (m_listener >= 0)
        ::close(m_listener);
}

} // namespace testsupport
