#pragma once

#include <string>
#include <string_view>

namespace demo {

// UTF-8 to windows-1251, the code page of the site's pages; a character the code page
// lacks becomes "?".
std::string ToCp1251(std::string_view utf8);

} // namespace demo
