#include "tests/e2e/ChildProcess.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <stdexcept>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace e2e {

namespace {

using TClock = std::chrono::steady_clock;

int RemainingMs(TClock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - TClock::now()).count();
    return left < 0 ? 0 : static_cast<int>(left);
}

} // namespace

TChildProcess::TChildProcess(const std::vector<std::string>& arguments, const std::vector<std::string>& environment)
{
    int pipeEnds[2];
    if (pipe2(pipeEnds, O_CLOEXEC) < 0)
        throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // Its own process group, so a terminal's Ctrl+C reaches the test alone.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);

    std::vector<char*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    // An entry given here replaces the inherited one of the same name.
    std::vector<std::string> variables;
    for (char** entry = environ; *entry; ++entry) {
        const std::string_view inherited = *entry;
        const std::string_view name = inherited.substr(0, inherited.find('=') + 1);
        const bool replaced = std::any_of(environment.begin(), environment.end(),
            [name](const std::string& given) { return given.starts_with(name); });
        if (!replaced)
            variables.emplace_back(inherited);
    }
    variables.insert(variables.end(), environment.begin(), environment.end());
    std::vector<char*> envp;
    for (const std::string& variable : variables)
        envp.push_back(const_cast<char*>(variable.c_str()));
    envp.push_back(nullptr);

    const int result = posix_spawnp(&m_pid, argv[0], &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    close(pipeEnds[1]);
    if (result != 0) {
        close(pipeEnds[0]);
        throw std::runtime_error("cannot start " + arguments.front() + ": " + std::strerror(result));
    }
    m_output = pipeEnds[0];
}

TChildProcess::~TChildProcess()
{
    Stop();
    if (m_output >= 0)
        close(m_output);
}

std::optional<std::string> TChildProcess::ReadLine(std::chrono::milliseconds timeout)
{
    const auto deadline = TClock::now() + timeout;
    for (;;) {
        const std::size_t lineEnd = m_pending.find('\n');
        if (lineEnd != std::string::npos) {
            std::string line = m_pending.substr(0, lineEnd);
            m_pending.erase(0, lineEnd + 1);
            return line;
        }
        pollfd polled{m_output, POLLIN, 0};
        if (poll(&polled, 1, RemainingMs(deadline)) <= 0)
            return std::nullopt;
        char buffer[4096];
        const ssize_t received = read(m_output, buffer, sizeof buffer);
        if (received <= 0) {
            if (m_pending.empty())
                return std::nullopt;
            return std::exchange(m_pending, std::string());
        }
        m_pending.append(buffer, static_cast<std::size_t>(received));
    }
}

std::optional<int> TChildProcess::WaitExit(std::chrono::milliseconds timeout)
{
    const auto deadline = TClock::now() + timeout;
    while (!m_status && m_pid > 0) {
        int status = 0;
        const pid_t reaped = waitpid(m_pid, &status, WNOHANG);
        if (reaped == m_pid) {
            m_status = status;
            break;
        }
        if (reaped < 0 || TClock::now() >= deadline)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return m_status;
}

void TChildProcess::Signal(int signalNumber)
{
    if (m_pid > 0 && !m_status)
        kill(m_pid, signalNumber);
}

void TChildProcess::Stop(std::chrono::milliseconds grace)
{
    if (m_pid <= 0 || m_status)
        return;
    Signal(SIGTERM);
    if (!WaitExit(grace)) {
        Signal(SIGKILL);
        WaitExit(std::chrono::seconds(5));
    }
}

std::optional<int> RunProgram(const std::vector<std::string>& arguments, std::chrono::milliseconds timeout,
    std::string* output, const std::vector<std::string>& environment)
{
    TChildProcess child(arguments, environment);
    const auto deadline = TClock::now() + timeout;
    while (auto line = child.ReadLine(std::chrono::milliseconds(RemainingMs(deadline)))) {
        if (output)
            *output += *line + "\n";
    }
    auto status = child.WaitExit(std::chrono::milliseconds(RemainingMs(deadline)));
    if (!status) {
        child.Signal(SIGKILL);
        child.WaitExit(std::chrono::seconds(5));
        return std::nullopt;
    }
    return WIFEXITED(*status) ? std::optional<int>(WEXITSTATUS(*status)) : std::optional<int>(128 + WTERMSIG(*status));
}

std::optional<std::string> OutputOf(
    const std::vector<std::string>& arguments, const std::vector<std::string>& environment)
{
    std::string output;
    if (RunProgram(arguments, std::chrono::seconds(20), &output, environment) != 0)
        return std::nullopt;
    return output;
}

bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout, std::chrono::milliseconds interval)
{
    for (const auto deadline = std::chrono::steady_clock::now() + timeout;
         std::chrono::steady_clock::now() < deadline;) {
        if (done())
            return true;
        std::this_thread::sleep_for(interval);
    }
    return done();
}

} // namespace e2e
