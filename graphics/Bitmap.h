#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

namespace graphics {

// Plain 24-bit pixels, three bytes a pixel in the order R, G, B, rows top to bottom.
class TBitmap {
public:
    TBitmap() = default;
    // A black bitmap; throws std::bad_alloc when its memory cannot be had.
    TBitmap(int width, int height);
    TBitmap(const TBitmap& other);
    TBitmap& operator=(const TBitmap& other);
    TBitmap(TBitmap&& other) noexcept;
    TBitmap& operator=(TBitmap&& other) noexcept;
    ~TBitmap();

    // A bitmap whose pixels are left for the caller to write, or nothing when its memory
    // cannot be had.
    static std::optional<TBitmap> TryCreate(int width, int height);

    int Width() const { return m_width; }
    int Height() const { return m_height; }
    bool Empty() const { return m_width == 0 || m_height == 0; }
    std::uint8_t* ScanLine(int y);
    const std::uint8_t* ScanLine(int y) const;
    int BytesPerLine() const { return m_width * 3; }

    // Keeps only the top rows; a height of 0 leaves an empty bitmap.
    void Truncate(int height);

private:
    std::size_t ByteCount() const;

    int m_width = 0;
    int m_height = 0;
    std::unique_ptr<std::uint8_t[]> m_pixels;
};

} // namespace graphics
