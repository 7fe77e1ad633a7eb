#pragma once

#include <functional>
#include <limits>
#include <memory>

namespace graphics {

class TJPEGImage;

// The avatar box's holder: at most one picture object, owned.
class TPicture {
public:
    TPicture();
    ~TPicture();

    // Takes a new picture object sharing the given picture's bytes and releases the one
    // held before, with its bitmap; then tells the box to repaint.
    void Assign(const TJPEGImage& picture);
    TJPEGImage* Graphic() const { return m_graphic.get(); }
    // The largest area the box ever draws a picture into; every picture held from now on
    // that is not yet drawn keeps only what fits it. Unlimited until set.
    void SetDrawnArea(int width, int height);
    void SetOnChange(std::function<void()> onChange);

private:
    std::unique_ptr<TJPEGImage> m_graphic;
    std::function<void()> m_onChange;
    int m_areaWidth = std::numeric_limits<int>::max();
    int m_areaHeight = std::numeric_limits<int>::max();
};

} // namespace graphics
