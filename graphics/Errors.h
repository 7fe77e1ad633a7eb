#pragma once

#include <stdexcept>
#include <string>

namespace graphics {

class EInvalidGraphic : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// "JPEG error #N", N being the message number of libjpeg release 6b.
class EJPEG : public EInvalidGraphic {
public:
    explicit EJPEG(int messageCode);
    int MessageCode() const { return m_messageCode; }

private:
    int m_messageCode;
};

} // namespace graphics
