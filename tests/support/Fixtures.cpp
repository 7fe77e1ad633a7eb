#include "tests/support/Fixtures.h"

#include <fstream>
#include <iterator>

namespace testsupport {

std::string ReadFile(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

std::string HostOf(std::string_view base)
{
    constexpr std::string_view Scheme = "http://";
    if (base.starts_with(Scheme))
        base.remove_prefix(Scheme.size());
    return std::string(base.substr(0, base.find(':')));
}

} // namespace testsupport
