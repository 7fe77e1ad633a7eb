#include "tests/support/Fixtures.h"

#include <fstream>
#include <iterator>
#include <stdexcept>

#include "net/Address.h"
#include "net/IdHTTP.h"

namespace testsupport {

std::string ReadFile(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

std::string HostOf(std::string_view base)
{
    return net::ParseAddress(base).Host;
}

std::string FailureOf(net::TIdHTTP& http, const std::string& address)
{
    try {
        http.FetchUrl(address);
    } catch (const std::exception& failure) {
        return failure.what();
    }
    return "no failure";
}

std::string ExpectedRequest(const std::string& target, const std::string& hostHeader, const std::string& cookie)
{
    return "GET " + target + " HTTP/1.1\r\nContent-Type: text/html\r\nHost: " + hostHeader
        + "\r\nAccept: text/html, */*\r\nUser-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n"
        + (cookie.empty() ? "" : "Cookie: " + cookie + "\r\n") + "\r\n";
}

} // namespace testsupport
