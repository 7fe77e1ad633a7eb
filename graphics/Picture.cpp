#include "graphics/Picture.h"

#include <utility>

#include "graphics/JPEGImage.h"

namespace graphics {

TPicture::TPicture() = default;
TPicture::~TPicture() = default;

void TPicture::Assign(const TJPEGImage& picture)
{
    m_graphic = std::make_unique<TJPEGImage>(picture);
    m_graphic->SetDrawnArea(m_areaWidth, m_areaHeight);
    if (m_onChange)
        m_onChange();
}

void TPicture::SetDrawnArea(int width, int height)
{
    m_areaWidth = width;
    m_areaHeight = height;
    if (m_graphic != nullptr && m_graphic->State() == TJPEGImage::TState::HeaderRead)
        m_graphic->SetDrawnArea(width, height);
}

void TPicture::SetOnChange(std::function<void()> onChange)
{
    m_onChange = std::move(onChange);
}

} // namespace graphics
