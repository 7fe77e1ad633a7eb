#pragma once

#include <string_view>

#include <QString>

class QUrl;

namespace desktop {

// An address as the desktop will read it. Its bytes go in as they are, and what a URL may
// not hold is percent-encoded.
QUrl DesktopUrl(std::string_view address);

// Hands a web address to the desktop's default browser through Qt, never through a shell.
// Read as DesktopUrl reads it, it is opened only while it still names the scheme, host and
// port of the given base, so nothing inside it can turn it into another address. Nothing
// is reported either way. An activation token (from the notification the user acted on)
// goes into the environment of the program started to open it, and of no other.
void OpenUrl(std::string_view address, std::string_view requiredBase, const QString& activationToken = {});

} // namespace desktop
