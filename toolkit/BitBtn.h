#pragma once

#include <QList>
#include <QPixmap>
#include <QPushButton>

namespace toolkit {

// A push button with a picture. Unlike QPushButton it draws picture and text as one
// centred group with the picture on a chosen side, makes the colour of the picture's
// bottom-left pixel see-through, paints a rendering of its own for each screen density,
// and clicks on Enter as well as Space while focused.
class TBitBtn : public QPushButton {
public:
    enum class TGlyphSide { Left, Right };

    TBitBtn(QWidget* parent, TGlyphSide glyphSide);

    // The picture as rendered for each density, the 1x rendering first; each is made
    // see-through by its own bottom-left pixel.
    void SetGlyph(const QList<QImage>& renderings);
    // The 1x picture.
    QPixmap Glyph() const;
    // The rendering painted at this device pixel ratio: the smallest with at least as many
    // pixels as the ratio asks for, else the largest; its own pixel ratio is set to match.
    QPixmap GlyphFor(qreal devicePixelRatio) const;

    // The picture with every pixel of its bottom-left pixel's colour made see-through.
    static QImage SeeThrough(const QImage& glyph);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    TGlyphSide m_glyphSide;
    QList<QPixmap> m_renderings;
};

} // namespace toolkit
