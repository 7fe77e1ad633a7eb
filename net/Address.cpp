#include "net/Address.h"

#include <algorithm>

#include "net/Errors.h"
#include "net/Text.h"

namespace net {

namespace {

using namespace detail;

struct TSchemePrefix {
    TScheme Scheme;
    std::size_t Length;
};

TSchemePrefix ReadScheme(std::string_view address)
{
    const auto startsWith = [&](std::string_view prefix) {
        return address.size() >= prefix.size() && EqualsIgnoringCase(address.substr(0, prefix.size()), prefix);
    };
    if (startsWith("http://"))
        return {TScheme::Http, 7};
    if (startsWith("https://"))
        return {TScheme::Https, 8};
    return {TScheme::Http, 0};
}

std::uint16_t ParsePort(std::string_view text, std::uint16_t defaultPort)
{
    if (text.empty())
        return defaultPort;
    unsigned long port = 0;
    for (char digit : text) {
        if (!IsDigit(digit) || port > 65535)
            throw EInvalidAddress("Invalid port number.");
        port = port * 10 + static_cast<unsigned long>(digit - '0');
    }
    if (port == 0 || port > 65535)
        throw EInvalidAddress("Invalid port number.");
    return static_cast<std::uint16_t>(port);
}

} // namespace

TAddress ParseAddress(std::string_view address)
{
    std::string text(address.substr(0, address.find('#')));
    // A CR or LF would end the request line early and let a page's bytes write headers.
    if (text.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos)
        throw EInvalidAddress("Invalid character in the address.");
    std::replace(text.begin(), text.end(), '\\', '/');
    const TSchemePrefix scheme = ReadScheme(text);
    const std::string_view rest = std::string_view(text).substr(scheme.Length);
    TAddress parsed;
    parsed.Scheme = scheme.Scheme;

    const std::size_t targetStart = rest.find_first_of("/?");
    const std::string_view authority = rest.substr(0, targetStart);
    if (targetStart == std::string_view::npos)
        parsed.Target = "/";
    else if (rest[targetStart] == '?')
        parsed.Target = "/" + std::string(rest.substr(targetStart));
    else
        parsed.Target = rest.substr(targetStart);
    parsed.Path = parsed.Target.substr(0, parsed.Target.find('?'));

    std::string_view hostText = authority;
    std::string_view portText;
    if (authority.starts_with('[')) {
        const std::size_t close = authority.find(']');
        if (close == std::string_view::npos)
            throw EInvalidAddress("Invalid host name.");
        hostText = authority.substr(0, close + 1);
        parsed.Host = authority.substr(1, close - 1);
        const std::string_view after = authority.substr(close + 1);
        if (!after.empty() && after.front() != ':')
            throw EInvalidAddress("Invalid host name.");
        portText = after.empty() ? after : after.substr(1);
    } else {
        const std::size_t colon = authority.find(':');
        hostText = authority.substr(0, colon);
        parsed.Host = hostText;
        if (colon != std::string_view::npos)
            portText = authority.substr(colon + 1);
    }
    const std::uint16_t defaultPort = DefaultPort(parsed.Scheme);
    parsed.Port = ParsePort(portText, defaultPort);
    parsed.HostHeader = hostText;
    if (parsed.Port != defaultPort)
        parsed.HostHeader += ":" + std::to_string(parsed.Port);
    return parsed;
}

std::string_view WithoutScheme(std::string_view address)
{
    return address.substr(ReadScheme(address).Length);
}

} // namespace net
