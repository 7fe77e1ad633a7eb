/*
 * Builds randomised, often deliberately malformed HTTP answers for end-to-end tests, either
 * windows-1251 HTML pages of question blocks or JPEG avatars, chosen by the host given at
 * construction. Next makes a body with Page or Avatar, then Frame wraps it in one of many framings
 * as a script of Send, Sleep, KeepOpen, Close and Reset actions. Every choice is drawn from one
 * seeded generator through Below, Chance and Pick against the weight tables, so a seed replays the
 * same sequence of answers. Page keeps up to twenty recent blocks in m_older so later pages list
 * earlier questions, and Calm gives a well-formed answer that also advances that list.
 */
#include "tests/e2e/HostileAnswers.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <numeric>
#include <stdexcept>

#include <zlib.h>

#include "codepage/Cp1251.h"
#include "tests/support/Fixtures.h"

namespace e2e {

using namespace std::chrono_literals;
using std::chrono::milliseconds;
using testsupport::Close;
using testsupport::KeepOpen;
using testsupport::Reset;
using testsupport::Send;
using testsupport::Sleep;
using testsupport::TAction;
using testsupport::THeaders;

namespace {

// One mebibyte, 1,048,576 bytes, the unit for the huge text, header, flood and body-limit sizes.
constexpr std::size_t MiB = std::size_t{1} << 20;
// The client gives up on a body past this many bytes.
constexpr std::size_t BodyLimit = 64 * MiB;

// PageOf writes these around each block's identifier, text and author key, and the damaging page
// kinds cut, garble, drop, repeat or nest exactly these strings.
constexpr std::string_view IdentifierStart = "class=\"subj\" id=\"qheader:";
constexpr std::string_view IdentifierEnd = "\">";
constexpr std::string_view TextStart = "<index>";
constexpr std::string_view TextEnd = "</index>";
constexpr std::string_view AuthorKeyStart = "<a href=\"/mail/";
constexpr std::string_view AuthorKeyEnd = "/\">";
// All six markers in one array so someMarker and MissingMarker can pick any of them with equal
// chance.
constexpr std::string_view Markers[]
    = {IdentifierStart, IdentifierEnd, TextStart, TextEnd, AuthorKeyStart, AuthorKeyEnd};

// Words converts these to windows-1251 once, mixing plain words with tags and HTML entities so
// page text carries markup of its own.
const char* const SiteWords[] = {"Почему", "небо", "голубое", "и", "как", "это", "объяснить", "ребёнку", "?",
    "<b>срочно</b>", "&laquo;помогите&raquo;", "<br>", "&amp;", "кот", "ест", "огурцы", "Ёжик", "в", "тумане",
    "&#1025;", "<p>", "цена", "100&nbsp;руб.", "Windows", "10", "не", "грузится", "—", "что", "делать"};

// The enumerators must stay in the same order as PageKinds, because Pick returns an index into
// that table and Page compares it with these values.
enum TPageKind {
    NewQuestions,
    ManyBlocks,
    Truncated,
    GarbledMarkers,
    MissingMarker,
    RepeatedMarkers,
    NestedMarkers,
    HugeText,
    HugeIdentifier,
    EvilAuthorKey,
    InvalidBytes,
    Utf8Page,
    Nuls,
    Gzip,
    EmptyPage,
    JunkPage,
};
// Weights sum to 74, so "new questions" comes up 20 times in 74, about 27%, and "empty body" or
// "random bytes" 2 times in 74 each.
const std::pair<const char*, int> PageKinds[] = {
    {"new questions (1 to 150)", 20},
    {"many blocks (up to 10000)", 3},
    {"truncated", 5},
    {"garbled markers", 5},
    {"missing marker", 5},
    {"repeated markers", 4},
    {"nested markers", 4},
    {"huge text (up to 9.6 MB)", 3},
    {"huge id (up to 9.6 MB)", 2},
    {"author key with CR/LF/NUL and worse", 5},
    {"invalid UTF-8 and stray high bytes", 4},
    {"UTF-8 page for windows-1251", 3},
    {"NULs", 4},
    {"gzip body", 3},
    {"empty body", 2},
    {"random bytes", 2},
};

// Same order as AvatarKinds, whose index Avatar compares with these values.
enum TAvatarKind {
    Picture,
    TruncatedPicture,
    BitFlips,
    HugeHeader,
    JunkBeforeStart,
    NotAPicture,
    EarlyEnd,
    SegmentFlood,
    CorruptTables,
};
// Weights sum to 60; an intact picture is drawn 22 times in 60.
const std::pair<const char*, int> AvatarKinds[] = {
    {"a picture of the repository", 22},
    {"truncated picture", 6},
    {"bit flips", 8},
    {"header patched to a huge size", 6},
    {"junk before SOI", 4},
    {"not a JPEG", 5},
    {"early EOI", 3},
    {"APP1 segments up to 13 MB", 2},
    {"corrupt Huffman or quantisation tables", 4},
};

// Same order as FramingKinds; Frame compares the picked index with these, and its default branch
// handles PastTheBodyLimit.
enum TFramingKind {
    Length,
    CloseDelimited,
    Chunked,
    ChunkedEdge,
    LengthLonger,
    LengthShorter,
    LengthGarbage,
    InterimFlood,
    NoContentWithBody,
    LongHeaderLine,
    ManyHeaders,
    LfOnly,
    CrOnly,
    ResetConnection,
    HalfHead,
    PipelinedGarbage,
    StatusGarbage,
    SplitWrites,
    ShortStall,
    LongStall,
    OneByteASecond,
    PastTheBodyLimit,
};
// Weights sum to 93, so plain Content-Length comes up 20 times in 93 and the body past the limit
// once in 93.
const std::pair<const char*, int> FramingKinds[] = {
    {"Content-Length, kept open", 20},
    {"until close", 5},
    {"chunked", 8},
    {"chunked edge case", 6},
    {"Content-Length longer than the body", 4},
    {"Content-Length shorter than the body", 3},
    {"Content-Length not a length", 4},
    {"1xx flood", 4},
    {"204/304 with a body", 3},
    {"long header line (16 KB to 2 MB)", 3},
    {"thousands of headers", 2},
    {"LF-only lines", 4},
    {"CR-only lines", 2},
    {"reset", 4},
    {"half a head", 3},
    {"pipelined garbage", 3},
    {"not a status line", 4},
    {"written a few bytes at a time", 3},
    {"stall (1 to 20 s)", 3},
    {"stall (55 to 65 s)", 2},
    {"one byte a second", 2},
    {"body past the 64 MiB limit", 1},
};

// Keeps the table order, so the index Pick returns equals the enumerator of the chosen kind.
template <std::size_t Count> std::vector<int> WeightsOf(const std::pair<const char*, int> (&kinds)[Count])
{
    std::vector<int> weights;
    for (const auto& kind : kinds)
        weights.push_back(kind.second);
    return weights;
}

// Builds the status line, one line per header in the given order, then the blank line; for example
// ("HTTP/1.1 200 OK", {{"A","b"}}) gives "HTTP/1.1 200 OK\r\nA: b\r\n\r\n". A repeated name is
// written twice, and lineEnd lets the LF-only and CR-only framings swap the line terminator.
std::string Head(std::string_view statusLine, const THeaders& headers, std::string_view lineEnd = "\r\n")
{
    std::string head(statusLine);
    head += lineEnd;
    for (const auto& [name, value] : headers)
        head.append(name).append(": ").append(value).append(lineEnd);
    head += lineEnd;
    return head;
}

// Takes the list by value and returns it with one pair appended, so Frame can build several
// variants from the same base headers without changing them.
THeaders With(THeaders headers, std::string name, std::string value)
{
    headers.emplace_back(std::move(name), std::move(value));
    return headers;
}

// Compresses in a single deflate call with Z_FINISH; anything but Z_STREAM_END throws.
std::string Gzipped(const std::string& bytes)
{
    z_stream stream{};
    // 16 + 15 window bits: a gzip wrapper rather than zlib's.
    if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 16 + 15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2 failed");
    // deflateBound plus 32 bytes of slack gives room for the whole stream, so one call with
    // Z_FINISH can finish it.
    std::string out(deflateBound(&stream, bytes.size()) + 32, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    stream.avail_in = static_cast<uInt>(bytes.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    const int result = deflate(&stream, Z_FINISH);
    // Trims the buffer to the bytes deflate actually wrote.
    out.resize(stream.total_out);
    deflateEnd(&stream);
    if (result != Z_STREAM_END)
        throw std::runtime_error("deflate failed");
    return out;
}

// Where each segment of a picture begins, up to its scan.
std::vector<std::size_t> Segments(const std::string& jpeg)
{
    std::vector<std::size_t> found;
    // Starts after the two start-of-image bytes and stops at a byte that is not 0xFF, with fewer
    // than four bytes left, or after recording a start-of-scan (0xDA) or end-of-image (0xD9)
    // segment.
    for (std::size_t at = 2; at + 4 <= jpeg.size() && static_cast<unsigned char>(jpeg[at]) == 0xFF;) {
        found.push_back(at);
        const auto marker = static_cast<unsigned char>(jpeg[at + 1]);
        if (marker == 0xDA || marker == 0xD9)
            break;
        // The big-endian length counts its own two bytes but not the marker, so a segment at 2
        // with length 0x0010 puts the next one at 2 + 2 + 16 = 20.
        at += 2 + (static_cast<unsigned char>(jpeg[at + 2]) << 8 | static_cast<unsigned char>(jpeg[at + 3]));
    }
    return found;
}

// Between minimum and maximum, each order of magnitude about as likely as the next.
std::size_t LogUniform(std::mt19937_64& random, std::size_t minimum, std::size_t maximum)
{
    const double low = std::log(static_cast<double>(minimum));
    const double high = std::log(static_cast<double>(maximum));
    // Spreads uniformly between the logarithms in steps of one millionth; for MiB to 9.6 MiB the
    // midpoint gives the geometric mean, about 3.25 million bytes.
    const double at = low + (high - low) * static_cast<double>(random() % 1000001) / 1000000.0;
    // Clamps because rounding in log and exp can land just outside the bounds.
    return std::clamp(static_cast<std::size_t>(std::exp(at)), minimum, maximum);
}

// What kind of picture its frame header says it is.
std::string PictureKind(const std::string& jpeg)
{
    for (const std::size_t at : Segments(jpeg)) {
        const auto marker = static_cast<unsigned char>(jpeg[at + 1]);
        // Only start-of-frame markers count: 0xC4, 0xC8 and 0xCC sit in the 0xC0 to 0xCF range but
        // are not frame headers, and ten bytes are needed to reach the component count at at + 9.
        if (marker < 0xC0 || marker > 0xCF || marker == 0xC4 || marker == 0xC8 || marker == 0xCC
            || at + 10 > jpeg.size())
            continue;
        const int precision = static_cast<unsigned char>(jpeg[at + 4]);
        const int components = static_cast<unsigned char>(jpeg[at + 9]);
        // Only the first frame header found is described; 0xC9 and above are labelled arithmetic,
        // 0xC2 progressive, and every other frame marker baseline.
        std::string kind = marker == 0xC2 ? "progressive" : marker >= 0xC9 ? "arithmetic" : "baseline";
        if (precision == 12)
            kind += ", 12-bit";
        kind += components == 1 ? ", grey" : components == 4 ? ", CMYK or YCCK" : ", colour";
        return kind;
    }
    return "no frame header";
}

} // namespace

// Sends the first `bytes` bytes one at a time, each followed by a Sleep of gap, but never past the
// blank line ending the head, then the rest in one Send. With bytes 5 and a 100-byte head that is
// five single sends, five sleeps and answer.substr(5). Without a blank line the cap is the whole
// answer, and the last Send may be empty.
std::vector<TAction> DripTheHead(const std::string& answer, milliseconds gap, std::size_t bytes)
{
    const std::size_t headEnd = answer.find("\r\n\r\n");
    const std::size_t dripped = std::min(bytes, headEnd == std::string::npos ? answer.size() : headEnd + 4);
    std::vector<TAction> script;
    for (std::size_t at = 0; at < dripped; ++at) {
        script.push_back(Send(answer.substr(at, 1)));
        script.push_back(Sleep(gap));
    }
    script.push_back(Send(answer.substr(dripped)));
    return script;
}

// Writes height and then width, each big-endian, into the first frame header, where they sit at at
// + 5 and at + 7; a picture with no frame header comes back unchanged.
std::string WithFrameSize(std::string jpeg, std::uint16_t width, std::uint16_t height)
{
    for (const std::size_t at : Segments(jpeg)) {
        const auto marker = static_cast<unsigned char>(jpeg[at + 1]);
        if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC
            && at + 9 <= jpeg.size()) {
            jpeg[at + 5] = static_cast<char>(height >> 8);
            jpeg[at + 6] = static_cast<char>(height & 0xFF);
            jpeg[at + 7] = static_cast<char>(width >> 8);
            jpeg[at + 8] = static_cast<char>(width & 0xFF);
            return jpeg;
        }
    }
    return jpeg;
}

// Doubling the seed and adding one for the avatar host gives the two hosts different streams for
// the same seed, e.g. seed 7 gives 14 and 15. Identifiers start at 100000 plus a thousand times
// the seed's last three digits, so seed 7 starts at 107000 and seed 1234 at 334000.
THostileAnswers::THostileAnswers(std::uint64_t seed, THostileHost host, const std::string& sourceDirectory)
    : m_random(seed * 2 + (host == THostileHost::Avatar ? 1 : 0))
    , m_host(host)
    , m_nextIdentifier(100000 + seed % 1000 * 1000)
{
    // A page host loads no files and keeps m_pictures empty; Avatar and the avatar branch of Calm
    // draw from that list.
    if (host == THostileHost::Page)
        return;
    // This file goes first, so it is the picture Calm always sends.
    std::vector<std::string> paths{sourceDirectory + "/tests/e2e/red90.jpg"};
    for (const char* folder : {"/tests/data", "/tools/avatars", "/fuzz/corpus/fuzz_jpeg"}) {
        std::vector<std::string> found;
        // Takes .jpg files and files without extension; directory_iterator throws if one of these
        // folders is absent.
        for (const auto& entry : std::filesystem::directory_iterator(sourceDirectory + folder))
            if (entry.path().extension() == ".jpg" || entry.path().extension().empty())
                found.push_back(entry.path());
        // In name order, so that a seed picks the same picture on every machine.
        std::sort(found.begin(), found.end());
        paths.insert(paths.end(), found.begin(), found.end());
    }
    for (const std::string& path : paths)
        m_pictures.push_back(testsupport::ReadFile(path));
    // Non-pictures offered by the NotAPicture kind: a GIF, a PNG, an HTML error page, an empty
    // body, a lone 0xFF, a start-of-image alone, and start plus end of image with nothing between.
    m_notPictures = {testsupport::ReadFile(sourceDirectory + "/tests/graphics/data/pixel.gif"),
        testsupport::ReadFile(sourceDirectory + "/tests/graphics/data/pixel.png"),
        "<html><body>404 Not Found</body></html>", "", std::string(1, '\xFF'), "\xFF\xD8", "\xFF\xD8\xFF\xD9"};
}

std::uint64_t THostileAnswers::Below(std::uint64_t bound)
{
    // A bound of zero yields zero instead of dividing by zero; otherwise the result lies in 0 to
    // bound − 1.
    return bound == 0 ? 0 : m_random() % bound;
}

bool THostileAnswers::Chance(int percent)
{
    // True when the draw from 0 to 99 is below percent, so Chance(30) holds for 30 of the 100
    // values.
    return Below(100) < static_cast<std::uint64_t>(percent);
}

// Draws below the total weight and walks the list, subtracting each weight until the draw falls
// inside one; with {60, 20, 15, 5} a draw of 85 passes 60 and 20, leaves 5, and returns index 2.
// The weights need a positive sum.
std::size_t THostileAnswers::Pick(const std::vector<int>& weights)
{
    std::uint64_t left = Below(static_cast<std::uint64_t>(std::accumulate(weights.begin(), weights.end(), 0)));
    for (std::size_t index = 0;; ++index) {
        if (left < static_cast<std::uint64_t>(weights[index]))
            return index;
        left -= static_cast<std::uint64_t>(weights[index]);
    }
}

// Each byte is uniform over from to to inclusive; the difference is taken in int, so 0 to 255
// gives 256 choices.
std::string THostileAnswers::Bytes(std::size_t length, unsigned char from, unsigned char to)
{
    std::string bytes(length, '\0');
    for (char& byte : bytes)
        byte = static_cast<char>(from + Below(static_cast<std::uint64_t>(to - from) + 1));
    return bytes;
}

// Words of the site's language in windows-1251, with its markup, about length bytes.
std::string THostileAnswers::Words(std::size_t length)
{
    // Converted once on first use and shared by every instance.
    static const std::vector<std::string> words = [] {
        std::vector<std::string> converted;
        for (const char* word : SiteWords)
            converted.push_back(codepage::ToCp1251(word));
        return converted;
    }();
    std::string text;
    text.reserve(length + 32);
    // Appends whole words with a trailing space until the length is reached, so the text
    // overshoots by up to one word and a space; a length of zero gives an empty string.
    while (text.size() < length)
        text.append(words[Below(words.size())]).push_back(' ');
    return text;
}

// Identifiers are consecutive and assigned from the back, so blocks[0] gets the highest and is the
// newest. Its text label is "A<answers>.<count>", and the last block's is ".1".
std::vector<THostileAnswers::TBlock> THostileAnswers::NewBlocks(std::size_t count)
{
    std::vector<TBlock> blocks(count);
    // Newest first: the last made has the highest id.
    for (std::size_t index = count; index-- > 0;) {
        TBlock& block = blocks[index];
        const std::uint64_t identifier = m_nextIdentifier++;
        block.Identifier = std::to_string(identifier);
        block.Text = "A" + std::to_string(m_answers) + "." + std::to_string(count - index) + " "
            + Words(10 + Below(Chance(10) ? 600 : 120));
        // Keys repeat between identifiers 977 apart, so different blocks can share an author.
        block.AuthorKey = "user" + std::to_string(identifier % 977);
    }
    return blocks;
}

// Fields are appended as they are, without escaping, which is how the hostile identifiers, texts
// and keys reach the markup.
std::string THostileAnswers::PageOf(const std::vector<TBlock>& blocks)
{
    static const std::string title = codepage::ToCp1251("Вопрос");
    static const std::string author = codepage::ToCp1251("Автор");
    std::string page = "<html><head><meta charset=\"windows-1251\"></head><body>\n";
    for (const TBlock& block : blocks)
        page.append("<div class=\"q\"><a ")
            .append(IdentifierStart)
            .append(block.Identifier)
            .append(IdentifierEnd)
            .append(title)
            .append("</a>")
            .append(TextStart)
            .append(block.Text)
            .append(TextEnd)
            .append(" ")
            .append(AuthorKeyStart)
            .append(block.AuthorKey)
            .append(AuthorKeyEnd)
            .append(author)
            .append("</a></div>\n");
    return page + "</body></html>\n";
}

std::string THostileAnswers::Page(std::string& kindName, THeaders& headers)
{
    const std::size_t kind = Pick(WeightsOf(PageKinds));
    kindName = PageKinds[kind].first;
    headers.emplace_back("Content-Type", "text/html; charset=windows-1251");

    std::size_t count = 1;
    // Block counts: one block 60% of the time, 2 to 5 for 20%, 6 to 30 for 15%, and 31 to 150 for
    // 5%.
    const std::size_t range = Pick({60, 20, 15, 5});
    if (range == 1)
        count = 2 + Below(4);
    else if (range == 2)
        count = 6 + Below(25);
    else if (range == 3)
        count = 31 + Below(120);
    // Overrides the count with 2000 to 10000 blocks.
    if (kind == ManyBlocks)
        count = 2000 + Below(8001);
    std::vector<TBlock> blocks = NewBlocks(count);
    TBlock& newest = blocks.front();
    // Drawn for every page, so the generator advances by this draw whatever the kind.
    const std::size_t hugeLength = LogUniform(m_random, MiB, MiB * 96 / 10);

    switch (kind) {
    case HugeText:
        newest.Text = Words(hugeLength);
        break;
    case HugeIdentifier:
        newest.Identifier = Bytes(hugeLength, '0', '9');
        break;
    case EvilAuthorKey: {
        // Author keys with line breaks, an embedded NUL, path and URL syntax, percent escapes, an
        // empty key, 100000 bytes, stray high bytes and a premature end of the link.
        const std::string keys[] = {std::string("a\r\nX-Injected: 1"), std::string("a\nb"), std::string("a\0b", 3),
            std::string("a\rb"), "a b", "../../../etc/passwd", "a#fragment", "a?query=1", "%00%0d%0a", "",
            std::string(100000, 'k'), "\xFF\xFE\x98", "a/\">b", "\t"};
        newest.AuthorKey = keys[Below(std::size(keys))];
        break;
    }
    case InvalidBytes: {
        const std::string broken[] = {
            "\xC0\x80", "\xED\xA0\x80", "\xF8\x88\x80\x80\x80", "\x80", "\xFF", "\x98", "\xE2\x82", "\xF4\x90\x80\x80"};
        // Damages at most the first three blocks: eight broken sequences at random positions in
        // the text, then 1 to 64 high bytes at its end, and by chance the identifier and key too.
        for (std::size_t index = 0; index < std::min<std::size_t>(blocks.size(), 3); ++index) {
            TBlock& block = blocks[index];
            for (int times = 0; times < 8; ++times)
                block.Text.insert(Below(block.Text.size() + 1), broken[Below(std::size(broken))]);
            block.Text += Bytes(1 + Below(64), 0x80, 0xFF);
            if (Chance(50))
                block.Identifier += Bytes(1 + Below(8), 0x80, 0xFF);
            if (Chance(50))
                block.AuthorKey += broken[Below(std::size(broken))];
        }
        break;
    }
    case Utf8Page:
        // Every block's text is left as UTF-8 source literals rather than converted, while the
        // page and its header still claim windows-1251.
        for (TBlock& block : blocks)
            block.Text = "A" + std::to_string(m_answers)
                + " Почему небо голубое? «Ёжик» — ответ: 100 ₽ 🙂";
        break;
    case Nuls:
        // Puts 1 to 4 NULs into the text of at most the first two blocks, and by chance one into
        // the identifier or key.
        for (std::size_t index = 0; index < std::min<std::size_t>(blocks.size(), 2); ++index) {
            TBlock& block = blocks[index];
            block.Text.insert(Below(block.Text.size() + 1), std::string(1 + Below(4), '\0'));
            if (Chance(50))
                block.Identifier.insert(Below(block.Identifier.size() + 1), 1, '\0');
            if (Chance(50))
                block.AuthorKey.insert(Below(block.AuthorKey.size() + 1), 1, '\0');
        }
        break;
    case NestedMarkers:
        // Nests one of three ways: a whole page with its own block inside the newest text, text
        // markers inside the identifier, or an author-key opening inside the key itself.
        switch (Below(3)) {
        case 0: {
            std::vector<TBlock> inner = {{"9" + newest.Identifier, "inner", "inner"}};
            newest.Text += PageOf(inner) + " after";
            break;
        }
        case 1:
            newest.Identifier += std::string(TextStart) + "x" + std::string(TextEnd);
            break;
        default:
            newest.AuthorKey = std::string(AuthorKeyStart) + newest.AuthorKey;
            break;
        }
        break;
    default:
        break;
    }

    // The page lists the new blocks followed by up to 20 older ones from earlier pages.
    std::vector<TBlock> listed = blocks;
    listed.insert(listed.end(), m_older.begin(), m_older.end());
    std::string page = PageOf(listed);
    // Remembers the newest 20 blocks with the most recent in front; block damage from the switch
    // above carries into later pages, while the page damage below does not.
    m_older.insert(m_older.begin(), blocks.begin(),
        blocks.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(blocks.size(), 20)));
    m_older.resize(std::min<std::size_t>(m_older.size(), 20));
    // A huge identifier or text appears in full only on the page that made it; later pages list it
    // cut to 100 and 2000 bytes.
    for (TBlock& block : m_older)
        if (block.Identifier.size() > 100 || block.Text.size() > 2000) {
            block.Identifier.resize(std::min<std::size_t>(block.Identifier.size(), 100));
            block.Text.resize(std::min<std::size_t>(block.Text.size(), 2000));
        }

    // A marker occurrence in the first blocks, at random.
    const auto someMarker = [&](std::string_view& marker) {
        // Searches from a random offset in the first 4096 bytes and falls back to the first
        // occurrence, giving npos only when the marker is nowhere on the page.
        marker = Markers[Below(std::size(Markers))];
        const std::size_t limit = std::min<std::size_t>(page.size(), 4096);
        const std::size_t from = page.find(marker, Below(limit));
        return from == std::string::npos ? page.find(marker) : from;
    };
    switch (kind) {
    case Truncated: {
        std::string_view marker;
        const std::size_t at = someMarker(marker);
        // Seven times in ten cuts inside a marker, keeping 1 to size − 1 of its bytes ("<index>"
        // keeps 1 to 6 characters); otherwise cuts anywhere, possibly to nothing.
        if (Chance(70) && at != std::string::npos)
            page.resize(at + 1 + Below(marker.size() - 1));
        else
            page.resize(Below(page.size()));
        break;
    }
    case GarbledMarkers:
        // Overwrites one byte in each of 1 to 5 marker occurrences with any value, which can
        // happen to equal the original byte.
        for (std::uint64_t times = 1 + Below(5); times-- > 0;) {
            std::string_view marker;
            const std::size_t at = someMarker(marker);
            if (at != std::string::npos)
                page[at + Below(marker.size())] = static_cast<char>(Below(256));
        }
        break;
    case MissingMarker: {
        const std::string_view marker = Markers[Below(std::size(Markers))];
        const bool everywhere = Chance(50);
        // Removes the first occurrence, or every one when everywhere is set, searching again from
        // the point where the erased marker was.
        for (std::size_t at = page.find(marker); at != std::string::npos; at = page.find(marker, at)) {
            page.erase(at, marker.size());
            if (!everywhere)
                break;
        }
        break;
    }
    case RepeatedMarkers: {
        std::string_view marker;
        const std::size_t at = someMarker(marker);
        if (at != std::string::npos) {
            std::string repeated;
            // Replaces one occurrence with 2 to 50 copies of the marker.
            for (std::uint64_t times = 2 + Below(49); times-- > 0;)
                repeated += marker;
            page.replace(at, marker.size(), repeated);
        }
        break;
    }
    case Nuls:
        // On top of the block NULs, three times in ten a NUL lands strictly inside a marker.
        if (Chance(30)) {
            std::string_view marker;
            const std::size_t at = someMarker(marker);
            if (at != std::string::npos)
                page.insert(at + 1 + Below(marker.size() - 1), 1, '\0');
        }
        break;
    case Gzip:
        // Compresses the finished page, damage included, and declares the encoding.
        headers.emplace_back("Content-Encoding", "gzip");
        page = Gzipped(page);
        break;
    case EmptyPage:
        page.clear();
        break;
    case JunkPage:
        // 1 to 200000 random bytes, still sent under the HTML windows-1251 Content-Type.
        page = Bytes(1 + Below(200000), 0, 255);
        break;
    default:
        break;
    }
    return page;
}

std::string THostileAnswers::Avatar(std::string& kindName)
{
    const std::size_t kind = Pick(WeightsOf(AvatarKinds));
    kindName = AvatarKinds[kind].first;
    // A copy, so the damage below never reaches m_pictures; the frame-header description is added
    // only to intact pictures.
    std::string picture = m_pictures[Below(m_pictures.size())];
    if (kind == Picture)
        kindName += " (" + PictureKind(picture) + ")";
    switch (kind) {
    case TruncatedPicture:
        // Keeps 0 to size − 1 bytes.
        picture.resize(Below(picture.size()));
        break;
    case BitFlips:
        // Flips 1 to 20 single bits, never in the first two bytes, so the start-of-image marker
        // survives.
        for (std::uint64_t times = 1 + Below(20); times-- > 0 && picture.size() > 2;)
            picture[2 + Below(picture.size() - 2)] ^= static_cast<char>(1 << Below(8));
        break;
    case HugeHeader: {
        // Frame sizes include zero, the 16-bit maximum and extreme aspect ratios.
        const std::pair<std::uint16_t, std::uint16_t> sizes[]
            = {{16000, 16000}, {65535, 1}, {1, 65535}, {65500, 65500}, {40000, 30000}, {0, 0}, {65535, 65535}};
        const auto [width, height] = sizes[Below(std::size(sizes))];
        picture = WithFrameSize(picture, width, height);
        break;
    }
    case JunkBeforeStart:
        picture = Bytes(1 + Below(4096), 0, 255) + picture;
        break;
    case NotAPicture:
        // One time in five 1 to 100000 random bytes, otherwise one of the fixed non-pictures.
        picture = Chance(20) ? Bytes(1 + Below(100000), 0, 255) : m_notPictures[Below(m_notPictures.size())];
        break;
    case EarlyEnd:
        // Keeps the start of image and a random part of the rest, then appends end-of-image.
        picture.resize(2 + Below(picture.size() - 2));
        picture += "\xFF\xD9";
        break;
    case SegmentFlood: {
        // Segments of the most a length can say, after the start of image.
        std::string segment = "\xFF\xE1\xFF\xFF" + std::string("Exif\0\0", 6);
        // The length 0xFFFF counts its own two bytes and the six of "Exif\0\0", leaving 65527
        // random bytes; each segment is 65537 bytes on the wire.
        segment += Bytes(0xFFFF - 2 - 6, 0, 255);
        std::string flooded = picture.substr(0, 2);
        // The same segment is repeated until the total is reached: about 16 copies for 1 MiB and
        // about 208 for 13 MiB.
        for (std::size_t total = LogUniform(m_random, MiB, 13 * MiB); flooded.size() < total;)
            flooded += segment;
        picture = flooded + picture.substr(2);
        break;
    }
    case CorruptTables:
        // Offsets come from the unchanged structure; each Huffman (0xC4) or quantisation (0xDB)
        // table segment is hit with chance 60%, then every byte after its length field with chance
        // 30%, staying inside the picture.
        for (const std::size_t at : Segments(picture)) {
            const auto marker = static_cast<unsigned char>(picture[at + 1]);
            if ((marker == 0xC4 || marker == 0xDB) && Chance(60)) {
                const std::size_t length
                    = static_cast<unsigned char>(picture[at + 2]) << 8 | static_cast<unsigned char>(picture[at + 3]);
                for (std::size_t index = 4; index < 2 + length && at + index < picture.size(); ++index)
                    if (Chance(30))
                        picture[at + index] = static_cast<char>(Below(256));
            }
        }
        break;
    default:
        break;
    }
    return picture;
}

THostileAnswer THostileAnswers::Next()
{
    THeaders headers;
    std::string content;
    // The kind name lands in content; page headers come from Page, while the avatar's Content-Type
    // is added here.
    const std::string body = m_host == THostileHost::Page ? Page(content, headers) : Avatar(content);
    if (m_host == THostileHost::Avatar)
        headers.emplace_back("Content-Type", "image/jpeg");
    // Counted after the body, so page texts are labelled with the number of answers made before
    // this one.
    ++m_answers;
    THostileAnswer answer = Frame(body, headers);
    answer.Content = std::move(content);
    // Delay adds the silence before answering to every Sleep in the script.
    answer.Delay += answer.Silence;
    for (const TAction& action : answer.Script)
        if (action.Kind == TAction::TKind::Sleep)
            answer.Delay += action.Delay;
    return answer;
}

// Well-formed answers: a page with one new block ahead of the remembered ones, which also becomes
// the newest remembered block, or the first picture. m_answers is left unchanged.
THostileAnswer THostileAnswers::Calm()
{
    THostileAnswer answer;
    answer.Content = "calm";
    answer.Framing = "calm";
    if (m_host == THostileHost::Page) {
        std::vector<TBlock> listed = NewBlocks(1);
        listed.insert(listed.end(), m_older.begin(), m_older.end());
        m_older.insert(m_older.begin(), listed.front());
        m_older.resize(std::min<std::size_t>(m_older.size(), 20));
        answer.Script
            = testsupport::Respond(200, PageOf(listed), {{"Content-Type", "text/html; charset=windows-1251"}});
    } else {
        answer.Script = testsupport::Respond(200, m_pictures.front(), {{"Content-Type", "image/jpeg"}});
    }
    return answer;
}

THostileAnswer THostileAnswers::Frame(const std::string& body, const THeaders& headers)
{
    THostileAnswer answer;
    const std::size_t kind = Pick(WeightsOf(FramingKinds));
    answer.Framing = FramingKinds[kind].first;
    std::vector<TAction>& script = answer.Script;
    const std::string ok = "HTTP/1.1 200 OK";
    // Several framings reuse the base headers plus a Content-Length of a chosen value; whole is
    // the correctly framed answer.
    const auto lengthHeaders
        = [&](std::size_t length) { return With(headers, "Content-Length", std::to_string(length)); };
    const std::string whole = Head(ok, lengthHeaders(body.size())) + body;

    switch (kind) {
    case Length:
        script = {Send(whole), KeepOpen()};
        break;
    case CloseDelimited:
        // No length: the body ends only when the connection closes, under HTTP/1.0 or 1.1.
        script
            = {Send(Head(Chance(50) ? "HTTP/1.0 200 OK" : ok, With(headers, "Connection", "close")) + body), Close()};
        break;
    case Chunked: {
        const bool upper = Chance(50);
        const bool extensions = Chance(30);
        std::string bytes = Head(ok, With(headers, "Transfer-Encoding", "chunked"));
        // Chunk sizes run 1 to largest, at least 64 KiB or a 64th of the body; a 10,000,000-byte
        // body gives chunks up to 156250 bytes. An empty body sends only the last chunk.
        const std::size_t largest = std::max<std::size_t>(body.size() / 64, 64 * 1024);
        for (std::size_t at = 0; at < body.size();) {
            const std::size_t size = std::min<std::size_t>(body.size() - at, 1 + Below(largest));
            char hex[32];
            std::snprintf(hex, sizeof hex, upper ? "%zX" : "%zx", size);
            bytes.append(hex);
            if (extensions)
                bytes.append(";name=\"value\"");
            bytes.append("\r\n").append(body, at, size).append("\r\n");
            at += size;
        }
        bytes += Chance(30) ? "0\r\nX-Trailer: yes\r\nX-Other: 1\r\n\r\n" : "0\r\n\r\n";
        script = {Send(bytes), KeepOpen()};
        break;
    }
    case ChunkedEdge: {
        const std::string head = Head(ok, With(headers, "Transfer-Encoding", "chunked"));
        // Works on up to 100000 bytes from the start of the body; the chunk size is written in
        // lowercase hex from the part's length.
        const std::string part = body.substr(0, std::min<std::size_t>(body.size(), 1 + Below(100000)));
        char hex[32];
        std::snprintf(hex, sizeof hex, "%zx", part.size());
        std::string bytes;
        // Twelve variants; the default branch covers draw 11.
        switch (Below(12)) {
        case 0: // leading zeros, which still make a size
            bytes = head + "0000000000" + hex + "\r\n" + part + "\r\n0\r\n\r\n";
            break;
        case 1: // a size past 64 bits
            bytes = head + "ffffffffffffffffff\r\n" + part;
            break;
        case 2:
            bytes = head + "-1\r\n" + part;
            break;
        case 3:
            bytes = head + (Chance(50) ? "1 0\r\n" : "zz\r\n") + part;
            break;
        case 4: // no line end after the data
            bytes = head + hex + "\r\n" + part + "0\r\n\r\n";
            break;
        case 5: // no last chunk
            bytes = head + hex + "\r\n" + part + "\r\n";
            break;
        case 6: // the last chunk without the blank line after it
            bytes = head + hex + "\r\n" + part + "\r\n0\r\n";
            break;
        case 7: // a size larger than the data
            // Declares 1 to 100000 more bytes than are sent.
            std::snprintf(hex, sizeof hex, "%zx", part.size() + 1 + Below(100000));
            bytes = head + hex + "\r\n" + part;
            break;
        case 8:
            bytes = head + hex + "\n" + part + "\n0\n\n";
            break;
        case 9: // chunked and a length
            bytes = Head(ok, With(With(headers, "Transfer-Encoding", "chunked"), "Content-Length", "5")) + hex + "\r\n"
                + part + "\r\n0\r\n\r\n";
            break;
        case 10: // a trailer line of 100 KB
            bytes = head + hex + "\r\n" + part + "\r\n0\r\nX-Trailer: " + std::string(100000, 't') + "\r\n\r\n";
            break;
        default:
            bytes = Head(ok, With(headers, "Transfer-Encoding", Chance(50) ? "gzip, chunked" : "chunked, identity"))
                + hex + "\r\n" + part + "\r\n0\r\n\r\n";
            break;
        }
        script = {Send(bytes), Close()};
        break;
    }
    case LengthLonger:
        // Declares 1 to 1,000,000 bytes more than the body, then closes or resets.
        script
            = {Send(Head(ok, lengthHeaders(body.size() + 1 + Below(1000000))) + body), Chance(50) ? Close() : Reset()};
        break;
    case LengthShorter:
        // Declares 0 to the body size, so any remaining bytes follow as extra data.
        script = {Send(Head(ok, lengthHeaders(Below(body.size() + 1))) + body), KeepOpen()};
        break;
    case LengthGarbage: {
        const std::string values[] = {"abc", "-5", "1e3", "  12  ", "99999999999999999999999", "12, 13", "0x10", "",
            "+7", std::to_string(body.size()) + "abc"};
        THeaders garbled = With(headers, "Content-Length", values[Below(std::size(values))]);
        // Three times in ten sends instead two conflicting Content-Length headers, the full size
        // and half of it.
        if (Chance(30))
            garbled = With(With(headers, "Content-Length", std::to_string(body.size())), "Content-Length",
                std::to_string(body.size() / 2));
        script = {Send(Head(ok, garbled) + body), Close()};
        break;
    }
    case InterimFlood: {
        std::string interim;
        const std::string kinds[] = {"HTTP/1.1 100 Continue\r\n\r\n", "HTTP/1.1 102 Processing\r\n\r\n",
            "HTTP/1.1 103 Early Hints\r\nLink: </style.css>; rel=preload\r\n\r\n"};
        // One time in five 1000 to 5000 interim responses, otherwise 1 to 100, before the real
        // answer.
        for (std::size_t times = Chance(20) ? 1000 + Below(4001) : 1 + Below(100); times-- > 0;)
            interim += kinds[Below(std::size(kinds))];
        script = {Send(interim + whole), KeepOpen()};
        break;
    }
    case NoContentWithBody:
        // A status that carries no body, sent with a Content-Length and the body anyway.
        script = {
            Send(Head(Chance(50) ? "HTTP/1.1 204 No Content" : "HTTP/1.1 304 Not Modified", lengthHeaders(body.size()))
                + body),
            KeepOpen()};
        break;
    case LongHeaderLine: {
        const std::size_t length = LogUniform(m_random, 16 * 1024, 2 * MiB);
        script
            = {Send(Head(ok, With(lengthHeaders(body.size()), "X-Padding", std::string(length, 'p'))) + body), Close()};
        break;
    }
    case ManyHeaders: {
        THeaders many = lengthHeaders(body.size());
        // Adds 500 to 20000 numbered headers after the Content-Length.
        for (std::size_t index = 500 + Below(19501); index-- > 0;)
            many.emplace_back("X-Header-" + std::to_string(index), "value");
        script = {Send(Head(ok, many) + body), KeepOpen()};
        break;
    }
    case LfOnly:
        script = {Send(Head(ok, lengthHeaders(body.size()), "\n") + body), KeepOpen()};
        break;
    case CrOnly:
        script = {Send(Head(ok, lengthHeaders(body.size()), "\r") + body), Close()};
        break;
    case ResetConnection: {
        // A third of the time resets before sending anything, otherwise after fewer than min(size,
        // 200000) bytes, waiting 0 to 49 ms first.
        const std::size_t at = Below(3) == 0 ? 0 : Below(std::min<std::size_t>(whole.size(), 200000));
        script = {Send(whole.substr(0, at)), Sleep(milliseconds(Below(50))), Reset()};
        break;
    }
    case HalfHead: {
        const std::string head = Head(ok, lengthHeaders(body.size()));
        // Sends 1 to size − 1 bytes of the head, so the blank line never arrives.
        script = {Send(head.substr(0, 1 + Below(head.size() - 1))), Close()};
        break;
    }
    case PipelinedGarbage: {
        // Extra bytes after the complete answer on a connection kept open.
        const std::string garbage[] = {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello",
            Bytes(1 + Below(4096), 0, 255), "\r\n\r\n\r\n", "HTTP/1.1 200 OK\r\nContent-Le", std::string(100000, 'g')};
        script = {Send(whole + garbage[Below(std::size(garbage))]), KeepOpen()};
        break;
    }
    case StatusGarbage: {
        const std::string lines[] = {"SSH-2.0-OpenSSH_9.2", "HTTP/1.1 abc Nonsense", "HTTP/9.9 200 OK", "ICY 200 OK",
            "HTTP/1.1 999 Whatever", "HTTP/1.1 404 Not Found", "HTTP/1.1 500 Internal Server Error",
            "HTTP/1.1 301 Moved Permanently\r\nLocation: http://localhost:18461/elsewhere/", "HTTP/1.1 200", "",
            std::string("\0\0\0", 3), "HTTP/1.1 2000000000000000000000 OK", "http/1.1 200 ok"};
        script = {Send(Head(lines[Below(std::size(lines))], lengthHeaders(body.size())) + body), Close()};
        break;
    }
    case SplitWrites: {
        // Only the first 4096 bytes are split into pieces of 1 to 16, with a 1 to 50 ms pause
        // after one piece in twenty; the rest goes in a single Send.
        const std::size_t split = std::min<std::size_t>(whole.size(), 4096);
        for (std::size_t at = 0; at < split;) {
            const std::size_t size = std::min<std::size_t>(split - at, 1 + Below(16));
            script.push_back(Send(whole.substr(at, size)));
            if (Chance(5))
                script.push_back(Sleep(milliseconds(1 + Below(50))));
            at += size;
        }
        script.push_back(Send(whole.substr(split)));
        script.push_back(KeepOpen());
        break;
    }
    case ShortStall:
        // The 1 to 20 s silence is kept in Silence rather than in the script, and Next adds it to
        // Delay.
        answer.Silence = milliseconds(1000 + Below(19001));
        script = {Send(whole), KeepOpen()};
        break;
    case LongStall:
        answer.Silence = milliseconds(55000 + Below(10001));
        // After 55 to 65 s of silence, half the time sends the answer and half the time just
        // closes.
        script = Chance(50) ? std::vector<TAction>{Send(whole), KeepOpen()} : std::vector<TAction>{Close()};
        break;
    case OneByteASecond:
        // Drips 3 to 20 head bytes at one per second, adding 3 to 20 s.
        script = DripTheHead(whole, 1000ms, 3 + Below(18));
        script.push_back(KeepOpen());
        break;
    default: { // past the body limit
        // 67,108,865 bytes: the body cut or padded with 'x' to one byte past the limit, sent with
        // a Content-Length or as one chunk.
        const std::size_t length = BodyLimit + 1;
        std::string big = body.substr(0, std::min(body.size(), length));
        big.resize(length, 'x');
        if (Chance(50)) {
            script = {Send(Head(ok, lengthHeaders(length)) + big), Close()};
        } else {
            char hex[32];
            std::snprintf(hex, sizeof hex, "%zx", length);
            script
                = {Send(Head(ok, With(headers, "Transfer-Encoding", "chunked")) + hex + "\r\n" + big + "\r\n0\r\n\r\n"),
                    Close()};
        }
        break;
    }
    }
    return answer;
}

} // namespace e2e
