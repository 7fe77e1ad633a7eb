#include "graphics/Bitmap.h"

#include <cstddef>

namespace graphics {

TBitmap::TBitmap(int width, int height)
    : m_width(width)
    , m_height(height)
    , m_pixels(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3)
{
}

std::uint8_t* TBitmap::ScanLine(int y)
{
    return m_pixels.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(BytesPerLine());
}

const std::uint8_t* TBitmap::ScanLine(int y) const
{
    return m_pixels.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(BytesPerLine());
}

} // namespace graphics
