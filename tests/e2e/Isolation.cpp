// Every end-to-end test program runs alone on the machine. Before main it moves into a
// network namespace of its own, whose loopback holds the ports the program is built to
// reach (127.0.0.1:18461 is free here whatever else listens on the machine's), and a mount
// namespace with a /tmp of its own, where X displays, their lock files and sockets, session
// buses and the runtime directory neither meet nor collide with another run's. The source
// and build trees stay where they are, even under /tmp. The programs the test starts share
// all of it.
//
// Linking e2e_support compiles this file into the test program. Where the namespaces cannot
// be made (neither root nor a user namespace), every test of the program skips, saying why.

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

std::string Failure(const std::string& what)
{
    return what + ": " + std::strerror(errno);
}

bool WriteProcFile(const char* path, const std::string& text)
{
    std::ofstream file(path);
    file << text;
    file.flush();
    return static_cast<bool>(file);
}

// Root makes the namespaces at once; another user makes them inside a user namespace of
// its own, in which it is root.
std::optional<std::string> Unshare()
{
    if (::geteuid() == 0) {
        if (::unshare(CLONE_NEWNET | CLONE_NEWNS) != 0)
            return Failure("unshare(CLONE_NEWNET | CLONE_NEWNS)");
        return std::nullopt;
    }
    const std::string user = std::to_string(::geteuid());
    const std::string group = std::to_string(::getegid());
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNET | CLONE_NEWNS) != 0)
        return Failure("unshare(CLONE_NEWUSER | CLONE_NEWNET | CLONE_NEWNS); run the tests as root or with sudo");
    if (!WriteProcFile("/proc/self/setgroups", "deny") || !WriteProcFile("/proc/self/uid_map", "0 " + user + " 1")
        || !WriteProcFile("/proc/self/gid_map", "0 " + group + " 1"))
        return Failure("mapping the user into its namespace");
    return std::nullopt;
}

// A new network namespace has a loopback interface, down.
std::optional<std::string> BringUpLoopback()
{
    const int descriptor = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (descriptor < 0)
        return Failure("socket");
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    bool up = ::ioctl(descriptor, SIOCGIFFLAGS, &request) == 0;
    if (up) {
        request.ifr_flags |= IFF_UP;
        up = ::ioctl(descriptor, SIOCSIFFLAGS, &request) == 0;
    }
    const std::string reason = up ? "" : Failure("bringing up lo");
    ::close(descriptor);
    if (!up)
        return reason;
    return std::nullopt;
}

// The directories that must stay as they are: the trees and the working directory, each
// given once, outermost first.
std::vector<std::filesystem::path> KeptTrees()
{
    std::vector<std::filesystem::path> trees;
    std::error_code error;
    for (const std::filesystem::path& given : {std::filesystem::path(QWATCH_ISOLATION_SOURCE_DIR),
             std::filesystem::path(QWATCH_ISOLATION_BINARY_DIR), std::filesystem::current_path(error)}) {
        const std::filesystem::path tree = std::filesystem::weakly_canonical(given, error);
        if (error || tree.empty())
            continue;
        trees.push_back(tree);
    }
    std::sort(trees.begin(), trees.end());
    std::vector<std::filesystem::path> outermost;
    for (const std::filesystem::path& tree : trees) {
        const bool inside = !outermost.empty()
            && std::mismatch(outermost.back().begin(), outermost.back().end(), tree.begin(), tree.end()).first
                == outermost.back().end();
        if (!inside)
            outermost.push_back(tree);
    }
    return outermost;
}

constexpr const char* PrivateRuntimeDirectory = "/tmp/runtime";

// A fresh /tmp, with the kept trees that lay under the old one bound back in place.
std::optional<std::string> MountPrivateTmp()
{
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return Failure("making the mounts private");
    const int oldTmp = ::open("/tmp", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (oldTmp < 0)
        return Failure("open /tmp");
    const std::vector<std::filesystem::path> trees = KeptTrees();
    std::optional<std::string> reason;
    if (::mount("tmpfs", "/tmp", "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777") != 0)
        reason = Failure("mounting a private /tmp");
    for (const std::filesystem::path& tree : trees) {
        const std::filesystem::path below = tree.lexically_relative("/tmp");
        if (reason || below.empty() || *below.begin() == "..")
            continue;
        std::error_code error;
        std::filesystem::create_directories(tree, error);
        const std::string source = "/proc/self/fd/" + std::to_string(oldTmp) + "/" + below.string();
        if (::mount(source.c_str(), tree.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0)
            reason = Failure("binding " + tree.string() + " back into the private /tmp");
    }
    ::close(oldTmp);
    for (const char* directory : {"/tmp/.X11-unix", "/tmp/.ICE-unix"}) {
        if (reason)
            break;
        ::mkdir(directory, 01777);
        ::chmod(directory, 01777);
    }
    // The sockets a desktop session keeps by user and display (the accessibility bus among
    // them) go to the runtime directory, or to the home's cache where there is none; every
    // isolated test has display :0, so each gets a runtime directory of its own.
    if (!reason) {
        ::mkdir(PrivateRuntimeDirectory, 0700);
        ::setenv("XDG_RUNTIME_DIR", PrivateRuntimeDirectory, 1);
    }
    // An X server writes the keymap it compiles as server-<display>.xkm in /var/lib/xkb and
    // reads it back: two isolated tests, each on display :0, would take each other's file
    // ("Failed to compile keymap"). Each gets a folder of its own.
    if (!reason && std::filesystem::is_directory("/var/lib/xkb")
        && ::mount("tmpfs", "/var/lib/xkb", "tmpfs", MS_NOSUID | MS_NODEV, "mode=755") != 0)
        reason = Failure("mounting a private /var/lib/xkb");
    return reason;
}

std::optional<std::string> Isolate()
{
    if (auto reason = Unshare())
        return reason;
    if (auto reason = BringUpLoopback())
        return reason;
    return MountPrivateTmp();
}

// Runs before main, while the process has one thread: a namespace is entered by the calling
// thread alone, and a mount namespace not at all by a process with more.
const std::optional<std::string> s_failure = Isolate();

class TIsolationEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        if (!s_failure)
            return;
        // A skip here skips every test, but the summary counts them as passed: the line
        // says what happened, for a reader and for ctest's skip pattern.
        std::cout << "[  SKIPPED ] every test here: it needs a network and mount namespace of its own: " << *s_failure
                  << std::endl;
        GTEST_SKIP() << *s_failure;
    }
};

const auto* const s_environment = ::testing::AddGlobalTestEnvironment(new TIsolationEnvironment);

} // namespace
