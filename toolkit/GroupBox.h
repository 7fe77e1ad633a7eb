#pragma once

#include <QGroupBox>

namespace toolkit {

// A frame with a caption. Unlike QGroupBox, whose styles shade the inside and set the
// caption above the frame, it draws an etched line whose top runs through the middle of
// the caption and leaves the parent's background showing inside.
class TGroupBox : public QGroupBox {
public:
    TGroupBox(QWidget* parent, const QString& caption);

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace toolkit
