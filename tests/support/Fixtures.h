#pragma once

#include <string>
#include <string_view>

namespace testsupport {

// The whole file, or the empty text when it cannot be read.
std::string ReadFile(const std::string& path);

// The host of a base address "http://host[:port]", as a connect step sees it.
std::string HostOf(std::string_view base);

} // namespace testsupport
