/*
 * Builds small JPEG files in memory with libjpeg's compressor, then edits their bytes to make
 * damaged variants for decoder tests. EncodeJpeg and Enlarged both fill a TCompressor one row at a
 * time and take the bytes from Finish. Segments walks the marker structure into offset and length
 * records. FirstSegment and every cutting or rewriting function find their bytes through it. A
 * missing file or segment throws std::logic_error.
 */
#include "tests/graphics/JpegFixtures.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <vector>

#include <jpeglib.h>

namespace graphics::fixtures {

namespace {

// Matches frame headers C0 to CF but leaves out DHT, C8 and CC, so FirstSegment can take a request
// for SOF0 to mean any frame type, progressive and arithmetic included.
bool IsFrameMarker(std::uint8_t marker)
{
    return marker >= 0xC0 && marker <= 0xCF && marker != DHT && marker != 0xC8 && marker != 0xCC;
}

void FailFixture(const std::string& what)
{
    throw std::logic_error("fixture: " + what);
}

// One compressor writing a file into memory.
class TCompressor {
public:
    // The error manager must be set before jpeg_create_compress. jpeg_mem_dest has libjpeg
    // allocate m_buffer and keep m_size current, and Finish reads both.
    TCompressor()
    {
        Info.err = jpeg_std_error(&m_error);
        jpeg_create_compress(&Info);
        jpeg_mem_dest(&Info, &m_buffer, &m_size);
    }
    // m_buffer may still be null if nothing was written, and freeing null does nothing.
    ~TCompressor()
    {
        jpeg_destroy_compress(&Info);
        std::free(m_buffer);
    }
    TCompressor(const TCompressor&) = delete;
    TCompressor& operator=(const TCompressor&) = delete;

    // The row must hold image_width times input_components samples, and each call writes the next
    // scanline.
    void WriteRow(std::vector<JSAMPLE>& row)
    {
        JSAMPROW rowPointer = row.data();
        jpeg_write_scanlines(&Info, &rowPointer, 1);
    }
    // Call this only after all image_height rows are written. The buffer is complete only once
    // jpeg_finish_compress has flushed it, and it is still freed by the destructor after the bytes
    // are copied out.
    std::string Finish()
    {
        jpeg_finish_compress(&Info);
        return std::string(reinterpret_cast<const char*>(m_buffer), m_size);
    }

    // Public so that callers can set the image parameters before jpeg_start_compress.
    jpeg_compress_struct Info{};

private:
    jpeg_error_mgr m_error{};
    unsigned char* m_buffer = nullptr;
    unsigned long m_size = 0;
};

} // namespace

// Red rises with x, green with y, and blue falls along the diagonal. For width 16, x=15 gives
// 15*255/15=255. The max(...,1) keeps a one-pixel side from dividing by zero.
std::array<std::uint8_t, 3> PatternPixel(int x, int y, int width, int height)
{
    return {static_cast<std::uint8_t>(x * 255 / std::max(width - 1, 1)),
        static_cast<std::uint8_t>(y * 255 / std::max(height - 1, 1)),
        static_cast<std::uint8_t>(255 - (x + y) * 255 / std::max(width + height - 2, 1))};
}

std::string EncodeJpeg(const TEncodeOptions& options)
{
    TCompressor compressor;
    jpeg_compress_struct& info = compressor.Info;

    // CMYK and YCCK both take four inverted CMYK samples. Grey takes one sample and everything
    // else takes three RGB samples.
    const bool grey = options.colourSpace == TColourSpace::Grey;
    const bool fourInks = options.colourSpace == TColourSpace::Cmyk || options.colourSpace == TColourSpace::Ycck;
    info.image_width = static_cast<JDIMENSION>(options.width);
    info.image_height = static_cast<JDIMENSION>(options.height);
    info.input_components = grey ? 1 : fourInks ? 4 : 3;
    info.in_color_space = grey ? JCS_GRAYSCALE : fourInks ? JCS_CMYK : JCS_RGB;
    // jpeg_set_defaults picks the stored colour space from in_color_space, so it must come after
    // that line. The switch then overrides it for Rgb, Cmyk and Ycck, while YCbCr and Grey keep
    // the defaults.
    jpeg_set_defaults(&info);
    switch (options.colourSpace) {
    case TColourSpace::Rgb:
        jpeg_set_colorspace(&info, JCS_RGB);
        break;
    case TColourSpace::Cmyk:
        jpeg_set_colorspace(&info, JCS_CMYK);
        break;
    case TColourSpace::Ycck:
        jpeg_set_colorspace(&info, JCS_YCCK);
        break;
    default:
        break;
    }
    // TRUE keeps the quantisation tables baseline-compatible.
    jpeg_set_quality(&info, options.quality, TRUE);
    if (options.coding == TCoding::Progressive)
        jpeg_simple_progression(&info);
    if (options.coding == TCoding::Arithmetic)
        info.arith_code = TRUE;
    jpeg_start_compress(&info, TRUE);

    std::vector<JSAMPLE> row(static_cast<std::size_t>(options.width) * static_cast<std::size_t>(info.input_components));
    while (info.next_scanline < info.image_height) {
        const int y = static_cast<int>(info.next_scanline);
        for (int x = 0; x < options.width; ++x) {
            auto rgb = options.uniform ? options.colour : PatternPixel(x, y, options.width, options.height);
            if (options.textured) {
                // The multiplicative hash gives each channel a different byte of noise. Taking
                // that byte modulo 64 and subtracting 32 gives an offset from -32 to 31, clamped
                // to the sample range: 250 + 31 = 281 becomes 255.
                const unsigned noise = (static_cast<unsigned>(x) * 2654435761u) ^ (static_cast<unsigned>(y) * 40503u);
                for (int channel = 0; channel < 3; ++channel) {
                    const int value = rgb[channel] + static_cast<int>((noise >> (8 * channel)) % 64) - 32;
                    rgb[channel] = static_cast<std::uint8_t>(std::clamp(value, 0, 255));
                }
            }
            JSAMPLE* pixel = row.data() + static_cast<std::size_t>(x) * static_cast<std::size_t>(info.input_components);
            if (grey) {
                // Luma weights scaled by 1000, with 500 added to round. Red (255,0,0) gives
                // (76245+500)/1000 = 76.
                pixel[0] = static_cast<JSAMPLE>((rgb[0] * 299 + rgb[1] * 587 + rgb[2] * 114 + 500) / 1000);
            } else if (fourInks) {
                // Stored inverted, as Adobe's programs write CMYK: 255 means no ink.
                const int black = 255 - std::max({rgb[0], rgb[1], rgb[2]});
                for (int channel = 0; channel < 3; ++channel) {
                    // The guard avoids dividing by zero for pure black. Orange (255,128,0) has
                    // black 0 and inks 0, 127 and 255, stored as 255, 128 and 0 with K stored as
                    // 255.
                    const int ink = black == 255 ? 0 : (255 - rgb[channel] - black) * 255 / (255 - black);
                    pixel[channel] = static_cast<JSAMPLE>(255 - ink);
                }
                pixel[3] = static_cast<JSAMPLE>(255 - black);
            } else {
                std::copy(rgb.begin(), rgb.end(), pixel);
            }
        }
        compressor.WriteRow(row);
    }
    return compressor.Finish();
}

std::string Enlarged(const std::string& jpeg, int width, int height, int quality)
{
    jpeg_decompress_struct source{};
    jpeg_error_mgr sourceError{};
    source.err = jpeg_std_error(&sourceError);
    jpeg_create_decompress(&source);
    jpeg_mem_src(&source, reinterpret_cast<const unsigned char*>(jpeg.data()), static_cast<unsigned long>(jpeg.size()));
    jpeg_read_header(&source, TRUE);
    // Asking for RGB output after reading the header makes each decoded row output_width*3
    // samples, which is what sourceStride assumes.
    source.out_color_space = JCS_RGB;
    jpeg_start_decompress(&source);
    const std::size_t sourceStride = static_cast<std::size_t>(source.output_width) * 3;
    std::vector<JSAMPLE> original(sourceStride * source.output_height);
    while (source.output_scanline < source.output_height) {
        JSAMPROW row = original.data() + sourceStride * source.output_scanline;
        jpeg_read_scanlines(&source, &row, 1);
    }
    // Saved before the decompressor is destroyed.
    const std::size_t sourceWidth = source.output_width;
    const std::size_t sourceHeight = source.output_height;
    jpeg_finish_decompress(&source);
    jpeg_destroy_decompress(&source);

    TCompressor compressor;
    jpeg_compress_struct& info = compressor.Info;
    info.image_width = static_cast<JDIMENSION>(width);
    info.image_height = static_cast<JDIMENSION>(height);
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, quality, TRUE);
    jpeg_start_compress(&info, TRUE);
    std::vector<JSAMPLE> row(static_cast<std::size_t>(width) * 3);
    while (info.next_scanline < info.image_height) {
        // Nearest-neighbour scaling: enlarging 16 rows to 64, output row 10 reads source row
        // 10*16/64 = 2. Columns are mapped the same way.
        const std::size_t sourceY = info.next_scanline * sourceHeight / static_cast<std::size_t>(height);
        for (std::size_t x = 0; x < static_cast<std::size_t>(width); ++x) {
            const JSAMPLE* pixel
                = original.data() + sourceStride * sourceY + 3 * (x * sourceWidth / static_cast<std::size_t>(width));
            std::copy_n(pixel, 3, row.data() + 3 * x);
        }
        compressor.WriteRow(row);
    }
    return compressor.Finish();
}

std::string ReadFile(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        FailFixture("cannot open " + path);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// SOI and EOI have no length field. Every other marker adds its big-endian length, which counts
// the length field but not FF and the marker: FF DB 00 43 spans 2+67=69 bytes. Bytes after an SOS
// header are stepped over one at a time, and a length may run past the end of a truncated file.
std::vector<TSegment> Segments(const std::string& jpeg)
{
    const auto byte = [&](std::size_t at) { return static_cast<std::uint8_t>(jpeg[at]); };
    std::vector<TSegment> segments;
    std::size_t at = 0;
    while (at + 1 < jpeg.size()) {
        if (byte(at) != 0xFF) {
            ++at;
            continue;
        }
        const std::uint8_t marker = byte(at + 1);
        if (marker == 0x00 || marker == 0xFF || (marker >= 0xD0 && marker <= 0xD7)) {
            // Stuffed byte, fill byte or restart marker inside entropy-coded data.
            ++at;
            continue;
        }
        std::size_t length = 2;
        if (marker != 0xD8 && marker != EOI && at + 3 < jpeg.size())
            length += static_cast<std::size_t>(byte(at + 2)) << 8 | byte(at + 3);
        segments.push_back({marker, at, length});
        at += length;
    }
    return segments;
}

TSegment FirstSegment(const std::string& jpeg, std::uint8_t marker)
{
    for (const TSegment& segment : Segments(jpeg)) {
        // A request for SOF0 also accepts any other frame marker, so progressive files work too.
        if (segment.marker == marker || (marker == SOF0 && IsFrameMarker(segment.marker)))
            return segment;
    }
    FailFixture("no marker segment");
    return {};
}

std::string WithoutSegments(std::string jpeg, std::uint8_t marker)
{
    const std::vector<TSegment> segments = Segments(jpeg);
    // Erasing from the last segment back keeps the offsets of earlier segments valid.
    for (auto segment = segments.rbegin(); segment != segments.rend(); ++segment) {
        if (segment->marker == marker)
            jpeg.erase(segment->offset, segment->length);
    }
    return jpeg;
}

// Keeps the first scan header but drops its entropy-coded data and everything after it.
std::string CutAfterFirstScanHeader(const std::string& jpeg)
{
    const TSegment scan = FirstSegment(jpeg, SOS);
    return jpeg.substr(0, scan.offset + scan.length);
}

// CutBefore(jpeg, EOI) returns the whole file without its end marker.
std::string CutBefore(const std::string& jpeg, std::uint8_t marker)
{
    return jpeg.substr(0, FirstSegment(jpeg, marker).offset);
}

std::string WithFrameMarker(std::string jpeg, std::uint8_t marker)
{
    // Offset+1 is the marker byte after FF, so only the frame type changes and the segment body
    // stays as it was.
    jpeg[FirstSegment(jpeg, SOF0).offset + 1] = static_cast<char>(marker);
    return jpeg;
}

std::string WithDimensions(std::string jpeg, int width, int height)
{
    // FF Cn, length (2), precision (1), height (2), width (2).
    const std::size_t frame = FirstSegment(jpeg, SOF0).offset;
    // Written big-endian, so a value above 65535 keeps only its low 16 bits.
    jpeg[frame + 5] = static_cast<char>(height >> 8);
    jpeg[frame + 6] = static_cast<char>(height & 0xFF);
    jpeg[frame + 7] = static_cast<char>(width >> 8);
    jpeg[frame + 8] = static_cast<char>(width & 0xFF);
    return jpeg;
}

} // namespace graphics::fixtures
