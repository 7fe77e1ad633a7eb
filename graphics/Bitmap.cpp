/*
 * Owns a pixel buffer of three bytes per pixel, sized width times height. TryCreate is the
 * allocating path and reports a failed allocation as nullopt; the constructor turns that into
 * std::bad_alloc and zero-fills the pixels, which TryCreate leaves unset. Copies duplicate the
 * buffer, while moves hand it over and leave the source at 0 x 0 with no pixels. Truncate only
 * lowers the height and keeps the buffer.
 */
#include "graphics/Bitmap.h"

#include <algorithm>
#include <new>
#include <utility>

namespace graphics {

TBitmap::TBitmap(int width, int height)
{
    std::optional<TBitmap> bitmap = TryCreate(width, height);
    if (!bitmap)
        throw std::bad_alloc();
    *this = std::move(*bitmap);
    // For a zero or negative size ByteCount is 0, so nothing is written.
    std::fill_n(m_pixels.get(), ByteCount(), std::uint8_t{0});
}

TBitmap::TBitmap(const TBitmap& other)
    : m_width(other.m_width)
    , m_height(other.m_height)
{
    if (other.m_pixels) {
        m_pixels.reset(new std::uint8_t[other.ByteCount()]);
        std::copy_n(other.m_pixels.get(), other.ByteCount(), m_pixels.get());
    }
}

TBitmap& TBitmap::operator=(const TBitmap& other)
{
    // The copy is built in full before anything is replaced, so a throwing allocation leaves this
    // bitmap as it was.
    if (this != &other)
        *this = TBitmap(other);
    return *this;
}

TBitmap::TBitmap(TBitmap&& other) noexcept
    : m_width(std::exchange(other.m_width, 0))
    , m_height(std::exchange(other.m_height, 0))
    , m_pixels(std::move(other.m_pixels))
{
}

TBitmap& TBitmap::operator=(TBitmap&& other) noexcept
{
    m_width = std::exchange(other.m_width, 0);
    m_height = std::exchange(other.m_height, 0);
    m_pixels = std::move(other.m_pixels);
    return *this;
}

TBitmap::~TBitmap() = default;

std::optional<TBitmap> TBitmap::TryCreate(int width, int height)
{
    TBitmap bitmap;
    // Only a failed allocation gives nullopt; sizes of zero or below give an empty bitmap.
    if (width <= 0 || height <= 0)
        return bitmap;
    bitmap.m_width = width;
    bitmap.m_height = height;
    // For example, 100 x 50 asks for 15000 bytes.
    bitmap.m_pixels.reset(new (std::nothrow) std::uint8_t[bitmap.ByteCount()]);
    if (!bitmap.m_pixels)
        return std::nullopt;
    return bitmap;
}

std::uint8_t* TBitmap::ScanLine(int y)
{
    // The offset is computed in size_t so that y times the row length cannot overflow int on large
    // bitmaps.
    return m_pixels.get() + static_cast<std::size_t>(y) * static_cast<std::size_t>(BytesPerLine());
}

const std::uint8_t* TBitmap::ScanLine(int y) const
{
    return m_pixels.get() + static_cast<std::size_t>(y) * static_cast<std::size_t>(BytesPerLine());
}

void TBitmap::Truncate(int height)
{
    if (height <= 0) {
        *this = TBitmap();
        return;
    }
    // A larger height leaves the bitmap as it is, and ByteCount then counts only the kept rows.
    m_height = std::min(height, m_height);
}

std::size_t TBitmap::ByteCount() const
{
    return static_cast<std::size_t>(m_width) * static_cast<std::size_t>(m_height) * 3;
}

} // namespace graphics
