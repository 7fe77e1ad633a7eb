#include "graphics/Picture.h"

#include <utility>

#include "graphics/JPEGImage.h"

namespace graphics {

TPicture::TPicture() = default;
TPicture::~TPicture() = default;

void TPicture::Assign(const TJPEGImage& picture)
{
    m_graphic = std::make_unique<TJPEGImage>(picture);
    if (m_onChange)
        m_onChange();
}

void TPicture::SetOnChange(std::function<void()> onChange)
{
    m_onChange = std::move(onChange);
}

} // namespace graphics
