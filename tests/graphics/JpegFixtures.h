#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Small JPEG files made in code with libjpeg's compressor, and the byte surgery that turns
// them into the broken files the decoder must cope with.
namespace graphics::fixtures {

enum class TColourSpace { YCbCr, Rgb, Grey, Cmyk, Ycck };
enum class TCoding { Baseline, Progressive, Arithmetic };

struct TEncodeOptions {
    int width = 16;
    int height = 16;
    TColourSpace colourSpace = TColourSpace::YCbCr;
    TCoding coding = TCoding::Baseline;
    int quality = 90;
    // Every pixel this colour instead of the gradient pattern.
    bool uniform = false;
    // Fine noise over the gradient, so that the picture codes about as densely as a photo.
    bool textured = false;
    std::array<std::uint8_t, 3> colour{0, 0, 0};
};

// The gradient the encoder draws where the picture is not uniform.
std::array<std::uint8_t, 3> PatternPixel(int x, int y, int width, int height);

std::string EncodeJpeg(const TEncodeOptions& options);

// A colour picture decoded with libjpeg and written again as a baseline file of the given
// size, each pixel taken from the nearest pixel of the original: a real photo made larger.
std::string Enlarged(const std::string& jpeg, int width, int height, int quality = 90);

std::string ReadFile(const std::string& path);

// One marker segment: its marker byte, the offset of its FF and its length with the marker.
struct TSegment {
    std::uint8_t marker;
    std::size_t offset;
    std::size_t length;
};

// Every marker segment of the file in order; entropy-coded data is skipped.
std::vector<TSegment> Segments(const std::string& jpeg);
// The first segment with this marker; fails the calling test when there is none.
TSegment FirstSegment(const std::string& jpeg, std::uint8_t marker);

std::string WithoutSegments(std::string jpeg, std::uint8_t marker);
std::string CutAfterFirstScanHeader(const std::string& jpeg);
std::string CutBefore(const std::string& jpeg, std::uint8_t marker);
std::string WithFrameMarker(std::string jpeg, std::uint8_t marker);
std::string WithDimensions(std::string jpeg, int width, int height);

constexpr std::uint8_t SOF0 = 0xC0;
constexpr std::uint8_t SOF2 = 0xC2;
constexpr std::uint8_t DHT = 0xC4;
constexpr std::uint8_t SOS = 0xDA;
constexpr std::uint8_t DQT = 0xDB;
constexpr std::uint8_t EOI = 0xD9;

} // namespace graphics::fixtures
