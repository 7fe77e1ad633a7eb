// Splits the input into lines: the host, the request path, then "Set-Cookie" values. Stores
// them all, every other one as from an https answer, and checks that the "Cookie" headers built from them stay one
// clean line.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "net/CookieJar.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string_view input(reinterpret_cast<const char*>(data), size);
    std::vector<std::string_view> lines;
    // At most 64 lines are taken. A trailing newline adds no empty last line, while a last line
    // without one is still kept.
    while (!input.empty() && lines.size() < 64) {
        const std::size_t end = input.find('\n');
        lines.push_back(input.substr(0, end));
        input = end == std::string_view::npos ? std::string_view() : input.substr(end + 1);
    }
    if (lines.size() < 2)
        return 0;
    const std::string_view host = lines[0];
    const std::string_view path = lines[1];
    // A fixed time, so that the same input gives the same outcome on every run.
    const auto now = std::chrono::system_clock::time_point(std::chrono::seconds(1893456000));
    net::TCookieJar jar;
    for (std::size_t index = 2; index < lines.size(); ++index) {
        const auto scheme = index % 2 == 0 ? net::TScheme::Https : net::TScheme::Http;
        if (index % 3 == 0)
            jar.StoreCookie2(lines[index], host, path, now, scheme);
        else
            jar.Store(lines[index], host, path, now, scheme);
        // The result is dropped: this only exercises the date parser on every line.
        net::ParseCookieDate(lines[index]);
    }
    for (const auto& cookie : jar.Cookies()) {
        if (cookie.Name.empty())
            std::abort();
    }
    // Three hosts and three paths give nine headers, each of which must hold no CR or LF.
    for (const std::string_view requestHost :
        {host, std::string_view("example.com"), std::string_view("a.example.com")}) {
        for (const std::string_view requestPath : {path, std::string_view("/"), std::string_view("/a/b")}) {
            const std::string header = jar.CookieHeader(requestHost, requestPath, now, net::TScheme::Https);
            if (header.find_first_of("\r\n") != std::string::npos)
                std::abort();
            // Asks again a year later with no scheme given, so that expiry is exercised too; the
            // header is not checked.
            jar.CookieHeader(requestHost, requestPath, now + std::chrono::hours(24 * 365));
        }
    }
    return 0;
}
