#include "tests/support/DeadResolver.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

namespace testsupport {

namespace {

bool s_entered = false;

std::string Failure(const std::string& what)
{
    return what + ": " + std::strerror(errno);
}

// The name a query asks for, lower-cased, dotted; empty when the query is malformed.
std::string QueriedName(const unsigned char* query, std::size_t length, std::size_t& questionEnd)
{
    std::string name;
    std::size_t at = 12;
    while (at < length && query[at] != 0) {
        const std::size_t label = query[at];
        if (label > 63 || at + 1 + label > length)
            return {};
        if (!name.empty())
            name += '.';
        for (std::size_t i = 0; i < label; ++i)
            name += static_cast<char>(std::tolower(query[at + 1 + i]));
        at += 1 + label;
    }
    // The root label, then the question's type and class.
    questionEnd = at + 5;
    return questionEnd <= length ? name : std::string();
}

// Answers "no such name" to each query for NoSuchName and leaves every other unanswered, so
// the resolver waits out its whole timeout for those.
void ServeNames(int descriptor)
{
    for (;;) {
        unsigned char query[512];
        sockaddr_in peer{};
        socklen_t peerLength = sizeof peer;
        const ssize_t received
            = ::recvfrom(descriptor, query, sizeof query, 0, reinterpret_cast<sockaddr*>(&peer), &peerLength);
        if (received < 0 && errno == EINTR)
            continue;
        if (received < 0)
            return;
        std::size_t questionEnd = 0;
        if (QueriedName(query, static_cast<std::size_t>(received), questionEnd) != NoSuchName)
            continue;
        // The query's id and question, flagged as an answer (recursion available) with
        // the code for a name that does not exist, and no records.
        query[2] = static_cast<unsigned char>(0x80 | (query[2] & 0x79));
        query[3] = 0x80 | 3;
        for (std::size_t at = 6; at < 12; ++at)
            query[at] = 0;
        ::sendto(descriptor, query, questionEnd, 0, reinterpret_cast<const sockaddr*>(&peer), peerLength);
    }
}

// A UDP socket on port 53 of a free 127.53.0.x address, read by a thread of its own that
// lives as long as the process.
std::optional<std::string> BindNameServer(std::string& address)
{
    const int descriptor = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (descriptor < 0)
        return Failure("socket");
    for (int host = 1; host < 255; ++host) {
        address = "127.53.0." + std::to_string(host);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_port = htons(53);
        ::inet_pton(AF_INET, address.c_str(), &local.sin_addr);
        if (::bind(descriptor, reinterpret_cast<const sockaddr*>(&local), sizeof local) == 0) {
            std::thread(ServeNames, descriptor).detach();
            return std::nullopt;
        }
        if (errno != EADDRINUSE)
            break;
    }
    const std::string reason = Failure("bind to port 53 on 127.53.0.x");
    ::close(descriptor);
    return reason;
}

// Writes text to a file of its own and mounts that over target, in this namespace only.
std::optional<std::string> MountOver(const char* target, const std::string& text)
{
    char path[] = "/tmp/qwatch-resolver-XXXXXX";
    const int descriptor = ::mkstemp(path);
    if (descriptor < 0)
        return Failure("mkstemp");
    ::close(descriptor);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    const bool mounted = ::mount(path, target, nullptr, MS_BIND, nullptr) == 0;
    const std::string reason = mounted ? "" : Failure(std::string("bind mount over ") + target);
    // The mount holds the file; its name is not needed any more.
    ::unlink(path);
    if (!mounted)
        return reason;
    return std::nullopt;
}

} // namespace

std::optional<std::string> EnterDeadResolver(TLocalhost localhost, int secondsPerTry)
{
    if (s_entered)
        return std::nullopt;
    if (::geteuid() != 0)
        return "making a mount namespace needs root";
    if (::access("/var/run/nscd/socket", F_OK) == 0)
        return "nscd answers names from outside the namespace";
    if (::unshare(CLONE_NEWNS) != 0)
        return Failure("unshare(CLONE_NEWNS)");
    // Nothing mounted here may reach the namespace this process came from.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return Failure("making the mounts private");
    std::string address;
    if (auto reason = BindNameServer(address))
        return reason;

    std::ostringstream hosts;
    {
        std::ifstream current("/etc/hosts");
        std::string line;
        while (std::getline(current, line)) {
            if (localhost == TLocalhost::Dropped && line.find("localhost") != std::string::npos)
                continue;
            hosts << line << '\n';
        }
    }
    if (auto reason = MountOver("/etc/resolv.conf",
            "nameserver " + address + "\noptions timeout:" + std::to_string(secondsPerTry) + " attempts:1\n"))
        return reason;
    if (auto reason = MountOver("/etc/hosts", hosts.str()))
        return reason;
    if (auto reason = MountOver("/etc/nsswitch.conf", "hosts: files dns\n"))
        return reason;
    s_entered = true;
    return std::nullopt;
}

void AddHost(const std::string& name)
{
    // Outside the namespace this would write the machine's own hosts file.
    if (!s_entered)
        throw std::logic_error("AddHost outside the private name service");
    std::ofstream("/etc/hosts", std::ios::app) << "127.0.0.1 " << name << '\n';
}

} // namespace testsupport
