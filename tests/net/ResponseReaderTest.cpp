/*
 * Checks the HTTP response reader against fixed wire bytes served by a string source. It covers
 * how content is framed (by a length, by chunks, or until close), how the status line and headers
 * are parsed, and which message each malformed or oversized answer fails with. Every test builds a
 * source over the bytes and a reader with the two limits below. It then calls ReadHead, and passes
 * the head it returns to ReadBody or SkipBody. The parameterized body test repeats each case at
 * several read sizes, so the reader's buffering cannot hide a line or chunk split across reads.
 */
#include <cstddef>
#include <string>

#include <gtest/gtest.h>

#include "net/Errors.h"
#include "net/ResponseReader.h"

namespace {

using namespace std::string_literals;

// Handed to every reader. The failure cases build a line one byte past it, and a header line that
// fills it exactly.
constexpr std::size_t LineLimit = 16384;
// 1 << 20 is 1048576 bytes of content at most. The "length past the limit" case states 1048577,
// one more, and "until close past the limit" sends BodyLimit + 1 bytes.
constexpr std::size_t BodyLimit = 1 << 20;

// Every byte value, zero and those above 127 among them.
std::string AllBytes()
{
    // The 256 values come in ascending order, so AllBytes().substr(0, 0xF6) in the chunked case is
    // the first 246 of them.
    std::string bytes;
    for (int value = 0; value < 256; ++value)
        bytes += static_cast<char>(value);
    return bytes;
}

// Bytes that differ from one place to the next, so a piece copied to the wrong place shows.
std::string Pattern(std::size_t length)
{
    // Sized up front and filled in place, so the result is exactly length bytes. The same index
    // always gives the same byte, which lets a later test take Pattern(100000).substr(7, 3000) as
    // a known slice.
    std::string bytes(length, '\0');
    for (std::size_t i = 0; i < length; ++i)
        bytes[i] = static_cast<char>((i * 131 + i / 251) & 0xFF);
    return bytes;
}

// One answer as sent and the content the reader must give back for it. Name also becomes the
// test's suffix through the generator at the end of the instantiation.
struct TBodyCase {
    const char* Name;
    std::string Wire;
    std::string Body;
};

class ResponseBody : public testing::TestWithParam<TBodyCase> { };

// Each framing hands back the content whole and unchanged, also when the bytes arrive one at
// a time and split every line and chunk in the middle.
TEST_P(ResponseBody, Whole)
{
    const TBodyCase& c = GetParam();
    // Read size 1 splits every line and chunk, 7 splits them at uneven places, and SIZE_MAX lets
    // the source hand over everything in one read.
    for (std::size_t chunkSize : {std::size_t{1}, std::size_t{7}, SIZE_MAX}) {
        net::TStringSource source(c.Wire, chunkSize);
        net::TResponseReader reader(source, LineLimit, BodyLimit);
        const net::TResponseHead head = reader.ReadHead();
        EXPECT_EQ(reader.ReadBody(head), c.Body) << "case: " << c.Name << ", read size " << chunkSize;
        // Each wire holds exactly one answer, so a byte left over means the reader stopped before
        // its framing's end, for example before the trailer lines of the chunked case.
        EXPECT_FALSE(reader.HasUnreadBytes()) << "case: " << c.Name;
    }
}

// In "chunked, full syntax" the first size is hex A (10) with an extension. The second, 00F6, has
// leading zeros and a space before its extension. The 0 chunk is followed by trailer headers,
// which must not reach the content. The generator turns every character that is not a letter or
// digit into an underscore, so "length zero" becomes length_zero.
INSTANTIATE_TEST_SUITE_P(Framing, ResponseBody,
    testing::Values(TBodyCase{"length", "HTTP/1.1 200 OK\r\nContent-Length: 256\r\n\r\n" + AllBytes(), AllBytes()},
        TBodyCase{"length zero", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", ""},
        TBodyCase{"bare LF line ends", "HTTP/1.1 200 OK\nContent-Length: 3\n\nabc", "abc"},
        TBodyCase{"until close", "HTTP/1.1 200 OK\r\n\r\n" + AllBytes() + AllBytes(), AllBytes() + AllBytes()},
        TBodyCase{"until close, empty", "HTTP/1.0 200 OK\r\nServer: x\r\n\r\n", ""},
        TBodyCase{"chunked, full syntax",
            "HTTP/1.1 200 OK\r\nTransfer-Encoding: Chunked\r\n\r\n"
            "A;name=value\r\n0123456789\r\n"
            "00F6 ; ext\r\n"
                + AllBytes().substr(0, 0xF6)
                + "\r\n"
                  "0\r\nExpires: never\r\nX-Trailer: 1\r\n\r\n",
            "0123456789" + AllBytes().substr(0, 0xF6)},
        // The chunked framing goes; the bytes of the other coding stay as sent.
        TBodyCase{"chunked after gzip",
            "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\n\r\n"
            "4\r\n\x1f\x8b\x08\x00\r\n0\r\n\r\n"s,
            "\x1f\x8b\x08\x00"s},
        TBodyCase{"chunked wins over a length",
            "HTTP/1.1 200 OK\r\nContent-Length: 99\r\nTransfer-Encoding: chunked\r\n\r\n"
            "2\r\nab\r\n0\r\n\r\n",
            "ab"},
        // A 204 has no content, whatever length it states.
        TBodyCase{"204 with a length", "HTTP/1.1 204 No Content\r\nContent-Length: 5\r\n\r\n", ""},
        TBodyCase{"100 read past",
            "HTTP/1.1 100 Continue\r\nX: y\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", "ok"},
        TBodyCase{"CR inside the content", "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\n\r\r\n\n", "\r\r\n\n"},
        // Past the head's own reads and past the buffer: part copied, the rest received.
        TBodyCase{"length, longer than the buffer",
            "HTTP/1.1 200 OK\r\nContent-Length: 200000\r\n\r\n" + Pattern(200000), Pattern(200000)},
        TBodyCase{"length after a head longer than one of its reads",
            "HTTP/1.1 200 OK\r\nX-Long: " + std::string(10000, 'x') + "\r\nContent-Length: 70000\r\n\r\n"
                + Pattern(70000),
            Pattern(70000)}),
    [](const testing::TestParamInfo<TBodyCase>& info) {
        std::string name;
        for (const char* letter = info.param.Name; *letter; ++letter)
            name += std::isalnum(static_cast<unsigned char>(*letter)) ? *letter : '_';
        return name;
    });

// The content's storage is the caller's from answer to answer: a shorter answer holds its own
// bytes alone, and one cut short holds none.
TEST(ResponseReader, ContentStorageHoldsOnlyTheAnswersOwnBytes)
{
    // One string is reused for all three answers through the ReadBody overload that fills a
    // caller's string, so leftovers from an earlier answer would show.
    std::string body;
    const std::string longer = "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" + Pattern(100000);
    // Starting 7 bytes into the pattern makes the 3000 bytes differ from the first 3000 of the
    // longer answer's content.
    const std::string shorter = "HTTP/1.1 200 OK\r\nContent-Length: 3000\r\n\r\n" + Pattern(100000).substr(7, 3000);
    // Announces 90000 bytes but carries 50000, so the source ends inside this content.
    const std::string cutShort = "HTTP/1.1 200 OK\r\nContent-Length: 90000\r\n\r\n" + Pattern(50000);
    // All three answers share one source and one reader and are read in order, so bytes the reader
    // buffers past one answer belong to the next.
    net::TStringSource source(longer + shorter + cutShort);
    net::TResponseReader reader(source, LineLimit, BodyLimit);
    reader.ReadBody(reader.ReadHead(), body);
    EXPECT_EQ(body, Pattern(100000));
    reader.ReadBody(reader.ReadHead(), body);
    EXPECT_EQ(body, Pattern(100000).substr(7, 3000));
    // The third answer runs out after 50000 of its 90000 bytes. After the throw the string must be
    // empty, holding neither the part received nor the 3000 bytes before.
    EXPECT_THROW(reader.ReadBody(reader.ReadHead(), body), net::EConnClosedGracefully);
    EXPECT_EQ(body, "");
}

// Header names match without regard to case, and values lose the spaces around them ("  0 " gives
// "0"). Find gives the first of repeated headers, and "CLOSE" anywhere in a Connection list asks
// for a close.
TEST(ResponseReader, ReadsTheStatusLineAndHeadersAsSent)
{
    net::TStringSource source("HTTP/1.1 404 Not Found\r\ncontent-LENGTH:  0 \r\nSet-Cookie: a=1\r\n"
                              "Set-Cookie: b=2\r\nConnection: Keep-Alive, CLOSE\r\n\r\n");
    net::TResponseReader reader(source, LineLimit, BodyLimit);
    const net::TResponseHead head = reader.ReadHead();
    EXPECT_EQ(head.StatusLine, "HTTP/1.1 404 Not Found");
    EXPECT_EQ(head.StatusCode, 404);
    ASSERT_NE(head.Find("Content-Length"), nullptr);
    EXPECT_EQ(*head.Find("Content-Length"), "0");
    EXPECT_EQ(*head.Find("set-cookie"), "a=1");
    // Four entries: Content-Length, both Set-Cookie lines and Connection. The repeated header is
    // not merged.
    EXPECT_EQ(head.Headers.size(), 4u);
    EXPECT_TRUE(head.WantsClose());
}

struct TFailureCase {
    const char* Name;
    std::string Wire;
    std::string Message;
};

// The reader fails with the message the user reads, whichever part of the answer is wrong.
TEST(ResponseReader, FailsWithTheMessageOfWhatWentWrong)
{
    // LineLimit + 1 bytes, put into the status line, a header, a header with no line end after it,
    // and a chunk size extension.
    const std::string longLine(LineLimit + 1, 'x');
    std::string manyHeaders;
    // "a:\n" is a 3-byte empty header. It is repeated until the text passes MaxHeadLength, so the
    // limit must count headers kept, not only long lines.
    while (manyHeaders.size() <= net::TResponseReader::MaxHeadLength)
        manyHeaders += "a:\n";
    std::string manyContinues;
    // Each interim answer is 25 bytes. The case expects them to count towards the head limit
    // together, so skipping them cannot go on without bound.
    while (manyContinues.size() <= net::TResponseReader::MaxHeadLength)
        manyContinues += "HTTP/1.1 100 Continue\r\n\r\n";
    // With LineLimit 16384 this is 16376 x's, so the header line comes to 16384 bytes exactly.
    const std::string lineAtLimit(LineLimit - 8, 'x'); // "X-Long: " and this fill the limit
    // A close anywhere before the framing's end gives the graceful-close message, even in the
    // middle of a line. In "chunks past the limit", 0x80000 is 524288 bytes and 0x80001 is 524289
    // more, 1048577 in all, one past BodyLimit, so the second size alone fails before its data
    // arrives. Sizes too big for 64 bits, as a length or as 17 hex digits, report the answer as
    // too large rather than invalid.
    const TFailureCase cases[] = {
        {"nothing at all", "", "Connection Closed Gracefully."},
        {"closed inside the status line", "HTTP/1.1 20", "Connection Closed Gracefully."},
        {"closed inside the headers", "HTTP/1.1 200 OK\r\nContent-Le", "Connection Closed Gracefully."},
        {"closed inside a length", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc", "Connection Closed Gracefully."},
        {"closed inside a chunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nab",
            "Connection Closed Gracefully."},
        {"closed before the last chunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nab\r\n",
            "Connection Closed Gracefully."},
        {"status line too long", "HTTP/1.1 200 " + longLine + "\r\n\r\n", "Max line length exceeded."},
        {"header line too long", "HTTP/1.1 200 OK\r\nX-Long: " + longLine + "\r\n\r\n", "Max line length exceeded."},
        {"header line too long without an end", "HTTP/1.1 200 OK\r\nX-Long: " + longLine, "Max line length exceeded."},
        {"chunk size line too long", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1;" + longLine + "\r\n",
            "Max line length exceeded."},
        // Every header is kept: tiny ones would cost many times their bytes.
        {"head past its limit", "HTTP/1.1 200 OK\r\n" + manyHeaders + "\r\n", "Response too large."},
        {"interim answers past the head limit", manyContinues + "HTTP/1.1 200 OK\r\n\r\n", "Response too large."},
        {"blank lines past the head limit", std::string(net::TResponseReader::MaxHeadLength + 1, '\n'),
            "Response too large."},
        {"chunk size not hex", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", "Invalid chunk size."},
        {"chunk size empty", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n\r\n", "Invalid chunk size."},
        {"length past the limit", "HTTP/1.1 200 OK\r\nContent-Length: 1048577\r\n\r\n", "Response too large."},
        {"length past 64 bits", "HTTP/1.1 200 OK\r\nContent-Length: 123456789012345678901234567890\r\n\r\nabc",
            "Response too large."},
        {"chunks past the limit",
            "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n80000\r\n" + std::string(0x80000, 'a')
                + "\r\n80001\r\n",
            "Response too large."},
        {"chunk size overflows", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n10000000000000000\r\n",
            "Response too large."},
        {"until close past the limit", "HTTP/1.1 200 OK\r\n\r\n" + std::string(BodyLimit + 1, 'a'),
            "Response too large."},
    };
    // Each case gets a fresh source and reader, so no buffered bytes pass from one case to the
    // next.
    for (const TFailureCase& c : cases) {
        net::TStringSource source(c.Wire);
        net::TResponseReader reader(source, LineLimit, BodyLimit);
        // Head and body share one try, so a failure from either step lands in the same catch. A
        // case that passes both steps is reported as missing its failure.
        try {
            const net::TResponseHead head = reader.ReadHead();
            reader.ReadBody(head);
            ADD_FAILURE() << "case: " << c.Name << ": no failure";
        } catch (const std::runtime_error& failure) {
            EXPECT_EQ(failure.what(), c.Message) << "case: " << c.Name;
        }
    }
    // The limit counts the line without its line end: a line exactly at it is read.
    net::TStringSource source("HTTP/1.1 200 OK\r\nX-Long: " + lineAtLimit + "\r\n\r\n");
    net::TResponseReader reader(source, LineLimit, BodyLimit);
    // The 16384-byte line is read, and its value keeps all 16376 characters.
    EXPECT_EQ(reader.ReadHead().Find("X-Long")->size(), lineAtLimit.size());
}

// Extra header lines, and the content expected from the five bytes "abcde" that follow the head.
struct TLengthCase {
    const char* Name;
    std::string Headers;
    std::string Body;
};

// The same number said twice is a length; lengths that disagree or are no number are none,
// and the content runs to the close, after which the connection is not used again.
TEST(ResponseReader, TakesTheLengthOnlyWhereEveryLengthAgrees)
{
    // A length that is taken (3) gives "abc". Every case where no length is taken falls back to
    // reading until the close and gets all five bytes.
    const TLengthCase cases[] = {
        {"one length", "Content-Length: 3\r\n", "abc"},
        {"the same length twice", "Content-Length: 3\r\ncontent-length: 003\r\n", "abc"},
        {"a list of the same length", "Content-Length: 3, 3,3\r\n", "abc"},
        {"two lengths that disagree", "Content-Length: 3\r\nContent-Length: 5\r\n", "abcde"},
        {"a list that disagrees", "Content-Length: 3, 5\r\n", "abcde"},
        {"a negative length", "Content-Length: -3\r\n", "abcde"},
        {"a length and garbage", "Content-Length: 3\r\nContent-Length: x\r\n", "abcde"},
    };
    for (const TLengthCase& c : cases) {
        net::TStringSource source("HTTP/1.1 200 OK\r\n" + c.Headers + "\r\nabcde");
        net::TResponseReader reader(source, LineLimit, BodyLimit);
        EXPECT_EQ(reader.ReadBody(reader.ReadHead()), c.Body) << "case: " << c.Name;
        // EndedAtClose must hold exactly when the content ran to the close, which here is when all
        // five bytes came back.
        EXPECT_EQ(reader.EndedAtClose(), c.Body.size() == 5) << "case: " << c.Name;
    }
}

TEST(ResponseReader, SkipsContentAndSeesBytesBeyondTheAnswer)
{
    // The 404's three bytes of content are followed by the start of another answer in the same
    // source.
    net::TStringSource source("HTTP/1.1 404 Not Found\r\nContent-Length: 3\r\n\r\nabcHTTP/1.1 200 OK\r\n");
    net::TResponseReader reader(source, LineLimit, BodyLimit);
    // SkipBody reads past exactly the three bytes of content. The next status line stays buffered
    // and is reported as unread, and since a length ended the content, EndedAtClose is false.
    reader.SkipBody(reader.ReadHead());
    EXPECT_TRUE(reader.HasUnreadBytes());
    EXPECT_FALSE(reader.EndedAtClose());
}

} // namespace
