// Draws the window's pictures. The drawing code is the pictures' editable source: change it,
// then run render.sh, which builds this file, runs it and writes the PNG files beside it.
#include <cstdio>

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

namespace {

QImage Blank(int size, QColor ground)
{
    QImage image(size, size, QImage::Format_ARGB32);
    image.fill(ground);
    return image;
}

// Sets single pixels from rows of '1' and '.', each a square of scale pixels, so small shapes
// stay crisp.
void Pixels(QImage& image, int left, int top, std::initializer_list<const char*> rows, QColor colour, int scale = 1)
{
    int y = top;
    for (const char* row : rows) {
        for (int x = 0; row[x] != '\0'; ++x)
            if (row[x] == '1')
                for (int dy = 0; dy < scale; ++dy)
                    for (int dx = 0; dx < scale; ++dx)
                        image.setPixelColor(left + x * scale + dx, y + dy, colour);
        y += scale;
    }
}

// The small shapes are placed pixel by pixel at 16: at 32 each pixel becomes a square of
// two, and at 24 they have a drawing of their own.
constexpr int Scale(int size)
{
    return size == 32 ? 2 : 1;
}

QLinearGradient Vertical(double top, double bottom, QColor upper, QColor lower)
{
    QLinearGradient gradient(0, top, 0, bottom);
    gradient.setColorAt(0, upper);
    gradient.setColorAt(1, lower);
    return gradient;
}

// A person's head and shoulders with a green question mark over the right shoulder; the
// ground is see-through, on or off. Drawn for 16, 24 and 32 pixels.
QImage WindowIcon(int size)
{
    QImage image = Blank(size, Qt::transparent);
    {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.scale(size / 16.0, size / 16.0);
        painter.setPen(Qt::NoPen);
        QPainterPath shirt;
        shirt.moveTo(0.5, 16);
        shirt.cubicTo(0.5, 11.5, 2.5, 10, 6, 10);
        shirt.cubicTo(9.5, 10, 11.5, 11.5, 11.5, 16);
        painter.setBrush(Vertical(10, 16, QColor("#ffa040"), QColor("#d86400")));
        painter.drawPath(shirt);
        painter.setBrush(Qt::white);
        painter.drawPolygon(QPolygonF({{3.8, 10.2}, {6, 12.8}, {8.2, 10.2}}));
        painter.setBrush(QColor("#ffc23a"));
        painter.drawEllipse(QPointF(6, 6.2), 3.1, 3.5);
        QPainterPath hair;
        hair.moveTo(2.8, 6.4);
        hair.cubicTo(2.4, 2.4, 4.4, 1.6, 6, 1.6);
        hair.cubicTo(8, 1.6, 9.6, 2.6, 9.2, 5.8);
        hair.cubicTo(8.4, 4.4, 7, 4.2, 5.6, 4.6);
        hair.cubicTo(4.4, 4.8, 3.6, 5.4, 2.8, 6.4);
        painter.setBrush(QColor("#7a4a1c"));
        painter.drawPath(hair);
    }
    const QColor mark("#1fa01f");
    const QColor markEdge("#0d5e0d");
    if (size == 24) {
        Pixels(image, 13, 3,
            {"...1111...", ".11111111.", "1111..1111", "111....111", "111....111", ".......111", "......1111",
                ".....1111.", "....1111..", "....111...", "....111...", "....111...", "....111...", "..........",
                "..........", "....111...", "....111...", "....111..."},
            mark);
        Pixels(image, 13, 3, {"...1..1...", ".1......1."}, markEdge);
    } else {
        const int scale = Scale(size);
        Pixels(image, 9 * scale, 2 * scale,
            {"..1111.", ".111111", "111..11", "11...11", ".....11", "....111", "...111.", "...11..", "...11..",
                ".......", "...11..", "...11.."},
            mark, scale);
        Pixels(image, 9 * scale, 2 * scale, {"..1..1.", ".1....1"}, markEdge, scale);
    }
    // The mask is on or off: what is not solid is see-through.
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            QColor colour = image.pixelColor(x, y);
            colour.setAlpha(colour.alpha() >= 128 ? 255 : 0);
            image.setPixelColor(x, y, colour);
        }
    return image;
}

// Three glossy blue spheres joined by rods into a triangle, inside a tilted grey-blue ring.
QImage ApplicationIcon(int size)
{
    QImage image = Blank(size, Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(size / 48.0, size / 48.0);
    painter.save();
    painter.translate(24, 25);
    painter.rotate(-28);
    QLinearGradient ring(-20, -12, 20, 12);
    ring.setColorAt(0, QColor("#c8d2e2"));
    ring.setColorAt(0.5, QColor("#8293b0"));
    ring.setColorAt(1, QColor("#56657f"));
    painter.setPen(QPen(QBrush(ring), 3.2));
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(QPointF(0, 0), 21.5, 12);
    painter.restore();
    const QPointF spheres[] = {{23, 11}, {11, 34}, {37, 29}};
    painter.setPen(QPen(QColor("#2f6fd6"), 3, Qt::SolidLine, Qt::RoundCap));
    painter.drawLine(spheres[0], spheres[1]);
    painter.drawLine(spheres[0], spheres[2]);
    painter.drawLine(spheres[1], spheres[2]);
    painter.setPen(Qt::NoPen);
    for (const QPointF& centre : spheres) {
        QRadialGradient gloss(centre + QPointF(-2.2, -2.6), 9.5);
        gloss.setColorAt(0, Qt::white);
        gloss.setColorAt(0.22, QColor("#7ab8ff"));
        gloss.setColorAt(0.75, QColor("#1a5fd0"));
        gloss.setColorAt(1, QColor("#0b3a8a"));
        painter.setBrush(gloss);
        painter.drawEllipse(centre, 7, 7);
    }
    return image;
}

// A glossy green tile with softened corners and a white arrow to the right. Its ground is a
// light grey-green; the bottom-left corner pixel alone is a darker grey-green. The outline
// stays one pixel wide at every size.
QImage StartPicture(int size)
{
    QImage image = Blank(size, QColor("#c6d3c6"));
    {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(QColor("#2a7f2a"), 1));
        QLinearGradient tile(0, 0, 0, size);
        tile.setColorAt(0, QColor("#d2f28a"));
        tile.setColorAt(0.49, QColor("#a8de5a"));
        tile.setColorAt(0.51, QColor("#3fae3f"));
        tile.setColorAt(1, QColor("#2f962f"));
        painter.setBrush(tile);
        const double radius = 3.0 * size / 16;
        painter.drawRoundedRect(QRectF(0.5, 0.5, size - 1, size - 1), radius, radius);
    }
    const QColor arrow("#fdfffd");
    if (size == 24) {
        Pixels(image, 4, 5,
            {"........1......", "........11.....", "........111....", "........1111...", "1111111111111..",
                "11111111111111.", "111111111111111", "111111111111111", "11111111111111.", "1111111111111..",
                "........1111...", "........111....", "........11.....", "........1......"},
            arrow);
    } else {
        const int scale = Scale(size);
        Pixels(image, 3 * scale, 3 * scale,
            {".....1....", ".....11...", ".....111..", "11111111..", "111111111.", "111111111.", "11111111..",
                ".....111..", ".....11...", ".....1...."},
            arrow, scale);
    }
    image.setPixelColor(0, size - 1, QColor("#a2b4a2"));
    return image;
}

// A red octagonal stop sign, lighter at the top, with the word STOP in a white tinted just
// enough to stay when the pure white around the sign is made see-through.
QImage StopPicture(int size)
{
    QImage image = Blank(size, Qt::white);
    {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.scale(size / 16.0, size / 16.0);
        painter.setPen(Qt::NoPen);
        painter.setBrush(Vertical(0, 16, QColor("#ff6a6a"), QColor("#a80000")));
        painter.drawPolygon(QPolygonF(
            {{4.7, 0.5}, {11.3, 0.5}, {15.5, 4.7}, {15.5, 11.3}, {11.3, 15.5}, {4.7, 15.5}, {0.5, 11.3}, {0.5, 4.7}}));
    }
    const QColor word("#fff4f4");
    if (size == 24) {
        Pixels(image, 2, 8,
            {"1111.11111.1111.1111", "1.......1..1..1.1..1", "1.......1..1..1.1..1", "1111....1..1..1.1111",
                "...1....1..1..1.1...", "...1....1..1..1.1...", "1111....1..1111.1..."},
            word);
    } else {
        const int scale = Scale(size);
        Pixels(image, scale, 5 * scale,
            {"111.111.111.111", "1....1..1.1.1.1", "111..1..1.1.111", "..1..1..1.1.1..", "111..1..111.1.."}, word,
            scale);
    }
    return image;
}

// A blue speech bubble, sky-blue at the top, with a lowercase i in a tinted white and a short
// tail down from the bottom edge, right of centre, on pure white.
QImage AnswerPicture(int size)
{
    QImage image = Blank(size, Qt::white);
    {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.scale(size / 16.0, size / 16.0);
        QPainterPath bubble;
        bubble.addRoundedRect(QRectF(0.8, 0.8, 14.4, 11), 3.2, 3.2);
        QPainterPath tail;
        tail.addPolygon(QPolygonF({{8.4, 11}, {12, 11}, {11, 15.4}}));
        painter.setPen(QPen(QColor("#154a9e"), 0.6));
        painter.setBrush(Vertical(0, 15, QColor("#9ad8ff"), QColor("#1a56c0")));
        painter.drawPath(bubble.united(tail).simplified());
    }
    const QColor letter("#f2f8ff");
    if (size == 24) {
        Pixels(image, 9, 4,
            {"..111.", "..111.", "......", "11111.", "..111.", "..111.", "..111.", "..111.", "..111.", "..111.",
                "111111"},
            letter);
    } else {
        const int scale = Scale(size);
        Pixels(image, 6 * scale, 2 * scale, {".11.", ".11.", "....", "111.", ".11.", ".11.", ".11.", "1111"}, letter,
            scale);
    }
    return image;
}

bool Save(const QImage& image, const QString& path)
{
    if (image.save(path, "PNG"))
        return true;
    std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
    return false;
}

} // namespace

int main(int argc, char** argv)
{
    QGuiApplication application(argc, argv);
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
    // The 1x picture keeps its plain name; the renderings for denser screens carry their size.
    const auto name = [&](const char* picture, int size, int plainSize) {
        return size == plainSize ? QStringLiteral("%1/%2.png").arg(out, picture)
                                 : QStringLiteral("%1/%2-%3.png").arg(out, picture).arg(size);
    };
    bool saved = true;
    for (int size : {16, 24, 32}) {
        saved = saved && Save(WindowIcon(size), name("window", size, 16))
            && Save(StartPicture(size), name("start", size, 16)) && Save(StopPicture(size), name("stop", size, 16))
            && Save(AnswerPicture(size), name("answer", size, 16));
    }
    for (int size : {48, 72, 96})
        saved = saved && Save(ApplicationIcon(size), name("application", size, 48));
    for (int size : {16, 24, 32, 48, 64, 128, 256}) {
        const QString folder = QStringLiteral("%1/icons/hicolor/%2x%2/apps").arg(out).arg(size);
        saved = saved && QDir().mkpath(folder)
            && Save(ApplicationIcon(size), folder + "/qwatch.png");
    }
    return saved ? 0 : 1;
}
