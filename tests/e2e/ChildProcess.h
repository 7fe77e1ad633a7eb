#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace e2e {

// A program the test starts, with its standard output on a pipe. The destructor ends it
// (SIGTERM, then SIGKILL after a grace period) and reaps it, so no test leaves one behind.
class TChildProcess {
public:
    // environment entries ("NAME=value") are added to the test's own environment.
    TChildProcess(const std::vector<std::string>& arguments, const std::vector<std::string>& environment = {});
    ~TChildProcess();
    TChildProcess(const TChildProcess&) = delete;
    TChildProcess& operator=(const TChildProcess&) = delete;

    pid_t Pid() const { return m_pid; }
    // The next line of standard output, without its line feed; nothing when timeout passes
    // or the output ends first.
    std::optional<std::string> ReadLine(std::chrono::milliseconds timeout);
    // The exit status once the process has ended within timeout.
    std::optional<int> WaitExit(std::chrono::milliseconds timeout);
    void Signal(int signalNumber);
    // SIGTERM, and SIGKILL when it has not ended within grace.
    void Stop(std::chrono::milliseconds grace = std::chrono::seconds(5));

private:
    pid_t m_pid = -1;
    int m_output = -1;
    std::string m_pending;
    std::optional<int> m_status;
};

// Asks done every interval until it holds or timeout has passed; whether it held.
bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout,
    std::chrono::milliseconds interval = std::chrono::milliseconds(100));

// Runs a program to its end within timeout; its exit status, or nothing on a timeout (it is
// then killed). Standard output goes to output when that is set.
std::optional<int> RunProgram(const std::vector<std::string>& arguments, std::chrono::milliseconds timeout,
    std::string* output = nullptr, const std::vector<std::string>& environment = {});

// What a program prints within 20 s, or nothing when it fails or takes longer.
std::optional<std::string> OutputOf(
    const std::vector<std::string>& arguments, const std::vector<std::string>& environment);

} // namespace e2e
