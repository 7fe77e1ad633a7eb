#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace net {

// Where an answer's bytes come from: a socket in the client, a plain string in tests.
class TByteSource {
public:
    virtual ~TByteSource() = default;
    // Reads up to capacity bytes (at least one), or gives 0 at the end of the stream.
    // A source that waits decides how long, and throws when it gives up.
    virtual std::size_t Read(char* buffer, std::size_t capacity) = 0;
};

// A source over a copy of some bytes, handed out at most chunkSize at a time.
class TStringSource : public TByteSource {
public:
    explicit TStringSource(std::string bytes, std::size_t chunkSize = SIZE_MAX);
    std::size_t Read(char* buffer, std::size_t capacity) override;

private:
    std::string m_bytes;
    std::size_t m_position = 0;
    std::size_t m_chunkSize;
};

struct TResponseHead {
    std::string StatusLine; // without its line end
    int StatusCode = -1; // -1 when the line names none
    std::vector<std::pair<std::string, std::string>> Headers; // in order of arrival

    // The first header of that name, in any letter case; null when there is none.
    const std::string* Find(std::string_view name) const;
    // The answer asks to close the connection after it.
    bool WantsClose() const;
};

// Reads one answer at a time from a source: the status line and headers, then the content
// in whichever of the three framings the head gives. Lines end at LF with one CR before it
// dropped. Lines, heads and content are bounded, so a server cannot make it hold more than
// the limits allow.
class TResponseReader {
public:
    // buffer: BufferCapacity bytes of the caller's that outlive the reader, so that a client
    // reading answer after answer allocates none; null for a buffer of the reader's own.
    TResponseReader(TByteSource& source, std::size_t maxLineLength, std::size_t maxBodyLength, char* buffer = nullptr);

    // The head of the next answer, past any interim 100 answers.
    TResponseHead ReadHead();
    // The content of the answer whose head was just read, with chunk framing removed.
    std::string ReadBody(const TResponseHead& head);
    // The same into body, which is cleared first and keeps its storage.
    void ReadBody(const TResponseHead& head, std::string& body);
    // Reads the same content and drops it.
    void SkipBody(const TResponseHead& head);

    // The last content ran until the server closed the connection.
    bool EndedAtClose() const { return m_endedAtClose; }
    // Bytes have arrived beyond the last answer, which no request asked for.
    bool HasUnreadBytes() const { return m_begin < m_end; }

private:
    enum class TFraming { None, Length, Chunked, UntilClose };

    TFraming FramingOf(const TResponseHead& head, std::uint64_t& length) const;
    void ReadContent(const TResponseHead& head, std::string* body);
    void ReadLength(std::uint64_t length, std::string* body);
    void ReadChunked(std::string* body);
    void ReadUntilClose(std::string* body);
    // Appends count buffered bytes of content to body.
    void AppendToBody(std::string& body, std::size_t count) const;
    // Moves count bytes of content to body (or drops them), failing if the stream ends first.
    void TakeExactly(std::uint64_t count, std::string* body);
    std::string ReadLine();
    // A line of the head, which is bounded more tightly than the content: each header is kept.
    std::string ReadHeadLine();
    void ReadHeaderLines(TResponseHead& head);
    // Reads more bytes into the buffer; false at the end of the stream.
    bool Fill();
    void CountContent(std::uint64_t count);
    std::size_t Buffered() const { return m_end - m_begin; }

public:
    static constexpr std::size_t BufferCapacity = 64 * 1024;
    // What one read takes at most while the head comes: a head is short, and the content
    // that follows it in the same read must be copied from the buffer to the body, where
    // the rest of a content of known length is received straight.
    static constexpr std::size_t HeadReadLength = 4 * 1024;
    // The status and header lines of one answer, interim answers before it included.
    static constexpr std::size_t MaxHeadLength = 256 * 1024;

private:
    TByteSource& m_source;
    std::size_t m_maxLineLength;
    std::size_t m_maxBodyLength;
    std::unique_ptr<char[]> m_ownBuffer;
    char* m_buffer;
    std::size_t m_begin = 0;
    std::size_t m_end = 0;
    std::size_t m_readLength = BufferCapacity;
    std::uint64_t m_lineBytes = 0;
    std::uint64_t m_contentBytes = 0;
    bool m_endedAtClose = false;
};

} // namespace net
