#pragma once
// The window's pictures, compiled in as pixels from resources/ (ui/EmbedPictures.cpp), so
// that start-up decodes none of them.
#include <cstdint>
#include <span>
#include <string_view>

#include <QImage>

struct TEmbeddedPicture {
    const char* Name;
    int Width;
    int Height;
    // ARGB32, row by row with no padding.
    const std::uint32_t* Pixels;
};

std::span<const TEmbeddedPicture> EmbeddedPictures();

// The picture named after its file ("answer-24" for answer-24.png): an image over the pixels
// compiled in, which copies them only when it is changed. Null if there is none of the name.
QImage EmbeddedPicture(std::string_view name);
