#include "graphics/Errors.h"

namespace graphics {

EJPEG::EJPEG(int messageCode)
    : EInvalidGraphic("JPEG error #" + std::to_string(messageCode))
    , m_messageCode(messageCode)
{
}

} // namespace graphics
