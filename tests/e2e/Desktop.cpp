#include "tests/e2e/Desktop.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include <sys/stat.h>

#include "codepage/Cp1251.h"
#include "net/Address.h"
#include "tests/support/Fixtures.h"
#include "watch/Site.h"

namespace e2e {

using namespace std::chrono_literals;
using TClock = std::chrono::steady_clock;

std::optional<std::pair<std::string, std::uint16_t>> LoopbackHostPort(std::string_view base)
{
    base = net::WithoutScheme(base);
    const std::size_t colon = base.find(':');
    if (colon == std::string_view::npos)
        return std::nullopt;
    const std::string host(base.substr(0, colon));
    if (host != "localhost" && host != "127.0.0.1")
        return std::nullopt;
    return std::pair{host, static_cast<std::uint16_t>(std::stoul(std::string(base.substr(colon + 1))))};
}

bool OnPath(const std::string& program)
{
    std::string out;
    return RunProgram({"sh", "-c", "command -v " + program}, 5s, &out) == 0;
}

TScriptedSite::TScriptedSite(std::uint16_t sitePort, std::uint16_t avatarPort, std::string cookie)
    : m_sitePort(sitePort)
    , m_avatarPort(avatarPort)
    , m_cookie(std::move(cookie))
{
    m_server.Listen(sitePort);
    m_server.Listen(avatarPort);
    m_server.SetHandler([this](const demo::TDemoRequest& request) { return Answer(request); });
    m_thread = std::thread([this] { m_server.Run([this] { return !m_stopping; }); });
}

TScriptedSite::~TScriptedSite()
{
    m_stopping = true;
    m_thread.join();
}

void TScriptedSite::SetPage(std::string markup)
{
    std::lock_guard lock(m_mutex);
    m_page = std::move(markup);
}

void TScriptedSite::FailPages(bool failing)
{
    std::lock_guard lock(m_mutex);
    m_failing = failing;
}

std::vector<TLoggedRequest> TScriptedSite::Requests(std::uint16_t port) const
{
    std::lock_guard lock(m_mutex);
    std::vector<TLoggedRequest> matching;
    for (const TLoggedRequest& request : m_log)
        if (request.Port == port)
            matching.push_back(request);
    return matching;
}

bool TScriptedSite::WaitForRequests(std::uint16_t port, std::size_t count, std::chrono::milliseconds timeout) const
{
    const auto deadline = TClock::now() + timeout;
    while (Requests(port).size() < count) {
        if (TClock::now() > deadline)
            return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

std::size_t TScriptedSite::AvatarRequests() const
{
    std::size_t count = 0;
    for (const TLoggedRequest& request : Requests(m_avatarPort))
        count += request.Path == "/mail/red/_avatarsmall.jpg";
    return count;
}

demo::TDemoResponse TScriptedSite::Answer(const demo::TDemoRequest& request)
{
    std::lock_guard lock(m_mutex);
    m_log.push_back({TClock::now(), request.LocalPort, std::string(request.Path()), request.Head});
    demo::TDemoResponse response;
    if (request.LocalPort == m_sitePort && request.Path() == "/auto/" && m_failing) {
        response.Status = 503;
        response.Reason = "Service Unavailable";
        response.Body = "busy";
    } else if (request.LocalPort == m_sitePort && request.Path() == "/auto/") {
        response.Headers.emplace_back("Content-Type", "text/html; charset=windows-1251");
        if (!m_cookie.empty())
            response.Headers.emplace_back("Set-Cookie", m_cookie);
        response.Body = codepage::ToCp1251(m_page);
    } else if (request.LocalPort != m_sitePort && request.Path() == "/mail/red/_avatarsmall.jpg") {
        response.Headers.emplace_back("Content-Type", "image/jpeg");
        response.Body = testsupport::ReadFile(QWATCH_E2E_DIR "/red90.jpg");
    } else {
        response.Status = 404;
        response.Reason = "Not Found";
        response.Body = "missing";
    }
    return response;
}

std::optional<TScreenshot> ReadPpm(const std::string& path)
{
    const std::string file = testsupport::ReadFile(path);
    std::istringstream header(file);
    std::string magic;
    int maximum = 0;
    TScreenshot shot;
    header >> magic >> shot.Width >> shot.Height >> maximum;
    if (magic != "P6" || maximum != 255)
        return std::nullopt;
    const std::size_t start = static_cast<std::size_t>(header.tellg()) + 1;
    shot.Pixels = file.substr(start);
    if (shot.Pixels.size() < static_cast<std::size_t>(shot.Width) * shot.Height * 3)
        return std::nullopt;
    return shot;
}

std::optional<TScreenshot> TakeScreenshot(const TDisplay& display, const std::string& name)
{
    const std::string path = name + ".ppm";
    if (!display.Run({"import", "-display", display.Name(), "-window", "root", "-depth", "8", "ppm:" + path}))
        return std::nullopt;
    display.Run({"convert", path, name + ".png"});
    return ReadPpm(path);
}

TGeometry GeometryOf(const TDisplay& display, const std::string& window)
{
    TGeometry geometry;
    std::istringstream lines(display.Run({"xdotool", "getwindowgeometry", "--shell", window}).value_or(""));
    for (std::string line; std::getline(lines, line);) {
        const std::size_t equals = line.find('=');
        const std::string key = line.substr(0, equals);
        const int value = equals == std::string::npos ? 0 : std::stoi(line.substr(equals + 1));
        if (key == "X")
            geometry.X = value;
        else if (key == "Y")
            geometry.Y = value;
        else if (key == "WIDTH")
            geometry.Width = value;
        else if (key == "HEIGHT")
            geometry.Height = value;
    }
    return geometry;
}

std::vector<TMenuPointerWay> MenuPointerWays(const std::string& window)
{
    const std::vector<std::string> onExit = {"mousemove", "--window", window, "24", "10"};
    const std::vector<std::string> onAbout = {"mousemove", "--window", window, "100", "10"};
    // The bottom right corner of the screen, which the centred window leaves free.
    const std::vector<std::string> away = {"mousemove", "1020", "760"};
    const std::vector<std::vector<std::string>> pressedThenEscape
        = {away, onExit, {"mousedown", "1"}, {"key", "Escape"}, away, {"mouseup", "1"}};
    return {
        {"the pointer rests on «Выход», F10", {away, onExit}, "F10"},
        {"the pointer rested on «Выход» and left, F10", {away, onExit, away}, "F10"},
        {"«Выход» pressed, Esc, released off it, F10", pressedThenEscape, "F10"},
        {"the pointer rests on «О программе...», F10", {away, onAbout}, "F10"},
        {"the pointer rests on «Выход», Alt", {away, onExit}, "alt"},
        {"«Выход» pressed, Esc, released off it, Alt", pressedThenEscape, "alt"},
    };
}

TRunningProgram StartProgram(
    const std::string& path, const TStart& start, const std::vector<std::string>& windowManager)
{
    TRunningProgram running;
    running.Xvfb = std::make_unique<TChildProcess>(
        std::vector<std::string>{"Xvfb", "-displayfd", "1", "-screen", "0", start.Screen, "-nolisten", "tcp"});
    const auto displayNumber = running.Xvfb->ReadLine(60s);
    if (!displayNumber)
        return running;
    running.Display = std::make_unique<TDisplay>(":" + *displayNumber);
    if (!windowManager.empty()) {
        const auto managed = [&] {
            return running.Display->Run({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}).value_or("").find("window id")
                != std::string::npos;
        };
        // A window manager that ends before it manages the screen is started once more.
        for (int attempt = 0; attempt < 2; ++attempt) {
            running.WindowManager = std::make_unique<TChildProcess>(windowManager, running.Display->Environment());
            for (const auto deadline = TClock::now() + 30s;
                 !managed() && !running.WindowManager->WaitExit(0ms) && TClock::now() < deadline;)
                std::this_thread::sleep_for(100ms);
            if (managed() || !running.WindowManager->WaitExit(0ms))
                break;
            std::fprintf(stderr, "%s ended before it managed the screen\n", windowManager.front().c_str());
        }
    }
    std::vector<std::string> command{path};
    command.insert(command.end(), start.Arguments.begin(), start.Arguments.end());
    std::vector<std::string> environment = running.Display->Environment();
    environment.insert(environment.end(), start.Environment.begin(), start.Environment.end());
    running.Program = std::make_unique<TChildProcess>(command, environment);
    running.Window = running.Display->WaitForWindow(running.Program->Pid(), 60s);
    return running;
}
TScratchDirectory::TScratchDirectory()
{
    char name[] = "/tmp/qwatch-e2e-XXXXXX";
    if (mkdtemp(name) != nullptr)
        m_path = name;
}

TScratchDirectory::~TScratchDirectory()
{
    if (!m_path.empty())
        std::filesystem::remove_all(m_path);
}

std::string TScratchDirectory::Write(const std::string& name, const std::string& content, bool executable) const
{
    const std::string path = m_path + "/" + name;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << content;
    if (executable)
        chmod(path.c_str(), 0755);
    return path;
}

namespace {

std::string BusConfiguration(const std::string& directory)
{
    return "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig><type>session</type><listen>unix:dir="
        + directory
        + "</listen><auth>EXTERNAL</auth><policy context=\"default\"><allow send_destination=\"*\" "
          "eavesdrop=\"true\"/><allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
}

} // namespace

TPrivateSessionBus::TPrivateSessionBus(const TScratchDirectory& directory)
    : m_daemon({"dbus-daemon", "--nofork", "--print-address",
        "--config-file=" + directory.Write("bus.conf", BusConfiguration(directory.Path()))})
{
    using namespace std::chrono_literals;
    const std::optional<std::string> address = m_daemon.ReadLine(30s);
    if (address && address->starts_with("unix:"))
        m_address = *address;
}

TNotificationBus::TNotificationBus(const TScratchDirectory& directory, std::vector<std::string> environment,
    const std::vector<std::string>& server, const std::vector<std::string>& readyCheck)
    : m_bus(directory)
    , m_environment(std::move(environment))
{
    using namespace std::chrono_literals;
    if (m_bus.Address().empty()) {
        m_failure = "dbus-daemon gave no address";
        return;
    }
    m_environment.push_back("DBUS_SESSION_BUS_ADDRESS=" + m_bus.Address());
    m_server = std::make_unique<TChildProcess>(server, m_environment);
    const std::string name = std::filesystem::path(server.front()).filename();
    if (readyCheck.empty()) {
        const std::optional<std::string> line = m_server->ReadLine(30s);
        if (line != std::optional<std::string>("ready"))
            m_failure = name + " did not say it was ready: " + line.value_or("(nothing)");
    } else if (!WaitFor([&] { return RunProgram(readyCheck, 5s, nullptr, m_environment) == 0; }, 30s)) {
        m_failure = name + " did not take the bus name";
    }
}

} // namespace e2e
