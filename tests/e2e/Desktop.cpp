#include "tests/e2e/Desktop.h"

#include <chrono>
#include <thread>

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

TRunningProgram StartProgram(const std::string& path, const TStart& start)
{
    TRunningProgram running;
    running.Xvfb = std::make_unique<TChildProcess>(
        std::vector<std::string>{"Xvfb", "-displayfd", "1", "-screen", "0", start.Screen, "-nolisten", "tcp"});
    const auto displayNumber = running.Xvfb->ReadLine(20s);
    if (!displayNumber)
        return running;
    running.Display = std::make_unique<TDisplay>(":" + *displayNumber);
    std::vector<std::string> command{path};
    command.insert(command.end(), start.Arguments.begin(), start.Arguments.end());
    std::vector<std::string> environment = running.Display->Environment();
    environment.insert(environment.end(), start.Environment.begin(), start.Environment.end());
    running.Program = std::make_unique<TChildProcess>(command, environment);
    for (const auto deadline = TClock::now() + 20s; running.Window.empty() && TClock::now() < deadline;) {
        const auto windows = running.Display->VisibleWindows(running.Program->Pid());
        if (!windows.empty())
            running.Window = windows.front();
        else
            std::this_thread::sleep_for(100ms);
    }
    return running;
}
} // namespace e2e
