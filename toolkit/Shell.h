#pragma once

#include <string_view>

namespace toolkit {

// Hands a web address to the desktop's default browser through Qt, never through a shell.
// The address's bytes go in as they are (what a URL may not hold is percent-encoded), and
// it is opened only while it still names the scheme, host and port of the given base, so
// nothing inside it can turn it into another address. Nothing is reported either way.
void OpenUrl(std::string_view address, std::string_view requiredBase);

} // namespace toolkit
