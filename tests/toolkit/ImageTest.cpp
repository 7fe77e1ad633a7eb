/*
 * Checks how toolkit::TImage draws JPEG pictures. Jpeg encodes a QImage with Qt and loads it
 * through graphics::TJPEGImage. TBoxFixture puts a 90 by 90 box at 8,16 in a grey 200 by 150
 * window, and Shot repaints and grabs the window for pixel checks. The tests cover an empty box
 * drawn white, pictures drawn at natural size from the top-left and clipped to the box, and a
 * large photo of which only the shown 90 by 90 is kept. They also check that a failing first draw
 * is reported once, and that pictures handed over while hidden leave only the last to be decoded.
 */
#include <QImage>
#include <QTest>

#include "graphics/Bitmap.h"
#include "graphics/JPEGImage.h"
#include "graphics/StringStream.h"
#include "tests/graphics/JpegFixtures.h"
#include "tests/toolkit/QtTestSupport.h"
#include "toolkit/Image.h"

using namespace std::chrono_literals;

namespace {

// A real JPEG file, written by Qt's encoder, for our decoder to read.
graphics::TJPEGImage Jpeg(const QImage& picture)
{
    // Qt's encoder output becomes the stream the decoder reads.
    graphics::TStringStream stream(qtsupport::JpegBytes(picture));
    graphics::TJPEGImage image;
    image.LoadFromStream(stream);
    return image;
}

QImage Filled(int width, int height, QColor colour)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

bool Near(QRgb pixel, QColor colour)
{
    // JPEG is lossy, so each channel may differ by up to 23; blue read back as 3, 1, 250 still
    // counts as blue.
    return qAbs(qRed(pixel) - colour.red()) < 24 && qAbs(qGreen(pixel) - colour.green()) < 24
        && qAbs(qBlue(pixel) - colour.blue()) < 24;
}

// The box at 8, 16 in a window whose own background is grey, so white can only be the box's.
struct TBoxFixture {
    QWidget window;
    // Parented to window, which deletes it.
    toolkit::TImage* box = new toolkit::TImage(&window);

    TBoxFixture()
    {
        window.resize(200, 150);
        // The grey fill makes the window background 128, so any white pixel in a shot comes from
        // the box.
        window.setAutoFillBackground(true);
        QPalette grey = window.palette();
        grey.setColor(QPalette::Window, QColor(128, 128, 128));
        window.setPalette(grey);
        box->setGeometry(8, 16, 90, 90);
    }

    QImage Shot()
    {
        // Paints at once, so the grab sees the latest picture rather than a pending update.
        window.repaint();
        return window.grab().toImage();
    }
};

} // namespace

class TImageTest : public QObject {
    Q_OBJECT

private slots:
    void EmptyBoxIsWhite()
    {
        TBoxFixture fixture;
        fixture.window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&fixture.window));
        const QImage shot = fixture.Shot();
        QCOMPARE(shot.pixel(8, 16), qRgb(255, 255, 255));
        // The box covers columns 8 to 97 and rows 16 to 105, so 97,105 is its last pixel and
        // column 98 lies outside it.
        QCOMPARE(shot.pixel(97, 105), qRgb(255, 255, 255));
        QCOMPARE(shot.pixel(98, 16), qRgb(128, 128, 128));
    }

    void PicturesDrawAtNaturalSizeClippedToTheBox()
    {
        TBoxFixture fixture;
        fixture.window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&fixture.window));

        // 120 x 100: blue where the box shows it, green beyond 90 pixels.
        QImage wide = Filled(120, 100, Qt::green);
        // Blue covers exactly the 90 by 90 the box can show; only the green beyond it would be
        // clipped.
        for (int y = 0; y < 90; ++y)
            for (int x = 0; x < 90; ++x)
                wide.setPixelColor(x, y, Qt::blue);
        fixture.box->Picture.Assign(Jpeg(wide));
        QImage shot = fixture.Shot();
        QVERIFY(Near(shot.pixel(8, 16), Qt::blue));
        QVERIFY(Near(shot.pixel(8 + 80, 16 + 80), Qt::blue));
        // The picture reaches the box's last pixel (where blue and green meet in the JPEG).
        QVERIFY(shot.pixel(8 + 89, 16 + 89) != qRgb(255, 255, 255));
        // Past the box's right and bottom edges the window stays grey, so the wider picture is
        // clipped, not scaled.
        QCOMPARE(shot.pixel(8 + 90, 16 + 10), qRgb(128, 128, 128));
        QCOMPARE(shot.pixel(8 + 10, 16 + 90), qRgb(128, 128, 128));

        // 45 x 45 after the larger one: its square from the top-left, white elsewhere.
        fixture.box->Picture.Assign(Jpeg(Filled(45, 45, Qt::red)));
        shot = fixture.Shot();
        QVERIFY(Near(shot.pixel(8, 16), Qt::red));
        QVERIFY(Near(shot.pixel(8 + 40, 16 + 40), Qt::red));
        // Column 46 is beyond the 45-pixel picture: the box's white shows there, and nothing of
        // the earlier blue picture remains.
        QCOMPARE(shot.pixel(8 + 46, 16 + 10), qRgb(255, 255, 255));
        QCOMPARE(shot.pixel(8 + 10, 16 + 46), qRgb(255, 255, 255));
        QCOMPARE(shot.pixel(8 + 89, 16 + 89), qRgb(255, 255, 255));
    }

    void LargePhotoShowsItsTopLeft()
    {
        TBoxFixture fixture;
        fixture.window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&fixture.window));
        const std::string photo = graphics::fixtures::Enlarged(
            graphics::fixtures::ReadFile(std::string(TEST_IMAGES_DIR) + "/testorig.jpg"), 4000, 3000);
        graphics::TStringStream stream(photo);
        graphics::TJPEGImage whole;
        whole.LoadFromStream(stream);
        fixture.box->Picture.Assign(whole);
        const QImage shot = fixture.Shot();

        // The box keeps only what it shows, and shows exactly the whole picture's top-left.
        const graphics::TBitmap& kept = fixture.box->Picture.Graphic()->DecodedBitmap();
        // Only the 90 by 90 the box shows is kept, not the whole decoded picture.
        QCOMPARE(kept.Width(), 90);
        QCOMPARE(kept.Height(), 90);
        const graphics::TBitmap& decoded = whole.DecodedBitmap();
        QCOMPARE(decoded.Width(), 4000);
        for (int y = 0; y < 90; ++y) {
            for (int x = 0; x < 90; ++x) {
                // Three bytes per pixel, read as red, green, blue; every shown pixel must match
                // the decoded top-left exactly, not just approximately.
                const std::uint8_t* pixel = decoded.ScanLine(y) + 3 * x;
                QCOMPARE(shot.pixel(8 + x, 16 + y), qRgb(pixel[0], pixel[1], pixel[2]));
            }
        }
        QCOMPARE(shot.pixel(8 + 90, 16 + 10), qRgb(128, 128, 128));
    }

    void FirstDrawFailureIsReportedOnce()
    {
        qtsupport::TDialogRecorder recorder;
        TBoxFixture fixture;
        fixture.window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&fixture.window));
        // An empty body loads without a failure and fails its first draw.
        fixture.box->Picture.Assign(Jpeg(QImage()));
        QImage shot = fixture.Shot();
        QTRY_COMPARE_WITH_TIMEOUT(recorder.Shown.size(), std::size_t(1), 20000);
        // The failing draw is reported through the error box.
        QCOMPARE(recorder.Shown.front().Text, QStringLiteral("JPEG error #42."));
        // Where the picture failed, the box stays white.
        QCOMPARE(shot.pixel(8 + 45, 16 + 45), qRgb(255, 255, 255));
        QTRY_COMPARE_WITH_TIMEOUT(recorder.OpenBoxes, 0, 20000);

        // Covering and uncovering repaints without another report.
        fixture.window.hide();
        fixture.window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&fixture.window));
        shot = fixture.Shot();
        // The 50 ms wait gives a second report time to appear before the count is checked.
        QTest::qWait(50);
        QCOMPARE(recorder.Shown.size(), std::size_t(1));
        QCOMPARE(shot.pixel(8 + 45, 16 + 45), qRgb(255, 255, 255));
    }

    void HandOversWhileHiddenDecodeOnlyTheLast()
    {
        qtsupport::TDialogRecorder recorder;
        TBoxFixture fixture;
        fixture.window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&fixture.window));
        fixture.window.hide();
        // The first would fail its first draw; it is released undecoded.
        fixture.box->Picture.Assign(Jpeg(QImage()));
        fixture.box->Picture.Assign(Jpeg(Filled(90, 90, Qt::blue)));
        fixture.box->Picture.Assign(Jpeg(Filled(45, 45, Qt::red)));
        QTest::qWait(50);
        // Three hand-overs while hidden leave the held picture with only its header read.
        QCOMPARE(fixture.box->Picture.Graphic()->State(), graphics::TJPEGImage::TState::HeaderRead);

        fixture.window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&fixture.window));
        const QImage shot = fixture.Shot();
        // Showing the window decodes the last picture during the paint.
        QCOMPARE(fixture.box->Picture.Graphic()->State(), graphics::TJPEGImage::TState::Decoded);
        QVERIFY(Near(shot.pixel(8 + 10, 16 + 10), Qt::red));
        QTest::qWait(50);
        // The empty picture was released undecoded, so it was never drawn and nothing was
        // reported.
        QVERIFY(recorder.Shown.empty());
    }
};

static qtsupport::TRegisterTest<TImageTest> s_register;

#include "ImageTest.moc"
