#pragma once

#include <functional>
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
    void SetOnChange(std::function<void()> onChange);

private:
    std::unique_ptr<TJPEGImage> m_graphic;
    std::function<void()> m_onChange;
};

} // namespace graphics
