// Feeds arbitrary bytes to the response reader as a server's answers, in reads of a size the
// first byte picks, and checks that what it hands back stays within the limits it was given.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <string>

#include "net/ResponseReader.h"

namespace {

constexpr std::size_t LineLimit = 16384;
constexpr std::size_t BodyLimit = 1 << 20;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    const std::size_t readSize = 1 + data[0] % 64 * (data[0] >= 128 ? 997 : 1);
    const bool skip = (data[0] & 64) != 0;
    net::TStringSource source(std::string(reinterpret_cast<const char*>(data) + 1, size - 1), readSize);
    net::TResponseReader reader(source, LineLimit, BodyLimit);
    try {
        // A few answers in a row, as over a kept connection.
        for (int answer = 0; answer < 4; ++answer) {
            const net::TResponseHead head = reader.ReadHead();
            if (head.StatusLine.size() > LineLimit || head.StatusLine.empty())
                std::abort();
            if (head.StatusCode < 0)
                break;
            for (const auto& [name, value] : head.Headers) {
                if (name.find('\n') != std::string::npos || value.find('\n') != std::string::npos)
                    std::abort();
            }
            if (skip) {
                reader.SkipBody(head);
            } else if (reader.ReadBody(head).size() > BodyLimit) {
                std::abort();
            }
            if (reader.EndedAtClose())
                break;
        }
    } catch (const std::exception&) {
        // Every failure of a broken answer is an exception with a message; nothing else.
    }
    return 0;
}
