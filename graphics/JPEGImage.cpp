#include "graphics/JPEGImage.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <optional>
#include <string_view>
#include <utility>

#include <jpeglib.h>
#include <jerror.h>

#include "graphics/Errors.h"
#include "graphics/MessageNumbers.h"
#include "graphics/StringStream.h"

namespace graphics {

namespace {

// The installed library's message names, indexed by its own message codes.
constexpr std::string_view InstalledMessageNames[] = {
#define JMESSAGE(code, string) #code,
#include <jerror.h>
};
static_assert(std::size(InstalledMessageNames) == JMSG_LASTMSGCODE);

// Release 6b's numbers for the installed library's message codes, matched by name at
// compile time. A message that release 6b does not have is numbered after 6b's last one, in
// the installed order, so that it never reads as one of 6b's.
constexpr auto Release6bNumbers = [] {
    std::array<int, std::size(InstalledMessageNames)> numbers{};
    int newer = 0;
    for (std::size_t code = 0; code < numbers.size(); ++code) {
        const int number = detail::Release6bMessageNumber(InstalledMessageNames[code]);
        numbers[code] = number >= 0 ? number : detail::Release6bMessageCount + newer++;
    }
    return numbers;
}();
static_assert(Release6bNumbers[JERR_NO_SOI] == 53);

int Release6bNumber(int installedCode)
{
    if (installedCode < 0 || installedCode >= static_cast<int>(Release6bNumbers.size()))
        return installedCode;
    return Release6bNumbers[static_cast<std::size_t>(installedCode)];
}

constexpr int ArithmeticNotImplemented = detail::Release6bMessageNumber("JERR_ARITH_NOTIMPL");
constexpr int NoHuffmanTable = detail::Release6bMessageNumber("JERR_NO_HUFF_TABLE");
constexpr int OutOfMemory = detail::Release6bMessageNumber("JERR_OUT_OF_MEMORY");

// The largest picture we decode (64 Mi pixels, 192 MiB as a whole bitmap); a picture past it
// fails its first draw as if memory had run out, before anything is allocated for it.
constexpr std::uint64_t MaxPicturePixels = 64ull * 1024 * 1024;

// libjpeg's own working memory. A picture that needs more (a progressive or multi-scan one
// keeps the whole image's coefficients) fails when decoding starts, for want of a backing
// store; a single-scan baseline picture needs only a few rows whatever its size.
constexpr long MaxDecoderMemory = 48l * 1024 * 1024;

// libjpeg's error exit must not unwind through libjpeg's C frames, so it jumps back to the
// setjmp in RunGuarded, which returns; the throw then happens in our own frame.
struct TErrorManager {
    jpeg_error_mgr pub;
    std::jmp_buf exitPoint;
};

[[noreturn]] void JumpToGuard(j_common_ptr info)
{
    std::longjmp(reinterpret_cast<TErrorManager*>(info->err)->exitPoint, 1);
}

// Warnings (damaged data, a premature end) are not reported: the picture is shown as far as
// the decoder could take it.
void DropMessage(j_common_ptr, int) { }
void DropOutput(j_common_ptr) { }

// Owns one decompressor reading from the given bytes, and releases it however the decode ends.
class TDecompressor {
public:
    explicit TDecompressor(const std::string& data)
        : m_data(data)
    {
        m_info.err = jpeg_std_error(&m_error.pub);
        m_error.pub.error_exit = JumpToGuard;
        m_error.pub.emit_message = DropMessage;
        m_error.pub.output_message = DropOutput;
    }
    ~TDecompressor() { jpeg_destroy_decompress(&m_info); }
    TDecompressor(const TDecompressor&) = delete;
    TDecompressor& operator=(const TDecompressor&) = delete;

    jpeg_decompress_struct& Info() { return m_info; }
    const std::string& Data() const { return m_data; }
    // The installed library's code of the error that ended the last guarded step.
    int ErrorCode() const { return m_error.pub.msg_code; }

private:
    const std::string& m_data;
    jpeg_decompress_struct m_info{};
    TErrorManager m_error{};
};

using TStep = void (*)(TDecompressor&, void* context);

// Runs one step that calls into libjpeg; false when libjpeg's error exit ended it. Nothing in
// this frame or in a step needs destroying, so the jump back skips no destructor.
[[gnu::noinline]] bool RunGuarded(TDecompressor& decompressor, TStep step, void* context)
{
    if (setjmp(reinterpret_cast<TErrorManager*>(decompressor.Info().err)->exitPoint) != 0)
        return false;
    step(decompressor, context);
    return true;
}

void ReadHeader(TDecompressor& decompressor, void*)
{
    jpeg_decompress_struct& info = decompressor.Info();
    jpeg_create_decompress(&info);
    // Our own limit, never one from the environment.
    info.mem->max_memory_to_use = MaxDecoderMemory;
    const std::string& data = decompressor.Data();
    jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(data.data()), static_cast<unsigned long>(data.size()));
    jpeg_read_header(&info, TRUE);
}

// The installed library fills Huffman tables a file never defined with the standard ones;
// release 6b fails such a scan with JERR_NO_HUFF_TABLE, and so do we. Every table slot still
// empty after the header gets a table that libjpeg rejects when a scan builds it. A table
// defined later in the file overwrites the mark, and no table read from a file has more than
// 256 codes, so the mark is never mistaken for a real table.
void MarkUndefinedHuffmanTables(jpeg_decompress_struct& info)
{
    for (int index = 0; index < NUM_HUFF_TBLS; ++index) {
        for (JHUFF_TBL** slot : {&info.dc_huff_tbl_ptrs[index], &info.ac_huff_tbl_ptrs[index]}) {
            if (*slot != nullptr)
                continue;
            *slot = jpeg_alloc_huff_table(reinterpret_cast<j_common_ptr>(&info));
            std::memset((*slot)->bits, 0, sizeof((*slot)->bits));
            std::memset((*slot)->huffval, 0, sizeof((*slot)->huffval));
            (*slot)->bits[1] = 255;
            (*slot)->bits[2] = 255;
        }
    }
}

bool IsUndefinedMark(const JHUFF_TBL* table)
{
    return table != nullptr && table->bits[1] == 255 && table->bits[2] == 255;
}

bool ScanUsesUndefinedTable(const jpeg_decompress_struct& info)
{
    for (int index = 0; index < info.comps_in_scan; ++index) {
        const jpeg_component_info* component = info.cur_comp_info[index];
        if (component == nullptr)
            continue;
        if (component->dc_tbl_no >= NUM_HUFF_TBLS || component->ac_tbl_no >= NUM_HUFF_TBLS)
            return false;
        if (IsUndefinedMark(info.dc_huff_tbl_ptrs[component->dc_tbl_no])
            || IsUndefinedMark(info.ac_huff_tbl_ptrs[component->ac_tbl_no]))
            return true;
    }
    return false;
}

int Release6bNumberOfFailure(TDecompressor& decompressor)
{
    if (decompressor.ErrorCode() == JERR_BAD_HUFF_TABLE && ScanUsesUndefinedTable(decompressor.Info()))
        return NoHuffmanTable;
    return Release6bNumber(decompressor.ErrorCode());
}

// Four-component pictures come out of libjpeg as CMYK; Adobe's files store the inks inverted.
void ConvertCmykRow(const JSAMPLE* cmyk, std::uint8_t* rgb, int width, bool inverted)
{
    for (int x = 0; x < width; ++x, cmyk += 4, rgb += 3) {
        const unsigned black = inverted ? cmyk[3] : 255u - cmyk[3];
        for (int channel = 0; channel < 3; ++channel) {
            const unsigned ink = inverted ? cmyk[channel] : 255u - cmyk[channel];
            rgb[channel] = static_cast<std::uint8_t>((ink * black + 127) / 255);
        }
    }
}

// Copies the left part of a decoded row into its bitmap row as R, G, B.
void KeepRow(const JSAMPLE* decoded, std::uint8_t* kept, int width, J_COLOR_SPACE colourSpace, bool inverted)
{
    switch (colourSpace) {
    case JCS_CMYK:
        ConvertCmykRow(decoded, kept, width, inverted);
        break;
    case JCS_GRAYSCALE:
        for (int x = 0; x < width; ++x)
            kept[3 * x] = kept[3 * x + 1] = kept[3 * x + 2] = decoded[x];
        break;
    default:
        std::memcpy(kept, decoded, static_cast<std::size_t>(width) * 3);
        break;
    }
}

void DecodeRows(TDecompressor& decompressor, void* context)
{
    TBitmap& bitmap = *static_cast<TBitmap*>(context);
    jpeg_decompress_struct& info = decompressor.Info();
    MarkUndefinedHuffmanTables(info);
    info.scale_num = 1;
    info.scale_denom = 1;
    info.dct_method = JDCT_FLOAT;
    info.do_fancy_upsampling = TRUE;
    info.do_block_smoothing = TRUE;
    switch (info.jpeg_color_space) {
    case JCS_GRAYSCALE:
        info.out_color_space = JCS_GRAYSCALE;
        break;
    case JCS_CMYK:
    case JCS_YCCK:
        info.out_color_space = JCS_CMYK;
        break;
    default:
        // A colour space libjpeg cannot turn into RGB fails here with its own code.
        info.out_color_space = JCS_RGB;
        break;
    }
    jpeg_start_decompress(&info);
    assert(info.output_width >= static_cast<JDIMENSION>(bitmap.Width()));
    assert(info.output_height >= static_cast<JDIMENSION>(bitmap.Height()));

    // Rows go straight into a bitmap that keeps them whole; any other row is decoded into
    // one row of libjpeg's and its kept part copied out.
    const bool whole = info.output_width == static_cast<JDIMENSION>(bitmap.Width())
        && info.output_height == static_cast<JDIMENSION>(bitmap.Height()) && info.out_color_space == JCS_RGB;
    JSAMPROW decodedRow = nullptr;
    if (!whole) {
        decodedRow = (*info.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&info), JPOOL_IMAGE,
            info.output_width * static_cast<JDIMENSION>(info.output_components), 1)[0];
    }
    while (info.output_scanline < info.output_height) {
        const int y = static_cast<int>(info.output_scanline);
        JSAMPROW row = whole ? bitmap.ScanLine(y) : decodedRow;
        // A memory source never suspends, so each call gives its row.
        if (jpeg_read_scanlines(&info, &row, 1) != 1)
            break;
        if (!whole && y < bitmap.Height())
            KeepRow(decodedRow, bitmap.ScanLine(y), bitmap.Width(), info.out_color_space, info.saw_Adobe_marker);
    }
    jpeg_finish_decompress(&info);
}

// Decodes the whole picture, keeping of it the top-left part that fits the area; on a failure,
// returns release 6b's message number and leaves the bitmap holding the rows decoded before it.
std::optional<int> Decode(const std::string& data, int areaWidth, int areaHeight, TBitmap& bitmap)
{
    bitmap = TBitmap();
    TDecompressor decompressor(data);
    if (!RunGuarded(decompressor, ReadHeader, nullptr))
        return Release6bNumberOfFailure(decompressor);
    const jpeg_decompress_struct& info = decompressor.Info();
    // The installed library decodes arithmetic coding; release 6b refuses it when decoding starts.
    if (info.arith_code)
        return ArithmeticNotImplemented;
    if (static_cast<std::uint64_t>(info.image_width) * info.image_height > MaxPicturePixels)
        return OutOfMemory;
    std::optional<TBitmap> pixels = TBitmap::TryCreate(std::min(static_cast<int>(info.image_width), areaWidth),
        std::min(static_cast<int>(info.image_height), areaHeight));
    if (!pixels)
        return OutOfMemory;
    bitmap = std::move(*pixels);
    if (!RunGuarded(decompressor, DecodeRows, &bitmap)) {
        bitmap.Truncate(static_cast<int>(decompressor.Info().output_scanline));
        return Release6bNumberOfFailure(decompressor);
    }
    return std::nullopt;
}

} // namespace

TJPEGImage::TJPEGImage() = default;
TJPEGImage::~TJPEGImage() = default;

TJPEGImage::TJPEGImage(const TJPEGImage& other)
    : m_data(other.m_data)
    , m_state(other.m_state == TState::Empty ? TState::Empty : TState::HeaderRead)
    , m_width(other.m_width)
    , m_height(other.m_height)
    , m_grayscale(other.m_grayscale)
    , m_progressive(other.m_progressive)
{
}

void TJPEGImage::LoadFromStream(TStringStream& stream)
{
    m_data = std::make_shared<const std::string>(stream.ReadRest());
    m_bitmap = TBitmap();
    m_width = 0;
    m_height = 0;
    m_grayscale = false;
    m_progressive = false;
    m_decodedAhead = false;
    m_failureAhead.reset();
    m_state = TState::HeaderRead;
    if (m_data->empty())
        return;

    TDecompressor decompressor(*m_data);
    if (!RunGuarded(decompressor, ReadHeader, nullptr)) {
        m_state = TState::Failed;
        throw EJPEG(Release6bNumberOfFailure(decompressor));
    }
    const jpeg_decompress_struct& info = decompressor.Info();
    m_width = static_cast<int>(info.image_width);
    m_height = static_cast<int>(info.image_height);
    m_grayscale = info.jpeg_color_space == JCS_GRAYSCALE;
    m_progressive = info.progressive_mode;
}

void TJPEGImage::SetDrawnArea(int width, int height)
{
    width = std::max(width, 0);
    height = std::max(height, 0);
    // What was decoded ahead for another area is decoded again for this one.
    if (m_decodedAhead && (width != m_areaWidth || height != m_areaHeight)) {
        m_decodedAhead = false;
        m_failureAhead.reset();
        m_bitmap = TBitmap();
    }
    m_areaWidth = width;
    m_areaHeight = height;
}

const TBitmap& TJPEGImage::DecodedBitmap()
{
    if (m_state != TState::HeaderRead)
        return m_bitmap;
    // Failed until the decode has gone through, so that a throw below is the only report.
    m_state = TState::Failed;
    if (!m_decodedAhead)
        m_failureAhead = Decode(*m_data, m_areaWidth, m_areaHeight, m_bitmap);
    m_decodedAhead = false;
    if (m_failureAhead)
        throw EJPEG(*std::exchange(m_failureAhead, std::nullopt));
    m_state = TState::Decoded;
    return m_bitmap;
}

const TBitmap* TJPEGImage::DecodeAhead()
{
    if (m_state != TState::HeaderRead)
        return m_state == TState::Decoded ? &m_bitmap : nullptr;
    if (!m_decodedAhead) {
        m_failureAhead = Decode(*m_data, m_areaWidth, m_areaHeight, m_bitmap);
        m_decodedAhead = true;
    }
    return m_failureAhead ? nullptr : &m_bitmap;
}

} // namespace graphics
