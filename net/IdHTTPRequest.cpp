/*
 * Builds the bytes of one GET request from the client's header settings, the target's path and
 * Host value, and the cookies picked for it.
 */
#include "net/IdHTTPRequest.h"

#include "net/Address.h"

namespace net::detail {

std::string RequestBytes(const TIdHTTPRequest& request, const TAddress& target, const std::string& cookies)
{
    std::string bytes = "GET " + target.Target + " HTTP/1.1\r\n";
    if (!request.ContentType.empty())
        bytes += "Content-Type: " + request.ContentType + "\r\n";
    // A ContentLength of 0 still writes the header; only a negative value leaves it out.
    if (request.ContentLength >= 0)
        bytes += "Content-Length: " + std::to_string(request.ContentLength) + "\r\n";
    bytes += "Host: " + target.HostHeader + "\r\n";
    if (!request.Accept.empty())
        bytes += "Accept: " + request.Accept + "\r\n";
    if (!request.UserAgent.empty())
        bytes += "User-Agent: " + request.UserAgent + "\r\n";
    if (!cookies.empty())
        bytes += "Cookie: " + cookies + "\r\n";
    // The blank line ends the head; a GET sends no content after it.
    bytes += "\r\n";
    return bytes;
}

} // namespace net::detail
