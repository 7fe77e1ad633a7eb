/*
 * Looks up a compiled-in picture by name and wraps its pixels in an ARGB32 QImage.
 */
#include "ui/Pictures.h"

QImage EmbeddedPicture(std::string_view name)
{
    // Linear search: if two pictures share a name, the first one wins.
    for (const TEmbeddedPicture& picture : EmbeddedPictures())
        if (name == picture.Name)
            return QImage(reinterpret_cast<const uchar*>(picture.Pixels), picture.Width, picture.Height,
                qsizetype(picture.Width) * 4, QImage::Format_ARGB32);
    return QImage();
}
