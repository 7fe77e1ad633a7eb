#pragma once

#include <QPixmap>
#include <QPushButton>

namespace toolkit {

// A push button with a picture. Unlike QPushButton it draws picture and text as one
// centred group with the picture on a chosen side, makes the colour of the picture's
// bottom-left pixel see-through, and clicks on Enter as well as Space while focused.
class TBitBtn : public QPushButton {
public:
    enum class TGlyphSide { Left, Right };

    TBitBtn(QWidget* parent, TGlyphSide glyphSide);

    void SetGlyph(const QImage& glyph);
    const QPixmap& Glyph() const { return m_glyph; }

    // The picture with every pixel of its bottom-left pixel's colour made see-through.
    static QImage SeeThrough(const QImage& glyph);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    TGlyphSide m_glyphSide;
    QPixmap m_glyph;
};

} // namespace toolkit
