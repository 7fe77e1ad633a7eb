#include "graphics/JPEGImage.h"

#include "graphics/Errors.h"
#include "graphics/StringStream.h"

namespace graphics {

// FIXME: placeholder until the libjpeg decoder lands; accepts nothing.
TJPEGImage::TJPEGImage() = default;
TJPEGImage::~TJPEGImage() = default;
TJPEGImage::TJPEGImage(const TJPEGImage& other)
    : m_data(other.m_data)
    , m_state(other.m_state == TState::Empty ? TState::Empty : TState::HeaderRead)
    , m_width(other.m_width)
    , m_height(other.m_height)
{
}

void TJPEGImage::LoadFromStream(TStringStream& stream)
{
    m_data = std::make_shared<const std::string>(stream.ReadRest());
    throw EJPEG(53);
}

const TBitmap& TJPEGImage::DecodedBitmap()
{
    return m_bitmap;
}

} // namespace graphics
