// Loads arbitrary bytes as a JPEG picture and draws it the way the avatar box does, into a
// 90 x 90 area: any failure must be an EJPEG, the first draw must leave a bitmap of the
// picture's part inside the area, and a second draw must neither decode nor throw again.
// run-fuzzers.sh runs it with a malloc limit, so that a picture costing more memory than the
// program allows is a finding.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "graphics/Bitmap.h"
#include "graphics/Errors.h"
#include "graphics/JPEGImage.h"
#include "graphics/StringStream.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using graphics::TJPEGImage;
    graphics::TStringStream stream(std::string(reinterpret_cast<const char*>(data), size));
    TJPEGImage loaded;
    try {
        loaded.LoadFromStream(stream);
    } catch (const graphics::EJPEG&) {
        return 0;
    }
    if (loaded.Data()->size() != size)
        std::abort();

    // The box draws its own copy, as after a hand-over.
    TJPEGImage image(loaded);
    constexpr int Box = 90;
    image.SetDrawnArea(Box, Box);
    const int width = std::min(image.Width(), Box);
    const int height = std::min(image.Height(), Box);
    const graphics::TBitmap* bitmap = nullptr;
    try {
        bitmap = &image.DecodedBitmap();
    } catch (const graphics::EJPEG&) {
        if (image.State() != TJPEGImage::TState::Failed)
            std::abort();
    }
    const graphics::TBitmap& kept = image.DecodedBitmap();
    if (bitmap != nullptr && (bitmap != &kept || image.State() != TJPEGImage::TState::Decoded))
        std::abort();
    if (!kept.Empty() && (kept.Width() != width || kept.Height() > height))
        std::abort();
    if (bitmap != nullptr && width > 0 && height > 0 && (kept.Width() != width || kept.Height() != height))
        std::abort();

    // Read every pixel, so that a row left unwritten shows up under the sanitizers.
    unsigned sum = 0;
    for (int y = 0; y < kept.Height(); ++y) {
        for (int i = 0; i < kept.BytesPerLine(); ++i)
            sum += kept.ScanLine(y)[i];
    }
    return sum == 0xFFFFFFFFu ? 1 : 0;
}
