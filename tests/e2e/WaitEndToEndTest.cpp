// The real executable under a real X server while its page request waits on the network: on
// a connection the server never completes, on a TLS handshake it never answers, and on an
// answer that never comes. Exit from the menu, or closing the window, ends the process at
// once, with code 0, though the client's own limits have a minute and more still to run.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include "tests/e2e/ChildProcess.h"
#include "tests/support/FullListener.h"
#include "watch/Site.h"

namespace {

using e2e::OutputOf;
using e2e::WaitFor;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The port of a base address "scheme://host:port".
std::uint16_t PortOf(std::string_view base)
{
    return static_cast<std::uint16_t>(std::stoul(std::string(base.substr(base.rfind(':') + 1))));
}

// Accepts every connection on 127.0.0.1:port, takes what the client sends and never
// answers: a server that has gone silent.
class TSilentServer {
public:
    explicit TSilentServer(std::uint16_t port)
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int reuse = 1;
        ::setsockopt(m_listener, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        if (::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
            || ::listen(m_listener, 16) != 0)
            throw std::runtime_error("cannot listen on 127.0.0.1:" + std::to_string(port));
        m_thread = std::thread([this] { Serve(); });
    }
    ~TSilentServer()
    {
        m_stopping = true;
        m_thread.join();
        for (const int connection : m_connections)
            ::close(connection);
        ::close(m_listener);
    }
    bool Received() const { return m_received; }

private:
    void Serve()
    {
        while (!m_stopping) {
            std::vector<pollfd> entries{{m_listener, POLLIN, 0}};
            for (const int connection : m_connections)
                entries.push_back({connection, POLLIN, 0});
            if (::poll(entries.data(), entries.size(), 50) <= 0)
                continue;
            if (entries[0].revents & POLLIN) {
                const int connection = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
                if (connection >= 0)
                    m_connections.push_back(connection);
            }
            for (std::size_t index = 1; index < entries.size(); ++index) {
                char buffer[4096];
                if ((entries[index].revents & POLLIN) && ::recv(entries[index].fd, buffer, sizeof buffer, 0) > 0)
                    m_received = true;
            }
        }
    }

    int m_listener = -1;
    std::vector<int> m_connections;
    std::atomic<bool> m_received{false};
    std::atomic<bool> m_stopping{false};
    std::thread m_thread;
};

// A connection from here to 127.0.0.1:port that waits for the server's SYN-ACK.
bool ConnectionPending(std::uint16_t port)
{
    char remote[32];
    std::snprintf(remote, sizeof remote, "0100007F:%04X", port);
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, peer, state;
        fields >> slot >> local >> peer >> state;
        if (peer == remote && state == "02")
            return true;
    }
    return false;
}

// Asks the window to close, as a window manager does when its close button is pressed.
bool RequestClose(const std::string& displayName, const std::string& window)
{
    xcb_connection_t* connection = xcb_connect(displayName.c_str(), nullptr);
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        return false;
    }
    const auto atom = [connection](const char* name) {
        xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
            connection, xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
        const xcb_atom_t value = reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
        std::free(reply);
        return value;
    };
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = static_cast<xcb_window_t>(std::stoul(window));
    message.type = atom("WM_PROTOCOLS");
    message.data.data32[0] = atom("WM_DELETE_WINDOW");
    message.data.data32[1] = XCB_CURRENT_TIME;
    // Checked, so that the server has taken the message before the connection goes: a message
    // flushed just before a disconnect is not always delivered.
    xcb_generic_error_t* error = xcb_request_check(connection,
        xcb_send_event_checked(
            connection, 0, message.window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&message)));
    std::free(error);
    xcb_disconnect(connection);
    return error == nullptr;
}

enum class TWaiting { Connecting, Handshake, Reading };
enum class TEnding { Exit, Close };

struct TWaitCase {
    const char* Name;
    TWaiting Waiting;
    TEnding Ending;
};

TEST(WaitEndToEnd, ExitAndCloseEndTheProgramWhileTheRequestWaits)
{
    for (const char* program : {"Xvfb", "xdotool"})
        if (!OutputOf({"sh", "-c", std::string("command -v ") + program}, {}))
            GTEST_SKIP() << program << " is missing; scripts/setup-debian.sh installs it";
    if (!watch::SiteBase.starts_with("http://localhost:"))
        GTEST_SKIP() << "built for another site (" << watch::SiteBase << "); this test needs the loopback defaults";

    e2e::TChildProcess xvfb({"Xvfb", "-displayfd", "1", "-screen", "0", "1024x768x24", "-nolisten", "tcp"});
    const auto displayNumber = xvfb.ReadLine(60s);
    ASSERT_TRUE(displayNumber) << "Xvfb gave no display";
    const std::string displayName = ":" + *displayNumber;
    const std::vector<std::string> display{"DISPLAY=" + displayName};

    const TWaitCase cases[] = {
        {"connecting, Exit", TWaiting::Connecting, TEnding::Exit},
        {"the TLS handshake, Exit", TWaiting::Handshake, TEnding::Exit},
        {"reading, Exit", TWaiting::Reading, TEnding::Exit},
        {"connecting, the window closed", TWaiting::Connecting, TEnding::Close},
        {"the TLS handshake, the window closed", TWaiting::Handshake, TEnding::Close},
        {"reading, the window closed", TWaiting::Reading, TEnding::Close},
    };
    for (const TWaitCase& c : cases) {
        const bool https = c.Waiting == TWaiting::Handshake;
        const std::uint16_t port = PortOf(https ? QWATCH_HTTPS_SITE_BASE : watch::SiteBase);
        std::optional<testsupport::TFullListener> full;
        std::optional<TSilentServer> silent;
        if (c.Waiting == TWaiting::Connecting)
            full.emplace(port);
        else
            silent.emplace(port);

        // Its exit status is the point; under a sanitizer build a leak would change it.
        std::vector<std::string> environment = display;
        environment.push_back("LSAN_OPTIONS=suppressions=" QWATCH_E2E_DIR "/lsan-suppressions.txt");
        e2e::TChildProcess program({https ? QWATCH_HTTPS_APP : QWATCH_APP}, environment);
        // A loaded machine under a sanitizer may take many seconds to show the window.
        std::string found;
        const auto searched
            = e2e::RunProgram({"xdotool", "search", "--sync", "--onlyvisible", "--pid", std::to_string(program.Pid())},
                90s, &found, display);
        ASSERT_EQ(searched, 0) << "case: " << c.Name << ": the window did not appear";
        std::string window;
        std::istringstream(found) >> window;

        // Tab reaches the category list, Down picks one, Tab reaches Начать and Space presses
        // it; the first tick comes 5000 ms later.
        ASSERT_TRUE(OutputOf({"xdotool", "windowfocus", window}, display));
        std::this_thread::sleep_for(300ms);
        ASSERT_TRUE(OutputOf({"xdotool", "key", "--clearmodifiers", "Tab", "Down", "Tab", "space"}, display));
        const bool waiting = c.Waiting == TWaiting::Connecting
            ? WaitFor([port] { return ConnectionPending(port); }, 60s, 20ms)
            : WaitFor([&] { return silent->Received(); }, 60s, 20ms);
        ASSERT_TRUE(waiting) << "case: " << c.Name << ": the page request did not come";
        std::this_thread::sleep_for(500ms);
        EXPECT_FALSE(program.WaitExit(0ms)) << "case: " << c.Name << ": the program ended before it was told to";

        // Выход is the menu bar's first item. The time counts the click's own run.
        const Clock::time_point told = Clock::now();
        if (c.Ending == TEnding::Exit)
            ASSERT_TRUE(OutputOf({"xdotool", "mousemove", "--window", window, "20", "10", "click", "1"}, display));
        else
            ASSERT_TRUE(RequestClose(displayName, window));
        const auto status = program.WaitExit(30s);
        const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - told);
        ASSERT_TRUE(status) << "case: " << c.Name << ": still running " << spent.count() << " ms later";
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "case: " << c.Name << ": status " << *status;
        std::printf("[ measured ] %s: the program ended %lld ms later, status %d\n", c.Name,
            static_cast<long long>(spent.count()), WIFEXITED(*status) ? WEXITSTATUS(*status) : -1);
    }
}

} // namespace
