#pragma once

#include <string_view>

#include <QString>

namespace toolkit {

// The site's pages and the captions that show them are windows-1251 bytes; Qt has no
// codec for that code page without ICU, so codepage/ maps them. Every byte maps to one
// character, so no caption is ever rejected.
QString FromCp1251(std::string_view bytes);

} // namespace toolkit
