#include "net/ResponseReader.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <utility>

#include "net/Errors.h"
#include "net/Text.h"

namespace net {

namespace {

using namespace detail;

// True when one of the comma-separated tokens of value is token, in any letter case.
bool HasToken(std::string_view value, std::string_view token)
{
    while (!value.empty()) {
        const std::size_t comma = value.find(',');
        if (EqualsIgnoringCase(Trim(value.substr(0, comma)), token))
            return true;
        if (comma == std::string_view::npos)
            break;
        value.remove_prefix(comma + 1);
    }
    return false;
}

// The three-digit status of "HTTP/<version> <status>[ <reason>]", or -1.
int StatusCodeOf(std::string_view line)
{
    if (line.substr(0, 5) != "HTTP/")
        return -1;
    const std::size_t space = line.find(' ');
    if (space == std::string_view::npos)
        return -1;
    const std::string_view rest = line.substr(space + 1);
    if (rest.size() < 3 || !IsDigit(rest[0]) || !IsDigit(rest[1]) || !IsDigit(rest[2])
        || (rest.size() > 3 && rest[3] != ' '))
        return -1;
    return (rest[0] - '0') * 100 + (rest[1] - '0') * 10 + (rest[2] - '0');
}

// Digits only; a number too large for 64 bits stays at the largest, which no limit allows.
bool ParseDecimal(std::string_view text, std::uint64_t& value)
{
    if (text.empty())
        return false;
    value = 0;
    for (char digit : text) {
        if (!IsDigit(digit))
            return false;
        const auto next = static_cast<std::uint64_t>(digit - '0');
        value = value > (UINT64_MAX - next) / 10 ? UINT64_MAX : value * 10 + next;
    }
    return true;
}

// The content length of the head: every "Content-Length" header, and every value of a
// comma-separated list in one, must name the same number. Lengths that disagree, or that are
// no number, give no length at all, and the content then runs to the close.
bool ContentLengthOf(const TResponseHead& head, std::uint64_t& length)
{
    bool found = false;
    for (const auto& [name, value] : head.Headers) {
        if (!EqualsIgnoringCase(name, "Content-Length"))
            continue;
        std::string_view rest = value;
        for (;;) {
            const std::size_t comma = rest.find(',');
            std::uint64_t one = 0;
            if (!ParseDecimal(Trim(rest.substr(0, comma)), one) || (found && one != length))
                return false;
            length = one;
            found = true;
            if (comma == std::string_view::npos)
                break;
            rest.remove_prefix(comma + 1);
        }
    }
    return found;
}

int HexValue(char digit)
{
    if (IsDigit(digit))
        return digit - '0';
    const char lower = Lower(digit);
    return (lower >= 'a' && lower <= 'f') ? lower - 'a' + 10 : -1;
}

} // namespace

TStringSource::TStringSource(std::string bytes, std::size_t chunkSize)
    : m_bytes(std::move(bytes))
    , m_chunkSize(std::max<std::size_t>(chunkSize, 1))
{
}

std::size_t TStringSource::Read(char* buffer, std::size_t capacity)
{
    const std::size_t count = std::min({capacity, m_chunkSize, m_bytes.size() - m_position});
    std::memcpy(buffer, m_bytes.data() + m_position, count);
    m_position += count;
    return count;
}

const std::string* TResponseHead::Find(std::string_view name) const
{
    for (const auto& [headerName, value] : Headers) {
        if (EqualsIgnoringCase(headerName, name))
            return &value;
    }
    return nullptr;
}

bool TResponseHead::WantsClose() const
{
    const std::string* connection = Find("Connection");
    return connection && HasToken(*connection, "close");
}

TResponseReader::TResponseReader(
    TByteSource& source, std::size_t maxLineLength, std::size_t maxBodyLength, char* buffer)
    : m_source(source)
    , m_maxLineLength(std::min(maxLineLength, BufferCapacity - 2))
    , m_maxBodyLength(maxBodyLength)
    , m_ownBuffer(buffer ? nullptr : new char[BufferCapacity]) // no need to clear what Fill overwrites
    , m_buffer(buffer ? buffer : m_ownBuffer.get())
{
}

bool TResponseReader::Fill()
{
    if (m_begin == m_end) {
        m_begin = 0;
        m_end = 0;
    } else if (m_end == BufferCapacity) {
        std::memmove(m_buffer, m_buffer + m_begin, Buffered());
        m_end -= m_begin;
        m_begin = 0;
    }
    const std::size_t received = m_source.Read(m_buffer + m_end, std::min(BufferCapacity - m_end, m_readLength));
    m_end += received;
    return received > 0;
}

std::string TResponseReader::ReadLine()
{
    std::size_t scanned = 0;
    for (;;) {
        const char* start = m_buffer + m_begin;
        const void* feed = std::memchr(start + scanned, '\n', Buffered() - scanned);
        if (feed) {
            const std::size_t length = static_cast<std::size_t>(static_cast<const char*>(feed) - start);
            std::size_t content = length;
            if (content > 0 && start[content - 1] == '\r')
                --content;
            if (content > m_maxLineLength)
                throw EMaxLineLength();
            m_lineBytes += length + 1;
            if (m_lineBytes > m_maxBodyLength)
                throw EResponseTooLarge();
            std::string line(start, content);
            m_begin += length + 1;
            return line;
        }
        scanned = Buffered();
        // One more byte may still be the CR of a line exactly at the limit.
        if (scanned > m_maxLineLength + 1)
            throw EMaxLineLength();
        if (!Fill())
            throw EConnClosedGracefully();
    }
}

std::string TResponseReader::ReadHeadLine()
{
    std::string line = ReadLine();
    if (m_lineBytes > MaxHeadLength)
        throw EResponseTooLarge();
    return line;
}

void TResponseReader::ReadHeaderLines(TResponseHead& head)
{
    for (;;) {
        std::string line = ReadHeadLine();
        if (line.empty())
            return;
        // A line that starts with a space continues the header before it.
        if (IsSpace(line.front())) {
            if (!head.Headers.empty())
                head.Headers.back().second.append(" ").append(Trim(line));
            continue;
        }
        const std::size_t colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        const std::string_view view = line;
        head.Headers.emplace_back(Trim(view.substr(0, colon)), Trim(view.substr(colon + 1)));
    }
}

TResponseHead TResponseReader::ReadHead()
{
    m_lineBytes = 0;
    m_endedAtClose = false;
    m_readLength = HeadReadLength;
    struct TFullReads {
        std::size_t& readLength;
        ~TFullReads() { readLength = BufferCapacity; }
    } fullReads{m_readLength};
    for (;;) {
        TResponseHead head;
        // Blank lines left over after an earlier answer come before the status line.
        do
            head.StatusLine = ReadHeadLine();
        while (head.StatusLine.empty());
        head.StatusCode = StatusCodeOf(head.StatusLine);
        // Not an answer at all: the caller fails with the line and drops the connection.
        if (head.StatusCode < 0)
            return head;
        ReadHeaderLines(head);
        if (head.StatusCode != 100)
            return head;
    }
}

TResponseReader::TFraming TResponseReader::FramingOf(const TResponseHead& head, std::uint64_t& length) const
{
    if (head.StatusCode < 0 || (head.StatusCode >= 100 && head.StatusCode < 200) || head.StatusCode == 204
        || head.StatusCode == 304)
        return TFraming::None;
    // Chunking wins over a length that comes with it: the length would be of the framed bytes.
    const std::string* transferEncoding = head.Find("Transfer-Encoding");
    if (transferEncoding) {
        if (LowerCase(*transferEncoding).find("chunked") != std::string::npos)
            return TFraming::Chunked;
    }
    if (ContentLengthOf(head, length))
        return TFraming::Length;
    // A server may close instead of sending a length; the content then runs to the close.
    return TFraming::UntilClose;
}

std::string TResponseReader::ReadBody(const TResponseHead& head)
{
    std::string body;
    ReadContent(head, &body);
    return body;
}

void TResponseReader::ReadBody(const TResponseHead& head, std::string& body)
{
    body.clear();
    ReadContent(head, &body);
}

void TResponseReader::SkipBody(const TResponseHead& head)
{
    ReadContent(head, nullptr);
}

void TResponseReader::ReadContent(const TResponseHead& head, std::string* body)
{
    m_contentBytes = 0;
    std::uint64_t length = 0;
    switch (FramingOf(head, length)) {
    case TFraming::None:
        return;
    case TFraming::Length:
        ReadLength(length, body);
        return;
    case TFraming::Chunked:
        ReadChunked(body);
        return;
    case TFraming::UntilClose:
        ReadUntilClose(body);
        return;
    }
}

void TResponseReader::CountContent(std::uint64_t count)
{
    if (count > m_maxBodyLength || m_contentBytes + count > m_maxBodyLength)
        throw EResponseTooLarge();
    m_contentBytes += count;
}

void TResponseReader::AppendToBody(std::string& body, std::size_t count) const
{
    // Grow in powers of two up to the limit, so that a body at the limit holds the limit and
    // at most the half-size buffer it grows from. reserve() on a string that holds data may
    // double past what is asked, so the larger buffer is reserved on a fresh string.
    const std::size_t needed = body.size() + count;
    if (needed > body.capacity()) {
        std::string grown;
        grown.reserve(std::min(std::bit_ceil(needed), m_maxBodyLength));
        grown.append(body);
        body.swap(grown);
    }
    body.append(m_buffer + m_begin, count);
}

void TResponseReader::TakeExactly(std::uint64_t count, std::string* body)
{
    while (count > 0) {
        if (Buffered() == 0 && !Fill())
            throw EConnClosedGracefully();
        const std::size_t taken = static_cast<std::size_t>(std::min<std::uint64_t>(count, Buffered()));
        if (body)
            AppendToBody(*body, taken);
        m_begin += taken;
        count -= taken;
    }
}

void TResponseReader::ReadLength(std::uint64_t length, std::string* body)
{
    CountContent(length);
    if (!body) {
        TakeExactly(length, nullptr);
        return;
    }
    // The length is known and bounded: read straight into the body past what is buffered.
    const std::size_t total = static_cast<std::size_t>(length);
    const std::size_t fromBuffer = std::min(total, Buffered());
    // The content's storage is written once: what is buffered is copied, the rest received
    // into it, with nothing cleared first. A content cut short leaves none.
    body->resize_and_overwrite(total, [&](char* content, std::size_t) {
        std::memcpy(content, m_buffer + m_begin, fromBuffer);
        return total;
    });
    struct TDropIfCutShort {
        std::string& body;
        bool complete = false;
        ~TDropIfCutShort()
        {
            if (!complete)
                body.clear();
        }
    } drop{*body};
    m_begin += fromBuffer;
    std::size_t filled = fromBuffer;
    while (filled < total) {
        const std::size_t received = m_source.Read(body->data() + filled, total - filled);
        if (received == 0)
            throw EConnClosedGracefully();
        filled += received;
    }
    drop.complete = true;
}

void TResponseReader::ReadChunked(std::string* body)
{
    for (;;) {
        const std::string line = ReadLine();
        // The size may carry extensions after a ";"; they mean nothing to us.
        const std::string_view sizeText = Trim(std::string_view(line).substr(0, line.find(';')));
        if (sizeText.empty())
            throw EInvalidResponse("Invalid chunk size.");
        std::uint64_t size = 0;
        for (char digit : sizeText) {
            const int value = HexValue(digit);
            if (value < 0)
                throw EInvalidResponse("Invalid chunk size.");
            if (size > (UINT64_MAX >> 4))
                throw EResponseTooLarge();
            size = (size << 4) | static_cast<std::uint64_t>(value);
        }
        if (size == 0)
            break;
        CountContent(size);
        TakeExactly(size, body);
        // The line end that closes the chunk's data.
        ReadLine();
    }
    // Trailer fields, up to the blank line; nothing uses them.
    while (!ReadLine().empty()) { }
}

void TResponseReader::ReadUntilClose(std::string* body)
{
    do {
        CountContent(Buffered());
        if (body)
            AppendToBody(*body, Buffered());
        m_begin = m_end;
    } while (Fill());
    m_endedAtClose = true;
}

} // namespace net
