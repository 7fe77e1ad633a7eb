#pragma once

// The real program on a real X server, seen as a user sees it: its windows through xdotool,
// its pixels through screenshots.

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "tests/e2e/ChildProcess.h"
#include "tools/DemoServer.h"

namespace e2e {

// Host and port of a base address; nothing unless it is a loopback name with a port.
std::optional<std::pair<std::string, std::uint16_t>> LoopbackHostPort(std::string_view base);

bool OnPath(const std::string& program);

struct TLoggedRequest {
    std::chrono::steady_clock::time_point Time;
    std::uint16_t Port;
    std::string Path;
    std::string Head;
};

// A scripted site on the demo server, both of its ports answered by one thread: the question
// page at /auto/ on the site's port as the test sets it, the red avatar on the other port, and
// 404 for the rest. Every request is logged.
class TScriptedSite {
public:
    // cookie, when not empty, is what the page sets with Set-Cookie.
    TScriptedSite(std::uint16_t sitePort, std::uint16_t avatarPort, std::string cookie = {});
    ~TScriptedSite();

    // markup is UTF-8; the page carries it in windows-1251.
    void SetPage(std::string markup);
    // While failing, the page is answered with "503 Service Unavailable".
    void FailPages(bool failing);
    std::vector<TLoggedRequest> Requests(std::uint16_t port) const;
    bool WaitForRequests(std::uint16_t port, std::size_t count, std::chrono::milliseconds timeout) const;
    // The red avatar's requests so far.
    std::size_t AvatarRequests() const;

private:
    demo::TDemoResponse Answer(const demo::TDemoRequest& request);

    demo::TDemoServer m_server;
    std::uint16_t m_sitePort;
    std::uint16_t m_avatarPort;
    std::string m_cookie;
    mutable std::mutex m_mutex;
    std::string m_page;
    bool m_failing = false;
    std::vector<TLoggedRequest> m_log;
    std::atomic<bool> m_stopping{false};
    std::thread m_thread;
};

// An X client run against the test's display.
class TDisplay {
public:
    explicit TDisplay(std::string name)
        : m_name(std::move(name))
    {
    }
    const std::string& Name() const { return m_name; }
    std::vector<std::string> Environment() const { return {"DISPLAY=" + m_name}; }

    std::optional<std::string> Run(const std::vector<std::string>& arguments) const
    {
        std::string output;
        if (RunProgram(arguments, std::chrono::seconds(10), &output, Environment()) != 0)
            return std::nullopt;
        return output;
    }
    std::vector<std::string> VisibleWindows(pid_t pid) const
    {
        std::vector<std::string> windows;
        std::istringstream lines(
            Run({"xdotool", "search", "--onlyvisible", "--pid", std::to_string(pid)}).value_or(""));
        for (std::string line; std::getline(lines, line);)
            if (!line.empty())
                windows.push_back(line);
        return windows;
    }
    // The first window of the process to show within timeout; empty when none did.
    std::string WaitForWindow(pid_t pid, std::chrono::milliseconds timeout) const
    {
        std::string window;
        WaitFor(
            [&] {
                const auto windows = VisibleWindows(pid);
                window = windows.empty() ? "" : windows.front();
                return !window.empty();
            },
            timeout);
        return window;
    }
    std::string WindowName(const std::string& window) const
    {
        std::string name = Run({"xdotool", "getwindowname", window}).value_or("");
        if (!name.empty() && name.back() == '\n')
            name.pop_back();
        return name;
    }
    std::vector<std::string> WindowsNamed(pid_t pid, const std::string& name) const
    {
        std::vector<std::string> named;
        for (const std::string& window : VisibleWindows(pid))
            if (WindowName(window) == name)
                named.push_back(window);
        return named;
    }

private:
    std::string m_name;
};

struct TScreenshot {
    int Width = 0;
    int Height = 0;
    std::string Pixels; // RGB, 8 bits each, rows top to bottom

    std::array<int, 3> At(int x, int y) const
    {
        const std::size_t at = (static_cast<std::size_t>(y) * Width + x) * 3;
        return {static_cast<unsigned char>(Pixels[at]), static_cast<unsigned char>(Pixels[at + 1]),
            static_cast<unsigned char>(Pixels[at + 2])};
    }
};

// A binary PPM of 8-bit samples.
std::optional<TScreenshot> ReadPpm(const std::string& path);

// The whole screen, also kept as name.png for a person to look at.
std::optional<TScreenshot> TakeScreenshot(const TDisplay& display, const std::string& name);

struct TGeometry {
    int X = 0, Y = 0, Width = 0, Height = 0;
};

TGeometry GeometryOf(const TDisplay& display, const std::string& window);

// A way the pointer was used on the main window's menu bar before a key put the keyboard
// there: xdotool commands, those that move the pointer onto an item in the window's own
// coordinates, and the key.
struct TMenuPointerWay {
    std::string Name;
    std::vector<std::vector<std::string>> Pointer;
    std::string Key;
};

// The pointer resting on «Выход» or «О программе...», or having left it, or «Выход» pressed
// and given up with Esc and a release off it; then F10 or Alt. Each starts with the pointer
// off the window.
std::vector<TMenuPointerWay> MenuPointerWays(const std::string& window);

// Xvfb on a display of its own, with the program started on it and its window shown.
struct TRunningProgram {
    std::unique_ptr<TChildProcess> Xvfb;
    std::unique_ptr<TDisplay> Display;
    std::unique_ptr<TChildProcess> WindowManager;
    std::unique_ptr<TChildProcess> Program;
    std::string Window; // empty when it did not appear
};

// How the program is started: what follows its name, what its environment adds ("NAME=value"),
// the screen.
struct TStart {
    std::vector<std::string> Arguments;
    std::vector<std::string> Environment;
    std::string Screen = "1024x768x24";
};

// windowManager, when set, is started on the display first; the program starts once it
// manages the screen.
TRunningProgram StartProgram(
    const std::string& path, const TStart& start = {}, const std::vector<std::string>& windowManager = {});

// A directory of the test's own under /tmp, removed with everything in it at the end; Path()
// is empty if none could be made.
class TScratchDirectory {
public:
    TScratchDirectory();
    ~TScratchDirectory();
    TScratchDirectory(const TScratchDirectory&) = delete;
    TScratchDirectory& operator=(const TScratchDirectory&) = delete;

    const std::string& Path() const { return m_path; }
    // Writes the file at name, below Path(), with the directories above it; returns its path.
    std::string Write(const std::string& name, const std::string& content, bool executable = false) const;

private:
    std::string m_path;
};

// A session bus of the test's own, listening in directory. It has no service directories:
// nothing is started on demand, so the test starts each service itself. Address() is empty
// if the daemon gave none.
class TPrivateSessionBus {
public:
    explicit TPrivateSessionBus(const TScratchDirectory& directory);

    const std::string& Address() const { return m_address; }

private:
    TChildProcess m_daemon;
    std::string m_address;
};

// A notification server on a session bus of the test's own, started with environment and
// the bus's address. It is ready once readyCheck, a program run with the same environment,
// succeeds; without one, once the server's first line says "ready". Failure() says why it
// is not, and is empty when it is.
class TNotificationBus {
public:
    TNotificationBus(const TScratchDirectory& directory, std::vector<std::string> environment,
        const std::vector<std::string>& server, const std::vector<std::string>& readyCheck = {});

    // The environment given, with the bus's address.
    const std::vector<std::string>& Environment() const { return m_environment; }
    TChildProcess& Server() { return *m_server; }
    const std::string& Failure() const { return m_failure; }

private:
    TPrivateSessionBus m_bus;
    std::vector<std::string> m_environment;
    std::unique_ptr<TChildProcess> m_server;
    std::string m_failure;
};

} // namespace e2e
