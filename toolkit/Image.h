#pragma once

#include <QWidget>

#include "graphics/Picture.h"

namespace toolkit {

// The picture box: draws its picture at natural size from the top-left corner, clipped
// to the box, white wherever the picture does not reach. The picture decodes on its first
// paint, so a picture replaced before it is ever painted is never decoded.
class TImage : public QWidget {
public:
    explicit TImage(QWidget* parent);

    graphics::TPicture Picture;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
};

} // namespace toolkit
