#include "net/CookieJar.h"

#include <algorithm>
#include <array>

#include "net/Text.h"

namespace net {

namespace {

using namespace detail;
using TimePoint = std::chrono::system_clock::time_point;

// Splits at the first separator: the part before it, and the rest after it moved into text.
std::string_view NextPiece(std::string_view& text, char separator)
{
    const std::size_t at = text.find(separator);
    const std::string_view piece = text.substr(0, at);
    text = at == std::string_view::npos ? std::string_view() : text.substr(at + 1);
    return piece;
}

// An address rather than a name: no domain above it to share cookies with.
bool IsIpAddress(std::string_view host)
{
    if (host.find(':') != std::string_view::npos)
        return true;
    return !host.empty() && std::all_of(host.begin(), host.end(), [](char c) { return IsDigit(c) || c == '.'; });
}

// domain is inner itself or one of the domains above it.
bool DomainWithin(std::string_view inner, std::string_view domain)
{
    return inner == domain
        || (inner.size() > domain.size() && inner.ends_with(domain) && inner[inner.size() - domain.size() - 1] == '.');
}

bool ExpiredAt(const TCookie& cookie, TimePoint now)
{
    return cookie.Expires && *cookie.Expires <= now;
}

bool DomainMatches(const TCookie& cookie, std::string_view host)
{
    return cookie.HostOnly ? host == cookie.Domain : DomainWithin(host, cookie.Domain);
}

bool PathMatches(std::string_view cookiePath, std::string_view requestPath)
{
    if (!requestPath.starts_with(cookiePath))
        return false;
    return requestPath.size() == cookiePath.size() || cookiePath.ends_with('/')
        || requestPath[cookiePath.size()] == '/';
}

// A cookie without a path belongs to the "directory" of the request that set it.
std::string DefaultPath(std::string_view requestPath)
{
    if (!requestPath.starts_with('/'))
        return "/";
    const std::size_t lastSlash = requestPath.rfind('/');
    return lastSlash == 0 ? "/" : std::string(requestPath.substr(0, lastSlash));
}

// Days from 1970-01-01 to the given civil date, in the proleptic Gregorian calendar.
long long DaysFromCivil(long long year, unsigned month, unsigned day)
{
    year -= month <= 2;
    const long long era = (year >= 0 ? year : year - 399) / 400;
    const unsigned yearOfEra = static_cast<unsigned>(year - era * 400);
    const unsigned dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + static_cast<long long>(dayOfEra) - 719468;
}

bool IsDateDelimiter(unsigned char letter)
{
    return letter == 0x09 || (letter >= 0x20 && letter <= 0x2F) || (letter >= 0x3B && letter <= 0x40)
        || (letter >= 0x5B && letter <= 0x60) || (letter >= 0x7B && letter <= 0x7E);
}

// Up to maxDigits leading digits of token into value; the count read.
std::size_t LeadingNumber(std::string_view token, std::size_t maxDigits, int& value)
{
    std::size_t count = 0;
    value = 0;
    while (count < token.size() && count < maxDigits && IsDigit(token[count]))
        value = value * 10 + (token[count++] - '0');
    return count;
}

bool ParseTime(std::string_view token, int& hour, int& minute, int& second)
{
    std::array<int*, 3> parts{&hour, &minute, &second};
    for (std::size_t index = 0; index < parts.size(); ++index) {
        const std::size_t digits = LeadingNumber(token, 2, *parts[index]);
        if (digits == 0)
            return false;
        token.remove_prefix(digits);
        if (index < 2) {
            if (token.empty() || token.front() != ':')
                return false;
            token.remove_prefix(1);
        }
    }
    return token.empty() || !IsDigit(token.front());
}

} // namespace

std::optional<TimePoint> ParseCookieDate(std::string_view text)
{
    static constexpr std::array<std::string_view, 12> Months{
        "jan", "feb", "mar", "apr", "may", "jun", "jul", "aug", "sep", "oct", "nov", "dec"};
    bool haveTime = false, haveDay = false, haveMonth = false, haveYear = false;
    int hour = 0, minute = 0, second = 0, day = 0, month = 0, year = 0;
    while (!text.empty()) {
        while (!text.empty() && IsDateDelimiter(static_cast<unsigned char>(text.front())))
            text.remove_prefix(1);
        std::size_t length = 0;
        while (length < text.size() && !IsDateDelimiter(static_cast<unsigned char>(text[length])))
            ++length;
        const std::string_view token = text.substr(0, length);
        text.remove_prefix(length);
        if (token.empty())
            continue;
        int value = 0;
        const std::size_t digits = LeadingNumber(token, 4, value);
        const bool numberEnds = digits == token.size() || !IsDigit(token[digits]);
        if (!haveTime && ParseTime(token, hour, minute, second)) {
            haveTime = true;
        } else if (!haveDay && digits >= 1 && digits <= 2 && numberEnds) {
            haveDay = true;
            day = value;
        } else if (!haveMonth && token.size() >= 3
            && std::find(Months.begin(), Months.end(), LowerCase(token.substr(0, 3))) != Months.end()) {
            haveMonth = true;
            month = static_cast<int>(
                        std::find(Months.begin(), Months.end(), LowerCase(token.substr(0, 3))) - Months.begin())
                + 1;
        } else if (!haveYear && digits >= 2 && digits <= 4 && numberEnds) {
            haveYear = true;
            year = value;
        }
    }
    if (haveYear && year >= 70 && year <= 99)
        year += 1900;
    else if (haveYear && year >= 0 && year <= 69)
        year += 2000;
    if (!haveTime || !haveDay || !haveMonth || !haveYear || day < 1 || day > 31 || year < 1601 || hour > 23
        || minute > 59 || second > 59)
        return std::nullopt;
    static constexpr std::array<int, 12> DaysInMonth{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leapYear = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    if (day > DaysInMonth[static_cast<std::size_t>(month - 1)] + (month == 2 && leapYear ? 1 : 0))
        return std::nullopt;
    // The clock cannot count far from 1970; such dates mean "long ago" or "for good" anyway.
    if (year < 1970)
        return TimePoint();
    if (year > 2200)
        year = 2200;
    const long long days = DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
    return TimePoint(std::chrono::seconds(days * 86400 + hour * 3600 + minute * 60 + second));
}

bool TCookieJar::Store(
    std::string_view setCookie, std::string_view host, std::string_view path, TimePoint now, TScheme scheme)
{
    std::string_view rest = setCookie;
    std::string_view pair = NextPiece(rest, ';');
    const std::size_t equals = pair.find('=');
    if (equals == std::string_view::npos)
        return false;
    TCookie cookie;
    cookie.Name = Trim(pair.substr(0, equals));
    cookie.Value = Trim(pair.substr(equals + 1));
    // A control byte could end the header line it goes back in.
    const auto hasControl = [](std::string_view text) {
        return std::any_of(
            text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
    };
    if (cookie.Name.empty() || hasControl(cookie.Name) || hasControl(cookie.Value)
        || cookie.Name.size() + cookie.Value.size() > MaxCookieSize)
        return false;

    std::optional<std::string> domainAttribute;
    std::optional<TimePoint> maxAgeExpiry;
    while (!rest.empty()) {
        std::string_view attribute = NextPiece(rest, ';');
        const std::string name = LowerCase(Trim(NextPiece(attribute, '=')));
        const std::string_view value = Trim(attribute);
        if (name == "expires") {
            cookie.Expires = ParseCookieDate(value);
        } else if (name == "max-age") {
            int sign = 1;
            std::string_view digits = value;
            if (digits.starts_with('-')) {
                sign = -1;
                digits.remove_prefix(1);
            }
            if (digits.empty() || !std::all_of(digits.begin(), digits.end(), IsDigit))
                continue;
            // Anything beyond a century is as good as forever and keeps the arithmetic in range.
            long long seconds = 0;
            for (char digit : digits)
                seconds = std::min(seconds * 10 + (digit - '0'), 100LL * 366 * 86400);
            maxAgeExpiry = sign < 0 || seconds == 0 ? TimePoint::min() : now + std::chrono::seconds(seconds);
        } else if (name == "domain" && !value.empty()) {
            domainAttribute = LowerCase(value);
        } else if (name == "path") {
            if (value.starts_with('/'))
                cookie.Path = value;
        } else if (name == "secure") {
            cookie.Secure = true;
        }
    }
    // An http host could otherwise plant a cookie that then goes to the https site.
    if (cookie.Secure && scheme != TScheme::Https)
        return false;
    if (maxAgeExpiry)
        cookie.Expires = maxAgeExpiry;
    if (cookie.Path.empty())
        cookie.Path = DefaultPath(path);

    const std::string requestHost = LowerCase(host);
    if (!domainAttribute) {
        cookie.Domain = requestHost;
    } else {
        // The host itself, with or without a leading ".", or "." and the host's domain less
        // its first label: a cookie shared with sibling hosts, but with no wider domain.
        const bool dotted = domainAttribute->starts_with('.');
        const std::string_view named = std::string_view(*domainAttribute).substr(dotted ? 1 : 0);
        const std::size_t firstDot = requestHost.find('.');
        const std::string_view parent
            = firstDot == std::string::npos ? std::string_view() : std::string_view(requestHost).substr(firstDot + 1);
        if (named == requestHost && !named.empty())
            cookie.Domain = requestHost;
        else if (dotted && !parent.empty() && named == parent && !IsIpAddress(requestHost))
            cookie.Domain = parent;
        else
            return false;
        cookie.HostOnly = false;
    }

    std::erase_if(m_cookies, [&](const TCookie& stored) { return ExpiredAt(stored, now); });
    // Nor may it replace or delete a secure cookie, or go out in its place to the paths it covers.
    if (scheme != TScheme::Https && std::any_of(m_cookies.begin(), m_cookies.end(), [&](const TCookie& stored) {
            return stored.Secure && stored.Name == cookie.Name
                && (DomainWithin(stored.Domain, cookie.Domain) || DomainWithin(cookie.Domain, stored.Domain))
                && PathMatches(stored.Path, cookie.Path);
        }))
        return false;
    const auto same = std::find_if(m_cookies.begin(), m_cookies.end(), [&](const TCookie& stored) {
        return stored.Name == cookie.Name && stored.Domain == cookie.Domain && stored.Path == cookie.Path;
    });
    const bool expired = ExpiredAt(cookie, now);
    if (same != m_cookies.end()) {
        if (expired) {
            m_cookies.erase(same);
            return false;
        }
        cookie.Order = same->Order;
        *same = std::move(cookie);
        return true;
    }
    if (expired)
        return false;
    cookie.Order = m_nextOrder++;
    const std::string domain = cookie.Domain;
    m_cookies.push_back(std::move(cookie));
    // The cookies are kept in the order they were first stored, so the oldest comes first.
    const auto inDomain = [&](const TCookie& stored) { return stored.Domain == domain; };
    if (static_cast<std::size_t>(std::count_if(m_cookies.begin(), m_cookies.end(), inDomain)) > MaxCookiesPerDomain)
        m_cookies.erase(std::find_if(m_cookies.begin(), m_cookies.end(), inDomain));
    if (m_cookies.size() > MaxCookies)
        m_cookies.erase(m_cookies.begin());
    return true;
}

void TCookieJar::StoreCookie2(
    std::string_view setCookie2, std::string_view host, std::string_view path, TimePoint now, TScheme scheme)
{
    bool quoted = false;
    std::size_t start = 0;
    for (std::size_t index = 0; index <= setCookie2.size(); ++index) {
        if (index < setCookie2.size() && setCookie2[index] == '"')
            quoted = !quoted;
        if (index == setCookie2.size() || (setCookie2[index] == ',' && !quoted)) {
            Store(setCookie2.substr(start, index - start), host, path, now, scheme);
            start = index + 1;
        }
    }
}

std::string TCookieJar::CookieHeader(std::string_view host, std::string_view path, TimePoint now, TScheme scheme) const
{
    const std::string requestHost = LowerCase(host);
    std::vector<const TCookie*> applying;
    for (const TCookie& cookie : m_cookies) {
        if ((!cookie.Secure || scheme == TScheme::Https) && !ExpiredAt(cookie, now)
            && DomainMatches(cookie, requestHost) && PathMatches(cookie.Path, path))
            applying.push_back(&cookie);
    }
    std::stable_sort(applying.begin(), applying.end(), [](const TCookie* left, const TCookie* right) {
        if (left->Path.size() != right->Path.size())
            return left->Path.size() > right->Path.size();
        return left->Order < right->Order;
    });
    std::string header;
    for (const TCookie* cookie : applying) {
        if (!header.empty())
            header += "; ";
        header.append(cookie->Name).append("=").append(cookie->Value);
    }
    return header;
}

} // namespace net
