#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace demo {

struct TDemoRequest {
    std::string Method;
    std::string Target; // as sent: path and query
    std::string Version; // "HTTP/1.1"
    std::map<std::string, std::string> Headers; // names in lower case
    std::uint16_t LocalPort = 0; // which listener took it
    std::string Head; // the request line and headers as received, with the blank line

    std::string Path() const; // the target without its query
    std::string Header(std::string_view lowerName) const;
};

struct TDemoResponse {
    int Status = 200;
    std::string Reason = "OK";
    std::vector<std::pair<std::string, std::string>> Headers;
    std::string Body;
};

using TDemoHandler = std::function<TDemoResponse(const TDemoRequest&)>;

// A small HTTP/1.1 server for the demo site: loopback listeners, keep-alive, one thread,
// one poll loop. It answers every request through the handler and frames the body by length.
class TDemoServer {
public:
    TDemoServer();
    ~TDemoServer();
    TDemoServer(const TDemoServer&) = delete;
    TDemoServer& operator=(const TDemoServer&) = delete;

    // Binds 127.0.0.1 on the port (0: the system picks one), and ::1 on the same port where
    // the system has it. Returns the port bound. Throws std::runtime_error on failure.
    std::uint16_t Listen(std::uint16_t port);

    void SetHandler(TDemoHandler handler);
    // Access log lines ("127.0.0.1:18461 GET /auto/ 200 31245") go here when set.
    void SetLog(std::function<void(const std::string&)> log);

    // Serves until keepRunning() returns false; it is asked at least every 250 ms.
    void Run(const std::function<bool()>& keepRunning);

private:
    struct TConnection;
    void Accept(int listener, std::uint16_t port);
    void Serve(TConnection& connection);

    std::vector<std::pair<int, std::uint16_t>> m_listeners;
    std::vector<std::unique_ptr<TConnection>> m_connections;
    TDemoHandler m_handler;
    std::function<void(const std::string&)> m_log;
};

std::string HttpDate(std::chrono::system_clock::time_point time);

} // namespace demo
