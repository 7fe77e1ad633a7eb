#include "net/Socket.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "net/Errors.h"
#include "net/IdAntiFreeze.h"

namespace net {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr milliseconds ConnectSlice{125};

// Waits for events on descriptor for at most wait, resuming after signals; 0 on silence.
short PollFor(int descriptor, short events, milliseconds wait)
{
    const Clock::time_point deadline = Clock::now() + wait;
    for (;;) {
        // Rounded up: a remainder under a millisecond is still a wait, not a poll that
        // returns at once.
        const milliseconds left = std::chrono::ceil<milliseconds>(deadline - Clock::now());
        pollfd entry{descriptor, events, 0};
        const int ready = ::poll(&entry, 1, static_cast<int>(std::max<milliseconds::rep>(left.count(), 0)));
        if (ready > 0)
            return entry.revents;
        if (ready == 0)
            return 0;
        if (errno != EINTR)
            throw SocketErrorFromErrno(errno);
    }
}

ESocketError ResolveError(int resolveResult)
{
    switch (resolveResult) {
    case EAI_NONAME:
#ifdef EAI_ADDRFAMILY
    case EAI_ADDRFAMILY:
#endif
        return HostNotFound();
#ifdef EAI_NODATA
    case EAI_NODATA:
        return ESocketError(0, 11004, "Valid name, no data record of requested type.");
#endif
    case EAI_AGAIN:
        return ESocketError(0, 11002, "Non-authoritative host not found.");
    case EAI_FAIL:
        return ESocketError(0, 11003, "This is a non-recoverable error.");
    case EAI_MEMORY:
        return SocketErrorFromErrno(ENOMEM);
    case EAI_SYSTEM:
        return SocketErrorFromErrno(errno);
    default:
        return ESocketError(0, resolveResult, ResolverErrorText(resolveResult));
    }
}

struct TAddressList {
    addrinfo* Head = nullptr;
    TAddressList() = default;
    TAddressList(const TAddressList&) = delete;
    TAddressList& operator=(const TAddressList&) = delete;
    ~TAddressList()
    {
        if (Head)
            ::freeaddrinfo(Head);
    }
};

std::atomic<std::size_t> s_lookupsUnderWay{0};

// One lookup, shared by the waiter and the thread that runs it. A waiter that gives up
// lets go of its share; the thread then finishes alone, and the last owner frees the state
// with whatever the late answer brought.
struct TLookup {
    std::string Host;
    std::string Service;
    addrinfo Hints{};
    std::mutex Mutex;
    std::condition_variable Done;
    bool Finished = false;
    int Result = 0;
    int SystemError = 0;
    TAddressList Addresses;
};

void RunLookup(TLookup& lookup)
{
    addrinfo* head = nullptr;
    const int result = ::getaddrinfo(lookup.Host.c_str(), lookup.Service.c_str(), &lookup.Hints, &head);
    const int systemError = errno;
    {
        std::lock_guard lock(lookup.Mutex);
        lookup.Addresses.Head = head;
        lookup.Result = result;
        lookup.SystemError = systemError;
        lookup.Finished = true;
    }
    lookup.Done.notify_one();
}

// Resolves host into addresses, waiting in slices while a thread asks the name service, so
// that the window's events go on even when a name server never answers. An address given
// as digits needs no name service and is taken on the spot.
void Resolve(const std::string& host, std::uint16_t port, Clock::time_point deadline, const TIdAntiFreeze* antiFreeze,
    TAddressList& addresses)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV | AI_NUMERICHOST;
    const std::string service = std::to_string(port);
    if (::getaddrinfo(host.c_str(), service.c_str(), &hints, &addresses.Head) == 0)
        return;
    addresses.Head = nullptr;

    auto lookup = std::make_shared<TLookup>();
    lookup->Host = host;
    lookup->Service = service;
    lookup->Hints = hints;
    lookup->Hints.ai_flags = AI_NUMERICSERV;
    try {
        ++s_lookupsUnderWay;
        std::thread([lookup]() mutable {
            RunLookup(*lookup);
            lookup.reset();
            --s_lookupsUnderWay;
        }).detach();
    } catch (const std::system_error&) {
        // No thread to be had: the name is still worth asking for, on this thread.
        --s_lookupsUnderWay;
        RunLookup(*lookup);
    }

    milliseconds slice = ConnectSlice;
    if (antiFreeze && antiFreeze->IdleTimeOut > milliseconds::zero())
        slice = std::min(slice, antiFreeze->IdleTimeOut);
    std::unique_lock lock(lookup->Mutex);
    while (!lookup->Finished) {
        const Clock::time_point now = Clock::now();
        if (now >= deadline)
            throw EConnectTimeout();
        if (lookup->Done.wait_until(lock, std::min(deadline, now + slice), [&] { return lookup->Finished; }))
            break;
        lock.unlock();
        // Once the program is ending nobody waits for the answer; the thread finishes on its own.
        detail::ServeWhileWaiting(antiFreeze);
        lock.lock();
    }
    if (lookup->Result != 0) {
        errno = lookup->SystemError;
        throw ResolveError(lookup->Result);
    }
    std::swap(addresses.Head, lookup->Addresses.Head);
}

// The wait before the anti-freeze's next call: a slice, or what is left until the limit
// rounded up to a whole millisecond.
milliseconds ConnectSliceFor(Clock::duration left)
{
    return std::clamp(std::chrono::ceil<milliseconds>(left), milliseconds(1), ConnectSlice);
}

// One non-blocking attempt on one address, waiting in slices until deadline. Gives the
// connected socket, or throws the failure of this address.
TSocket ConnectOne(const addrinfo& address, Clock::time_point deadline, const TIdAntiFreeze* antiFreeze)
{
    TSocket socket(
        ::socket(address.ai_family, address.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, address.ai_protocol));
    if (!socket.IsOpen())
        throw SocketErrorFromErrno(errno);
    if (::connect(socket.Descriptor(), address.ai_addr, address.ai_addrlen) == 0)
        return socket;
    if (errno != EINPROGRESS && errno != EINTR)
        throw SocketErrorFromErrno(errno);
    for (;;) {
        const Clock::duration left = deadline - Clock::now();
        if (left <= Clock::duration::zero())
            throw EConnectTimeout();
        if (PollFor(socket.Descriptor(), POLLOUT, ConnectSliceFor(left)) != 0)
            break;
        detail::ServeWhileWaiting(antiFreeze);
    }
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(socket.Descriptor(), SOL_SOCKET, SO_ERROR, &error, &length) != 0)
        throw SocketErrorFromErrno(errno);
    if (error != 0)
        throw SocketErrorFromErrno(error);
    return socket;
}

} // namespace

TSocket::TSocket(int descriptor)
    : m_descriptor(descriptor)
{
}

TSocket::~TSocket()
{
    Close();
}

TSocket::TSocket(TSocket&& other) noexcept
    : m_descriptor(std::exchange(other.m_descriptor, -1))
{
}

TSocket& TSocket::operator=(TSocket&& other) noexcept
{
    if (this != &other) {
        Close();
        m_descriptor = std::exchange(other.m_descriptor, -1);
    }
    return *this;
}

void TSocket::Close()
{
    if (m_descriptor >= 0)
        ::close(std::exchange(m_descriptor, -1));
}

std::optional<std::size_t> TSocket::Receive(char* buffer, std::size_t capacity, milliseconds wait)
{
    for (;;) {
        const ssize_t received = ::recv(m_descriptor, buffer, capacity, 0);
        if (received >= 0)
            return static_cast<std::size_t>(received);
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            throw SocketErrorFromErrno(errno);
        if (PollFor(m_descriptor, POLLIN, wait) == 0)
            return std::nullopt;
        // Readable, hung up or in error: the next recv tells which, so wait no more.
        wait = milliseconds::zero();
    }
}

void TSocket::SendAll(std::string_view bytes, milliseconds timeout)
{
    while (!bytes.empty()) {
        // MSG_NOSIGNAL: a peer that has gone away is a failure to report, not a SIGPIPE.
        const ssize_t sent = ::send(m_descriptor, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent >= 0) {
            bytes.remove_prefix(static_cast<std::size_t>(sent));
            continue;
        }
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            throw SocketErrorFromErrno(errno);
        if (PollFor(m_descriptor, POLLOUT, timeout) == 0)
            throw EReadTimeout("Read timed out.");
    }
}

bool TSocket::Unusable() const
{
    if (m_descriptor < 0)
        return true;
    // Any event while no request is out means the peer's close, a reset, or stray bytes.
    pollfd entry{m_descriptor, POLLIN, 0};
    return ::poll(&entry, 1, 0) != 0;
}

long TSocket::ReadSome(char* buffer, std::size_t capacity)
{
    for (;;) {
        const ssize_t received = ::recv(m_descriptor, buffer, capacity, 0);
        if (received >= 0 || errno != EINTR)
            return received;
    }
}

long TSocket::WriteSome(const char* bytes, std::size_t count)
{
    for (;;) {
        const ssize_t sent = ::send(m_descriptor, bytes, count, MSG_NOSIGNAL);
        if (sent >= 0 || errno != EINTR)
            return sent;
    }
}

bool TSocket::WaitReady(TReady what, milliseconds wait) const
{
    return PollFor(m_descriptor, what == TReady::Read ? POLLIN : POLLOUT, wait) != 0;
}

TSocket ConnectTcp(const std::string& host, std::uint16_t port, milliseconds timeout, const TIdAntiFreeze* antiFreeze)
{
    if (host.empty())
        throw HostNotFound();
    const Clock::time_point deadline = Clock::now() + timeout;
    TAddressList addresses;
    Resolve(host, port, deadline, antiFreeze, addresses);
    // A name such as "localhost" may give ::1 before 127.0.0.1 while the server listens on
    // one of them only: the last failure counts, once every address has been tried.
    for (const addrinfo* address = addresses.Head; address; address = address->ai_next) {
        try {
            TSocket socket = ConnectOne(*address, deadline, antiFreeze);
            const int noDelay = 1;
            ::setsockopt(socket.Descriptor(), IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
            return socket;
        } catch (const EConnectTimeout&) {
            throw;
        } catch (const ESocketError&) {
            if (!address->ai_next)
                throw;
        }
    }
    throw HostNotFound();
}

std::size_t LookupsUnderWay()
{
    return s_lookupsUnderWay.load();
}

} // namespace net
