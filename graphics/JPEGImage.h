#pragma once

#include <limits>
#include <memory>
#include <optional>
#include <string>

#include "graphics/Bitmap.h"

namespace graphics {

class TStringStream;

// A JPEG picture: the load reads only the header, the first draw decodes once and keeps
// the bitmap. Copies share the compressed bytes, never the decoded bitmap.
class TJPEGImage {
public:
    // Empty: nothing loaded. HeaderRead: loaded (zero bytes included) and waiting for its
    // first draw. Decoded: drawn. Failed: its load or its first draw raised EJPEG; the
    // bitmap keeps the rows decoded before the failure.
    enum class TState { Empty, HeaderRead, Decoded, Failed };

    TJPEGImage();
    ~TJPEGImage();
    // A new picture object over the same compressed bytes, not yet decoded.
    TJPEGImage(const TJPEGImage& other);
    TJPEGImage& operator=(const TJPEGImage&) = delete;

    // Copies the bytes from the stream's position to its end; throws EJPEG on a bad header.
    // Zero bytes load without a failure, as a picture of 0 x 0 pixels.
    void LoadFromStream(TStringStream& stream);

    int Width() const { return m_width; }
    int Height() const { return m_height; }
    bool Grayscale() const { return m_grayscale; }
    bool ProgressiveEncoding() const { return m_progressive; }
    TState State() const { return m_state; }

    // The largest area, from the top-left corner, that this picture is ever drawn into: its
    // first draw keeps only the pixels inside it, though every row still passes through the
    // decoder. Unlimited until set; a copy starts unlimited, and a picture already drawn keeps
    // its bitmap.
    void SetDrawnArea(int width, int height);

    // The first call decodes; a failure throws EJPEG once and keeps what was decoded.
    // Later calls return the kept bitmap without decoding or throwing. The bitmap is the
    // picture's top-left part that fits the drawn area.
    const TBitmap& DecodedBitmap();

    // Decodes now what the first draw would decode, for a caller that needs the same pixels
    // before the picture is drawn; the bitmap, or null where the decode failed. The picture
    // still waits for its first draw, which takes that bitmap without decoding again, or
    // raises that failure, once, as if it had decoded. A picture drawn gives what it has.
    const TBitmap* DecodeAhead();

    // The compressed bytes, shared between copies (for tests and diagnostics).
    const std::shared_ptr<const std::string>& Data() const { return m_data; }

private:
    std::shared_ptr<const std::string> m_data;
    TBitmap m_bitmap;
    TState m_state = TState::Empty;
    int m_width = 0;
    int m_height = 0;
    bool m_grayscale = false;
    bool m_progressive = false;
    int m_areaWidth = std::numeric_limits<int>::max();
    int m_areaHeight = std::numeric_limits<int>::max();
    // Decoded ahead of the first draw, into the bitmap; and the failure that the first draw
    // raises then (release 6b's message number).
    bool m_decodedAhead = false;
    std::optional<int> m_failureAhead;
};

} // namespace graphics
