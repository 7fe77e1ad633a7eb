#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "graphics/JPEGImage.h"
#include "graphics/Picture.h"
#include "graphics/StringStream.h"
#include "tests/graphics/JpegFixtures.h"

namespace graphics {
namespace {

// A picture loaded the way a poll cycle loads the avatar.
std::unique_ptr<TJPEGImage> Loaded(const std::string& bytes)
{
    auto image = std::make_unique<TJPEGImage>();
    TStringStream stream(bytes);
    image->LoadFromStream(stream);
    return image;
}

TEST(PictureTest, StartsEmpty)
{
    TPicture picture;
    EXPECT_EQ(picture.Graphic(), nullptr);
}

TEST(PictureTest, HandOverSharesTheBytesAndOutlivesTheTick)
{
    TPicture picture;
    int changes = 0;
    picture.SetOnChange([&] { ++changes; });

    auto tickPicture = Loaded(fixtures::EncodeJpeg({.width = 45, .height = 45}));
    const std::shared_ptr<const std::string> bytes = tickPicture->Data();
    picture.Assign(*tickPicture);
    EXPECT_EQ(changes, 1);
    ASSERT_NE(picture.Graphic(), nullptr);
    EXPECT_NE(picture.Graphic(), tickPicture.get());
    EXPECT_EQ(picture.Graphic()->Data(), bytes);
    // Ours, the tick's picture and the box's picture: no copy of the bytes was made.
    EXPECT_EQ(bytes.use_count(), 3);
    EXPECT_EQ(picture.Graphic()->State(), TJPEGImage::TState::HeaderRead);

    tickPicture.reset();
    EXPECT_EQ(bytes.use_count(), 2);
    const TBitmap& bitmap = picture.Graphic()->DecodedBitmap();
    EXPECT_EQ(bitmap.Width(), 45);
    EXPECT_EQ(bitmap.Height(), 45);
}

TEST(PictureTest, HandOverReleasesThePreviousPictureAndBitmap)
{
    TPicture picture;
    std::weak_ptr<const std::string> firstBytes;
    {
        auto first = Loaded(fixtures::EncodeJpeg({.width = 120, .height = 100}));
        firstBytes = first->Data();
        picture.Assign(*first);
    }
    EXPECT_EQ(picture.Graphic()->DecodedBitmap().Width(), 120);

    // Handing over a picture that was already drawn gives the box an undecoded one.
    auto second = Loaded(fixtures::EncodeJpeg({.width = 45, .height = 45}));
    second->DecodedBitmap();
    picture.Assign(*second);
    EXPECT_TRUE(firstBytes.expired());
    EXPECT_EQ(picture.Graphic()->State(), TJPEGImage::TState::HeaderRead);
    EXPECT_EQ(picture.Graphic()->DecodedBitmap().Width(), 45);
}

TEST(PictureTest, ReplacedBeforeItsFirstDrawIsNeverDecoded)
{
    TPicture picture;
    int changes = 0;
    picture.SetOnChange([&] { ++changes; });
    std::weak_ptr<const std::string> failingBytes;
    const std::string failing[] = {"", fixtures::ReadFile(std::string(TEST_IMAGES_DIR) + "/testimgari.jpg")};
    for (const std::string& bytes : failing) {
        auto tickPicture = Loaded(bytes);
        failingBytes = tickPicture->Data();
        picture.Assign(*tickPicture);
    }
    // Each of these would fail its first draw; replacing them raises nothing.
    auto last = Loaded(fixtures::EncodeJpeg({.width = 30, .height = 20}));
    EXPECT_NO_THROW(picture.Assign(*last));
    last.reset();
    EXPECT_EQ(changes, 3);
    EXPECT_TRUE(failingBytes.expired());
    EXPECT_EQ(picture.Graphic()->DecodedBitmap().Width(), 30);
}

TEST(PictureTest, DrawnAreaGoesToEveryPictureItHolds)
{
    TPicture picture;
    // Held before the box told its size, and not yet drawn.
    auto first = Loaded(fixtures::EncodeJpeg({.width = 120, .height = 100}));
    picture.Assign(*first);
    picture.SetDrawnArea(90, 90);
    EXPECT_EQ(picture.Graphic()->DecodedBitmap().Width(), 90);
    EXPECT_EQ(picture.Graphic()->DecodedBitmap().Height(), 90);

    auto second = Loaded(fixtures::EncodeJpeg({.width = 200, .height = 30}));
    picture.Assign(*second);
    const TBitmap& kept = picture.Graphic()->DecodedBitmap();
    EXPECT_EQ(kept.Width(), 90);
    EXPECT_EQ(kept.Height(), 30);
    EXPECT_EQ(picture.Graphic()->Width(), 200);
    // The tick's own picture, and a copy of the box's, decode whole.
    EXPECT_EQ(second->DecodedBitmap().Width(), 200);
    TJPEGImage copy(*picture.Graphic());
    EXPECT_EQ(copy.DecodedBitmap().Width(), 200);
}

} // namespace
} // namespace graphics
