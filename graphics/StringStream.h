#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace graphics {

// A read stream over a byte string, positioned at its start.
class TStringStream {
public:
    explicit TStringStream(std::string data);

    std::size_t Position() const { return m_position; }
    void SetPosition(std::size_t position);
    std::size_t Size() const { return m_data.size(); }
    // The bytes from the current position to the end; moves the position to the end.
    std::string_view ReadRest();
    const std::string& DataString() const { return m_data; }

private:
    std::string m_data;
    std::size_t m_position = 0;
};

} // namespace graphics
