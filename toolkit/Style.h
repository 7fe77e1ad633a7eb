#pragma once

#include <QProxyStyle>

namespace toolkit {

// The desktop's style as it is, but for one picture: the menu bar's overflow button, which
// shows only when the menu runs out of room, takes the style's built-in picture. Qt reads its
// own for that button from a PNG file by name, and reading a picture by name first loads every
// image-format plugin Qt has, to ask each whether it would rather read it; that cost the
// window's start-up milliseconds before it could show.
class TDesktopStyle : public QProxyStyle {
public:
    // Takes over the desktop's style object.
    explicit TDesktopStyle(QStyle* desktopStyle);

    QIcon standardIcon(
        StandardPixmap which, const QStyleOption* option = nullptr, const QWidget* widget = nullptr) const override;
};

} // namespace toolkit
