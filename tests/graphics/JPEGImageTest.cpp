/*
 * Tests TJPEGImage, which reads only the JPEG header on load and decodes on the first
 * DecodedBitmap call (the draw), ending in the HeaderRead, Decoded or Failed state. LoadFailure
 * and DrawFailure turn a thrown EJPEG into its code, so each test can say at which step a failure
 * must surface and that it surfaces only once. Decode, Compare and EqualTopLeft measure decoded
 * bitmaps against each other, and the With... helpers damage encoded pictures in set ways. Further
 * tests cover decoding ahead of the draw, clipping to a drawn area, copies, reloads, and decoding
 * under an address-space limit in a child process.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <sys/resource.h>

#include "graphics/Errors.h"
#include "graphics/JPEGImage.h"
#include "graphics/StringStream.h"
#include "tests/graphics/JpegFixtures.h"

namespace graphics {
namespace {

using namespace fixtures;

// Reads a sample picture from the directory the build passes as TEST_IMAGES_DIR.
std::string TestImage(const std::string& name)
{
    return ReadFile(std::string(TEST_IMAGES_DIR) + "/" + name);
}

// Reads a non-JPEG or other data file from the directory the build passes as GRAPHICS_DATA_DIR.
std::string DataFile(const std::string& name)
{
    return ReadFile(std::string(GRAPHICS_DATA_DIR) + "/" + name);
}

// The load's failure code, or nothing when it loaded.
std::optional<int> LoadFailure(TJPEGImage& image, const std::string& bytes)
{
    // The load reads from the stream's current position, so a fresh stream starts at the first
    // byte.
    TStringStream stream(bytes);
    try {
        image.LoadFromStream(stream);
    } catch (const EJPEG& failure) {
        // Every EJPEG's text must be exactly "JPEG error #" and its code, so this check runs for
        // each failure any test meets.
        EXPECT_EQ(failure.what(), "JPEG error #" + std::to_string(failure.MessageCode()));
        return failure.MessageCode();
    }
    return std::nullopt;
}

// Calling DecodedBitmap is what makes the image decode, so this stands for the first draw; on a
// later call it shows whether a report comes again.
std::optional<int> DrawFailure(TJPEGImage& image)
{
    try {
        image.DecodedBitmap();
    } catch (const EJPEG& failure) {
        EXPECT_EQ(failure.what(), "JPEG error #" + std::to_string(failure.MessageCode()));
        return failure.MessageCode();
    }
    return std::nullopt;
}

// Both the load and the draw must pass; the returned bitmap is a copy of the one the local image
// keeps, because the image is destroyed on return.
TBitmap Decode(const std::string& bytes)
{
    TJPEGImage image;
    EXPECT_EQ(LoadFailure(image, bytes), std::nullopt);
    EXPECT_EQ(DrawFailure(image), std::nullopt);
    return image.DecodedBitmap();
}

// Largest absolute difference of any byte, and the mean difference per byte, between two bitmaps.
struct TDifference {
    int largest = 0;
    double mean = 0;
};

// Compares every byte of every row, colour channels included; sizes that differ give {255, 255},
// which exceeds every tolerance the tests use. Example: one row of 6 bytes where a single byte
// differs by 6 gives largest 6 and mean 1.
TDifference Compare(const TBitmap& a, const TBitmap& b)
{
    TDifference difference;
    EXPECT_EQ(a.Width(), b.Width());
    EXPECT_EQ(a.Height(), b.Height());
    if (a.Width() != b.Width() || a.Height() != b.Height())
        return {255, 255};
    // Summed in a long, since each byte can add up to 255.
    long total = 0;
    for (int y = 0; y < a.Height(); ++y) {
        for (int i = 0; i < a.BytesPerLine(); ++i) {
            const int step = std::abs(a.ScanLine(y)[i] - b.ScanLine(y)[i]);
            difference.largest = std::max(difference.largest, step);
            total += step;
        }
    }
    // The mean divides by all bytes compared, using a's row length for both bitmaps since the
    // sizes already match.
    difference.mean = static_cast<double>(total) / (static_cast<double>(a.BytesPerLine()) * a.Height());
    return difference;
}

// True only when the sizes agree and no byte differs.
bool Equal(const TBitmap& a, const TBitmap& b)
{
    const TDifference difference = Compare(a, b);
    return difference.largest == 0;
}

// A baseline picture whose end of image is replaced by a second frame header: every row
// decodes, and the failure comes when the decoder reads on to the end.
std::string WithSecondFrameAtEnd(const std::string& jpeg)
{
    // Assumes the picture ends with its two-byte end-of-image marker: those two bytes are dropped,
    // a copy of the first SOF0 segment is appended, and a new end marker closes the file.
    const TSegment frame = FirstSegment(jpeg, SOF0);
    std::string broken = jpeg.substr(0, jpeg.size() - 2);
    broken += jpeg.substr(frame.offset, frame.length);
    broken += "\xFF\xD9";
    return broken;
}

// Overwrites 200 bytes a third of the way into the data after the first scan header. Example: the
// scan header ends at byte 600 of a 3600-byte file, so the fill starts at 600 + 3000 / 3 = 1600.
// The picture must reach 200 bytes past that point. The fill byte is not 0xFF, so it starts no
// marker.
std::string WithDamagedScan(std::string jpeg)
{
    const TSegment scan = FirstSegment(jpeg, SOS);
    const std::size_t middle = scan.offset + scan.length + (jpeg.size() - scan.offset - scan.length) / 3;
    std::fill_n(jpeg.begin() + static_cast<std::ptrdiff_t>(middle), 200, '\x5A');
    return jpeg;
}

// Where a case's failure must be raised: during LoadFromStream, or at the first DecodedBitmap
// after a load that passed.
enum class TStage { Load, FirstDraw };

// One failing input: its name for messages, its bytes, the stage that must fail and the expected
// code.
struct TFailureCase {
    const char* name;
    std::string bytes;
    TStage stage;
    int code;
};

// Shared by the failure test and the decode-ahead test. The broken files are built from a 24 x 16
// baseline and a progressive encode of the same size. Load cases are rejected while the header is
// read; FirstDraw cases, the empty body included, load without a report and fail only when
// decoded.
std::vector<TFailureCase> FailureCases()
{
    const std::string baseline = EncodeJpeg({.width = 24, .height = 16});
    const std::string progressive = EncodeJpeg({.width = 24, .height = 16, .coding = TCoding::Progressive});
    return {
        {"html page", "<html><body>Not Found</body></html>\r\n", TStage::Load, 53},
        {"gif picture", DataFile("pixel.gif"), TStage::Load, 53},
        {"png picture", DataFile("pixel.png"), TStage::Load, 53},
        {"single byte", "\xFF", TStage::Load, 53},
        {"start of image only", "\xFF\xD8", TStage::Load, 51},
        {"ends before the frame header", CutBefore(baseline, SOF0), TStage::Load, 51},
        {"frame header without scan", CutBefore(baseline, SOS), TStage::Load, 59},
        {"lossless frame", WithFrameMarker(baseline, 0xC3), TStage::Load, 60},
        {"differential frame", WithFrameMarker(baseline, 0xC5), TStage::Load, 60},
        {"twelve-bit samples", TestImage("testorig12.jpg"), TStage::Load, 15},
        {"wider than 65500", WithDimensions(baseline, 65501, 16), TStage::Load, 41},
        {"taller than 65500", WithDimensions(baseline, 16, 65535), TStage::Load, 41},
        {"empty body", "", TStage::FirstDraw, 42},
        {"arithmetic coding", TestImage("testimgari.jpg"), TStage::FirstDraw, 1},
        {"arithmetic progressive", WithFrameMarker(EncodeJpeg({.coding = TCoding::Arithmetic}), 0xCA),
            TStage::FirstDraw, 1},
        {"no Huffman table", WithoutSegments(baseline, DHT), TStage::FirstDraw, 50},
        {"progressive without Huffman tables", WithoutSegments(progressive, DHT), TStage::FirstDraw, 50},
        {"bitmap past the size limit", WithDimensions(baseline, 10000, 10000), TStage::FirstDraw, 54},
    };
}

// A Load case must leave the image Failed. A FirstDraw case must load to HeaderRead, then fail
// with its code on the first draw and keep an empty bitmap.
TEST(JPEGImageTest, FailuresRaiseTheirCodeAtTheirStage)
{
    for (const TFailureCase& c : FailureCases()) {
        TJPEGImage image;
        const std::optional<int> loadFailure = LoadFailure(image, c.bytes);
        if (c.stage == TStage::Load) {
            EXPECT_EQ(loadFailure, c.code) << "case: " << c.name;
            EXPECT_EQ(image.State(), TJPEGImage::TState::Failed) << "case: " << c.name;
            continue;
        }
        // ASSERT ends the test, because a FirstDraw case that already failed at load cannot be
        // drawn.
        ASSERT_EQ(loadFailure, std::nullopt) << "case: " << c.name;
        EXPECT_EQ(image.State(), TJPEGImage::TState::HeaderRead) << "case: " << c.name;
        EXPECT_EQ(DrawFailure(image), c.code) << "case: " << c.name;
        EXPECT_EQ(image.State(), TJPEGImage::TState::Failed) << "case: " << c.name;
        EXPECT_TRUE(image.DecodedBitmap().Empty()) << "case: " << c.name;
        // Once only: later draws show the kept bitmap without a report.
        EXPECT_EQ(DrawFailure(image), std::nullopt) << "case: " << c.name;
        EXPECT_EQ(DrawFailure(image), std::nullopt) << "case: " << c.name;
    }
}

// The load fills in size, greyscale and progressive flags from the header alone. That is why the
// arithmetic picture loads although its draw fails, why a file cut after its first scan header
// still reports 227 x 149, and why the empty body loads with 0 x 0. Data keeps every byte given.
TEST(JPEGImageTest, LoadReadsTheHeaderOnly)
{
    struct TCase {
        const char* name;
        std::string bytes;
        int width;
        int height;
        bool grayscale;
        bool progressive;
    };
    const TCase cases[] = {
        {"baseline", TestImage("testorig.jpg"), 227, 149, false, false},
        {"progressive", TestImage("testimgp.jpg"), 227, 149, false, true},
        {"greyscale", TestImage("testimggray.jpg"), 227, 149, true, false},
        {"arithmetic", TestImage("testimgari.jpg"), 227, 149, false, false},
        {"cut after the first scan header", CutAfterFirstScanHeader(TestImage("testorig.jpg")), 227, 149, false, false},
        {"empty body", "", 0, 0, false, false},
    };
    for (const TCase& c : cases) {
        TJPEGImage image;
        ASSERT_EQ(LoadFailure(image, c.bytes), std::nullopt) << "case: " << c.name;
        EXPECT_EQ(image.State(), TJPEGImage::TState::HeaderRead) << "case: " << c.name;
        EXPECT_EQ(image.Width(), c.width) << "case: " << c.name;
        EXPECT_EQ(image.Height(), c.height) << "case: " << c.name;
        EXPECT_EQ(image.Grayscale(), c.grayscale) << "case: " << c.name;
        EXPECT_EQ(image.ProgressiveEncoding(), c.progressive) << "case: " << c.name;
        EXPECT_EQ(image.Data()->size(), c.bytes.size()) << "case: " << c.name;
    }
}

// Position 4 skips "junk": Data holds only the bytes from there on, and the stream is left at its
// end.
TEST(JPEGImageTest, LoadTakesTheBytesFromTheStreamPosition)
{
    const std::string jpeg = EncodeJpeg({.width = 8, .height = 8});
    TStringStream stream("junk" + jpeg);
    stream.SetPosition(4);
    TJPEGImage image;
    image.LoadFromStream(stream);
    EXPECT_EQ(*image.Data(), jpeg);
    EXPECT_EQ(stream.Position(), stream.Size());
    EXPECT_EQ(image.DecodedBitmap().Width(), 8);
}

// Each colour space and coding must decode into 3-byte pixels close to the fixture's PatternPixel;
// quality 98 keeps the encoding loss small.
TEST(JPEGImageTest, DecodesInTrueColours)
{
    struct TCase {
        const char* name;
        TColourSpace colourSpace;
        TCoding coding;
    };
    const TCase cases[] = {
        {"YCbCr baseline", TColourSpace::YCbCr, TCoding::Baseline},
        {"YCbCr progressive", TColourSpace::YCbCr, TCoding::Progressive},
        {"RGB declared", TColourSpace::Rgb, TCoding::Baseline},
        {"CMYK", TColourSpace::Cmyk, TCoding::Baseline},
        {"YCCK", TColourSpace::Ycck, TCoding::Baseline},
    };
    constexpr int Width = 45;
    constexpr int Height = 37;
    for (const TCase& c : cases) {
        const TBitmap bitmap = Decode(EncodeJpeg(
            {.width = Width, .height = Height, .colourSpace = c.colourSpace, .coding = c.coding, .quality = 98}));
        ASSERT_EQ(bitmap.Width(), Width) << "case: " << c.name;
        ASSERT_EQ(bitmap.Height(), Height) << "case: " << c.name;
        long total = 0;
        int largest = 0;
        for (int y = 0; y < Height; ++y) {
            for (int x = 0; x < Width; ++x) {
                const auto expected = PatternPixel(x, y, Width, Height);
                for (int channel = 0; channel < 3; ++channel) {
                    // Pixels are 3 bytes each, so channel c of pixel x sits at byte 3 * x + c.
                    const int step = std::abs(bitmap.ScanLine(y)[3 * x + channel] - expected[channel]);
                    total += step;
                    largest = std::max(largest, step);
                }
            }
        }
        // The mean is over 45 * 37 * 3 = 4995 channel values and must stay below 3, with no single
        // value off by 48 or more.
        EXPECT_LT(static_cast<double>(total) / (Width * Height * 3), 3.0) << "case: " << c.name;
        EXPECT_LT(largest, 48) << "case: " << c.name;
    }
}

// Greyscale input must come out with equal red, green and blue. A spread of more than 100 between
// darkest and lightest rules out a flat picture.
TEST(JPEGImageTest, GreyscaleComesOutGrey)
{
    const std::string pictures[]
        = {TestImage("testimggray.jpg"), EncodeJpeg({.width = 30, .height = 20, .colourSpace = TColourSpace::Grey})};
    for (const std::string& picture : pictures) {
        const TBitmap bitmap = Decode(picture);
        ASSERT_FALSE(bitmap.Empty());
        int darkest = 255;
        int lightest = 0;
        for (int y = 0; y < bitmap.Height(); ++y) {
            const std::uint8_t* pixel = bitmap.ScanLine(y);
            for (int x = 0; x < bitmap.Width(); ++x, pixel += 3) {
                ASSERT_TRUE(pixel[0] == pixel[1] && pixel[1] == pixel[2]) << "at " << x << "," << y;
                darkest = std::min<int>(darkest, pixel[0]);
                lightest = std::max<int>(lightest, pixel[0]);
            }
        }
        EXPECT_GT(lightest - darkest, 100);
    }
    // The same photo in colour and in grey agree on brightness.
    const TBitmap colour = Decode(TestImage("testorig.jpg"));
    const TBitmap grey = Decode(TestImage("testimggray.jpg"));
    const int x = 100;
    const int y = 70;
    const std::uint8_t* rgb = colour.ScanLine(y) + 3 * x;
    // Luma from the weights 299, 587 and 114 per thousand, taken at pixel (100, 70) of the colour
    // photo, must be within 8 of the grey photo's value there.
    EXPECT_NEAR((rgb[0] * 299 + rgb[1] * 587 + rgb[2] * 114) / 1000, grey.ScanLine(y)[3 * x], 8);
}

// A progressive picture is decoded in full, not from its first scans only: its result must be
// within mean 1 and largest 24 of the baseline encode of the same content.
TEST(JPEGImageTest, ProgressiveIsDecodedWhole)
{
    const TDifference photo = Compare(Decode(TestImage("testimgp.jpg")), Decode(TestImage("testorig.jpg")));
    EXPECT_LE(photo.mean, 1.0);
    EXPECT_LE(photo.largest, 24);
    const TDifference pattern = Compare(Decode(EncodeJpeg({.width = 64, .height = 48, .coding = TCoding::Progressive})),
        Decode(EncodeJpeg({.width = 64, .height = 48})));
    EXPECT_LE(pattern.mean, 1.0);
    EXPECT_LE(pattern.largest, 24);
}

// A file that ends just after its first scan header decodes without a report, to mid-grey 128
// within 1.
TEST(JPEGImageTest, EndAfterTheFirstScanHeaderShowsMidGrey)
{
    const std::string pictures[] = {TestImage("testorig.jpg"), TestImage("testimgp.jpg"), TestImage("testimggray.jpg")};
    for (const std::string& picture : pictures) {
        TJPEGImage image;
        ASSERT_EQ(LoadFailure(image, CutAfterFirstScanHeader(picture)), std::nullopt);
        ASSERT_EQ(DrawFailure(image), std::nullopt);
        EXPECT_EQ(image.State(), TJPEGImage::TState::Decoded);
        const TBitmap& bitmap = image.DecodedBitmap();
        ASSERT_EQ(bitmap.Width(), 227);
        ASSERT_EQ(bitmap.Height(), 149);
        // The decoder reads the zero bits it pads with as codes for the first MCU (16 x 16),
        // which smooth upsampling smears a little further; from then on it knows the data is
        // missing and leaves every block flat.
        for (int y = 0; y < bitmap.Height(); ++y) {
            // For the first 24 rows, the first 24 pixels (72 bytes) are skipped, since the padding
            // bits are decoded there.
            for (int i = y < 24 ? 24 * 3 : 0; i < bitmap.BytesPerLine(); ++i)
                ASSERT_NEAR(bitmap.ScanLine(y)[i], 128, 1) << "row " << y;
        }
    }
}

// Corrupt entropy data must decode without any report, yet differ somewhere from the intact
// picture's decode.
TEST(JPEGImageTest, DamagedEntropyDataIsShownWithoutAReport)
{
    const std::string pictures[] = {TestImage("testorig.jpg"), TestImage("testimgp.jpg")};
    for (const std::string& picture : pictures) {
        TJPEGImage image;
        ASSERT_EQ(LoadFailure(image, WithDamagedScan(picture)), std::nullopt);
        ASSERT_EQ(DrawFailure(image), std::nullopt);
        EXPECT_EQ(image.State(), TJPEGImage::TState::Decoded);
        const TDifference difference = Compare(image.DecodedBitmap(), Decode(picture));
        EXPECT_GT(difference.largest, 0);
    }
}

// A decode ahead of the first draw reports nothing itself: the draw raises the same failure,
// once, and keeps the same rows, as if it had decoded; a picture that decodes is not decoded
// again by its draw.
TEST(JPEGImageTest, DecodeAheadLeavesTheReportToTheFirstDraw)
{
    // Only the FirstDraw cases apply. DecodeAhead gives nullptr each time it fails and leaves the
    // state at HeaderRead, and it still gives nullptr after the draw has reported.
    for (const TFailureCase& c : FailureCases()) {
        if (c.stage != TStage::FirstDraw)
            continue;
        TJPEGImage image;
        ASSERT_EQ(LoadFailure(image, c.bytes), std::nullopt) << "case: " << c.name;
        EXPECT_EQ(image.DecodeAhead(), nullptr) << "case: " << c.name;
        EXPECT_EQ(image.DecodeAhead(), nullptr) << "case: " << c.name;
        EXPECT_EQ(image.State(), TJPEGImage::TState::HeaderRead) << "case: " << c.name;
        EXPECT_EQ(DrawFailure(image), c.code) << "case: " << c.name;
        EXPECT_EQ(image.State(), TJPEGImage::TState::Failed) << "case: " << c.name;
        EXPECT_EQ(DrawFailure(image), std::nullopt) << "case: " << c.name;
        EXPECT_EQ(image.DecodeAhead(), nullptr) << "case: " << c.name;
    }

    const std::string picture = TestImage("testorig.jpg");
    TJPEGImage late;
    // A failure after all rows are read also makes DecodeAhead give nullptr. The draw still
    // reports 58 and keeps rows equal to the clean decode.
    ASSERT_EQ(LoadFailure(late, WithSecondFrameAtEnd(picture)), std::nullopt);
    EXPECT_EQ(late.DecodeAhead(), nullptr);
    EXPECT_EQ(DrawFailure(late), 58);
    EXPECT_TRUE(Equal(late.DecodedBitmap(), Decode(picture)));

    // With a 90 x 90 drawn area, a decode ahead gives a 90 x 90 bitmap but leaves the image at
    // HeaderRead until it is drawn.
    TJPEGImage clipped;
    ASSERT_EQ(LoadFailure(clipped, picture), std::nullopt);
    clipped.SetDrawnArea(90, 90);
    const TBitmap* ahead = clipped.DecodeAhead();
    ASSERT_NE(ahead, nullptr);
    EXPECT_TRUE(ahead->Width() == 90 && ahead->Height() == 90);
    EXPECT_EQ(clipped.State(), TJPEGImage::TState::HeaderRead);
    // Decoded ahead for another area, it is decoded again for the area it is drawn into.
    clipped.SetDrawnArea(45, 30);
    ahead = clipped.DecodeAhead();
    ASSERT_NE(ahead, nullptr);
    EXPECT_TRUE(ahead->Width() == 45 && ahead->Height() == 30);
    // The draw hands back the very bitmap decoded ahead for this area and only then moves to
    // Decoded; later decodes ahead return it again.
    EXPECT_EQ(&clipped.DecodedBitmap(), ahead);
    EXPECT_EQ(clipped.State(), TJPEGImage::TState::Decoded);
    EXPECT_EQ(clipped.DecodeAhead(), ahead);
    // A reload forgets what was decoded ahead of it.
    ASSERT_EQ(LoadFailure(clipped, WithSecondFrameAtEnd(picture)), std::nullopt);
    EXPECT_EQ(clipped.DecodeAhead(), nullptr);
    // After reloading the clean picture, the draw passes again with no report held over from the
    // failing reload.
    ASSERT_EQ(LoadFailure(clipped, picture), std::nullopt);
    EXPECT_EQ(DrawFailure(clipped), std::nullopt);

    TJPEGImage never;
    // An image that was never loaded has nothing to decode ahead.
    EXPECT_EQ(never.DecodeAhead(), nullptr);
}

// After a late failure the draw keeps the full bitmap, reports 58 once, and later draws return the
// same bitmap object.
TEST(JPEGImageTest, LateFailureKeepsTheRowsAndIsReportedOnce)
{
    const std::string picture = TestImage("testorig.jpg");
    TJPEGImage image;
    ASSERT_EQ(LoadFailure(image, WithSecondFrameAtEnd(picture)), std::nullopt);
    EXPECT_EQ(DrawFailure(image), 58);
    EXPECT_EQ(image.State(), TJPEGImage::TState::Failed);
    const TBitmap& kept = image.DecodedBitmap();
    EXPECT_TRUE(Equal(kept, Decode(picture)));
    EXPECT_EQ(DrawFailure(image), std::nullopt);
    EXPECT_EQ(&image.DecodedBitmap(), &kept);
}

// A reload returns to HeaderRead, so the next draw decodes the new 45 x 45 picture. A reload that
// fails leaves an empty bitmap and a width of 0.
TEST(JPEGImageTest, ReloadDropsTheDecodedBitmap)
{
    TJPEGImage image;
    ASSERT_EQ(LoadFailure(image, EncodeJpeg({.width = 120, .height = 100})), std::nullopt);
    EXPECT_EQ(image.DecodedBitmap().Width(), 120);
    ASSERT_EQ(LoadFailure(image, EncodeJpeg({.width = 45, .height = 45})), std::nullopt);
    EXPECT_EQ(image.State(), TJPEGImage::TState::HeaderRead);
    EXPECT_TRUE(image.DecodedBitmap().Width() == 45 && image.DecodedBitmap().Height() == 45);
    ASSERT_EQ(LoadFailure(image, "<html>"), 53);
    EXPECT_TRUE(image.DecodedBitmap().Empty());
    EXPECT_EQ(image.Width(), 0);
}

// The copy points at the same bytes as the original but starts at HeaderRead, even though the
// original was decoded; its own decode must match the original's byte for byte.
TEST(JPEGImageTest, CopySharesTheBytesAndDecodesAfresh)
{
    TJPEGImage original;
    ASSERT_EQ(LoadFailure(original, TestImage("testorig.jpg")), std::nullopt);
    const TBitmap& decoded = original.DecodedBitmap();
    TJPEGImage copy(original);
    EXPECT_EQ(copy.Data(), original.Data());
    EXPECT_EQ(copy.State(), TJPEGImage::TState::HeaderRead);
    EXPECT_EQ(copy.Width(), 227);
    EXPECT_TRUE(Equal(copy.DecodedBitmap(), decoded));

    TJPEGImage never;
    // A copy of a never-loaded image is itself Empty.
    EXPECT_EQ(TJPEGImage(never).State(), TJPEGImage::TState::Empty);
    EXPECT_TRUE(never.DecodedBitmap().Empty());
}

// The picture as the avatar box keeps it: only what fits 90 x 90 from the top-left.
std::optional<int> DrawFailureIn90x90(TJPEGImage& image, const std::string& bytes)
{
    // The area is set after the load and before the draw, which is the order the avatar box uses.
    EXPECT_EQ(LoadFailure(image, bytes), std::nullopt);
    image.SetDrawnArea(90, 90);
    return DrawFailure(image);
}

// True when every row of part matches the start of the same row in whole; part must not be wider
// or taller than whole.
bool EqualTopLeft(const TBitmap& part, const TBitmap& whole)
{
    if (part.Width() > whole.Width() || part.Height() > whole.Height())
        return false;
    for (int y = 0; y < part.Height(); ++y) {
        if (!std::equal(part.ScanLine(y), part.ScanLine(y) + part.BytesPerLine(), whole.ScanLine(y)))
            return false;
    }
    return true;
}

// The kept bitmap is the smaller of the picture and 90 on each side, taken from the top-left of
// the full decode, for every coding and colour space and for a 4000 x 3000 picture.
TEST(JPEGImageTest, DrawnAreaKeepsTheTopLeftOfTheWholeDecode)
{
    const std::string photo = TestImage("testorig.jpg");
    struct TCase {
        const char* name;
        std::string bytes;
        int width;
        int height;
    };
    const TCase cases[] = {
        {"larger than the area", EncodeJpeg({.width = 120, .height = 100}), 90, 90},
        {"smaller than the area", EncodeJpeg({.width = 45, .height = 45}), 45, 45},
        {"wider only", EncodeJpeg({.width = 200, .height = 30}), 90, 30},
        {"progressive photo", TestImage("testimgp.jpg"), 90, 90},
        {"greyscale photo", TestImage("testimggray.jpg"), 90, 90},
        {"CMYK", EncodeJpeg({.width = 100, .height = 95, .colourSpace = TColourSpace::Cmyk}), 90, 90},
        {"cut after the first scan header", CutAfterFirstScanHeader(photo), 90, 90},
        {"a real 4000 x 3000 photo", Enlarged(photo, 4000, 3000), 90, 90},
    };
    for (const TCase& c : cases) {
        TJPEGImage clipped;
        ASSERT_EQ(DrawFailureIn90x90(clipped, c.bytes), std::nullopt) << "case: " << c.name;
        EXPECT_EQ(clipped.State(), TJPEGImage::TState::Decoded) << "case: " << c.name;
        const TBitmap& kept = clipped.DecodedBitmap();
        EXPECT_EQ(kept.Width(), c.width) << "case: " << c.name;
        EXPECT_EQ(kept.Height(), c.height) << "case: " << c.name;
        EXPECT_TRUE(EqualTopLeft(kept, Decode(c.bytes))) << "case: " << c.name;
        // The picture keeps its natural size, which places it in the box.
        EXPECT_GT(clipped.Width() * clipped.Height(), 0) << "case: " << c.name;
    }
}

// A failure raised after the area's rows are decoded still keeps those 90 x 90 rows and is
// reported only once.
TEST(JPEGImageTest, FailureInsideTheDrawnAreaKeepsItsRows)
{
    const std::string picture = TestImage("testorig.jpg");
    TJPEGImage image;
    EXPECT_EQ(DrawFailureIn90x90(image, WithSecondFrameAtEnd(picture)), 58);
    const TBitmap& kept = image.DecodedBitmap();
    EXPECT_EQ(kept.Width(), 90);
    EXPECT_EQ(kept.Height(), 90);
    EXPECT_TRUE(EqualTopLeft(kept, Decode(picture)));
    EXPECT_EQ(DrawFailure(image), std::nullopt);
}

TEST(JPEGImageTest, FewBytesDeclaringAHugePicture)
{
    // Each file is a 16 x 16 picture whose frame header declares the size; the decoder runs
    // through every declared row, padding the missing data.
    const std::string baseline = EncodeJpeg({.width = 16, .height = 16});
    const std::string progressive = EncodeJpeg({.width = 16, .height = 16, .coding = TCoding::Progressive});
    struct TCase {
        const char* name;
        std::string bytes;
        std::optional<int> failure;
    };
    // Each case gives the exact code its draw must raise, or none.
    const TCase cases[] = {
        {"baseline 3000 x 3000", WithDimensions(baseline, 3000, 3000), std::nullopt},
        {"baseline 65500 wide", WithDimensions(baseline, 65500, 64), std::nullopt},
        // Its coefficients for the whole picture pass libjpeg's memory limit.
        {"progressive 8000 x 8000", WithDimensions(progressive, 8000, 8000), 49},
        {"progressive 2000 x 2000", WithDimensions(progressive, 2000, 2000), std::nullopt},
        {"baseline 65500 x 65500", WithDimensions(baseline, 65500, 65500), 54},
        {"progressive 65500 x 65500", WithDimensions(progressive, 65500, 65500), 54},
    };
    for (const TCase& c : cases) {
        TJPEGImage image;
        EXPECT_EQ(DrawFailureIn90x90(image, c.bytes), c.failure) << "case: " << c.name;
        const TBitmap& kept = image.DecodedBitmap();
        if (c.failure) {
            EXPECT_EQ(image.State(), TJPEGImage::TState::Failed) << "case: " << c.name;
            EXPECT_TRUE(kept.Empty()) << "case: " << c.name;
            continue;
        }
        EXPECT_EQ(image.State(), TJPEGImage::TState::Decoded) << "case: " << c.name;
        EXPECT_EQ(kept.Width(), 90) << "case: " << c.name;
        // The kept height is the declared height capped at 90: for example 64 for the 65500 x 64
        // picture.
        EXPECT_EQ(kept.Height(), std::min(image.Height(), 90)) << "case: " << c.name;
    }
}

// VmSize in /proc/self/status is given in kB, so it is multiplied by 1024. stol skips the spaces
// after the label and stops at " kB". A missing line gives 0.
long VmSizeBytes()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmSize:", 0) == 0)
            return std::stol(line.substr(7)) * 1024;
    return 0;
}

// Decodes under an address-space limit a little above what the process uses, and exits with
// the failure's code (0 when it drew).
[[noreturn]] void DrawWithLittleMemoryLeft(const std::string& bytes, int area)
{
    TJPEGImage image;
    if (LoadFailure(image, bytes))
        std::_Exit(100);
    image.SetDrawnArea(area, area);
    // The soft address-space limit is the process's current size plus 16 MiB (16 << 20 = 16777216
    // bytes), and the hard limit is left unbounded. It is set after the load, so only the draw
    // runs under it.
    const rlimit limit{static_cast<rlim_t>(VmSizeBytes() + (16l << 20)), RLIM_INFINITY};
    setrlimit(RLIMIT_AS, &limit);
    // _Exit ends the child at once with the draw's code, or 0; the 100 above marks a load failure
    // and is distinct from every expected code.
    std::_Exit(DrawFailure(image).value_or(0));
}

// Each EXPECT_EXIT runs the helper in a child process, so the address-space limit never reaches
// the test process.
TEST(JPEGImageTest, MemoryThatCannotBeHadIsAJpegFailure)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer reserves more address space than the limit leaves";
#endif
    // The threadsafe style re-runs the test binary in the child rather than only forking.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // libjpeg's coefficients (27 MB), then a whole bitmap (48 MB), past the limit.
    const std::string progressive
        = WithDimensions(EncodeJpeg({.width = 16, .height = 16, .coding = TCoding::Progressive}), 3000, 3000);
    // At 3000 x 3000 a progressive picture fails with 54 even with a 90 x 90 area, as the existing
    // note on coefficients explains.
    EXPECT_EXIT(DrawWithLittleMemoryLeft(progressive, 90), testing::ExitedWithCode(54), "");
    // The same baseline file drawn into an unbounded area needs a whole bitmap and fails with 54,
    // but drawn into 90 x 90 it passes.
    const std::string baseline = WithDimensions(EncodeJpeg({.width = 16, .height = 16}), 4000, 4000);
    EXPECT_EXIT(DrawWithLittleMemoryLeft(baseline, std::numeric_limits<int>::max()), testing::ExitedWithCode(54), "");
    // The box's part of it needs no more than a few rows.
    EXPECT_EXIT(DrawWithLittleMemoryLeft(baseline, 90), testing::ExitedWithCode(0), "");
}

// The load and draw results are captured before unsetenv, so the variable is cleared before any
// check runs, while the picture must still decode to its full 149 rows.
TEST(JPEGImageTest, IgnoresTheMemoryLimitFromTheEnvironment)
{
    // libjpeg reads JPEGMEM and, with a small limit, fails a progressive picture for want of a
    // backing store; the program takes no settings from its environment.
    ASSERT_EQ(setenv("JPEGMEM", "1K", 1), 0);
    TJPEGImage image;
    const std::optional<int> loadFailure = LoadFailure(image, TestImage("testimgp.jpg"));
    const std::optional<int> drawFailure = DrawFailure(image);
    unsetenv("JPEGMEM");
    EXPECT_EQ(loadFailure, std::nullopt);
    EXPECT_EQ(drawFailure, std::nullopt);
    EXPECT_EQ(image.DecodedBitmap().Height(), 149);
}

} // namespace
} // namespace graphics
