#include "toolkit/Cp1251.h"

#include "codepage/Cp1251.h"

namespace toolkit {

QString FromCp1251(std::string_view bytes)
{
    QString text(static_cast<qsizetype>(bytes.size()), Qt::Uninitialized);
    QChar* out = text.data();
    for (const char byte : bytes)
        *out++ = QChar(codepage::FromCp1251(static_cast<unsigned char>(byte)));
    return text;
}

} // namespace toolkit
