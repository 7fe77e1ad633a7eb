#pragma once

#include <string>
#include <string_view>

// windows-1251, the code page of the site's pages: the one table that the window, the
// notification text and the demo site read and write it by.
namespace codepage {

// Every byte is one character, so no text is ever rejected. 0x98, unassigned in the code
// page, maps to the C1 control of the same number, as the desktop that defined it does.
char16_t FromCp1251(unsigned char byte);

// UTF-8 to windows-1251; a character the code page lacks becomes "?". So does a broken
// sequence (a stray or missing continuation byte, an overlong form, a surrogate, a value past
// U+10FFFF): one "?" for the bytes up to where it broke, and the next byte is read afresh.
std::string ToCp1251(std::string_view utf8);

} // namespace codepage
