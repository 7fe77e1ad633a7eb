#include "graphics/StringStream.h"

#include <algorithm>
#include <utility>

namespace graphics {

TStringStream::TStringStream(std::string data)
    : m_data(std::move(data))
{
}

void TStringStream::SetPosition(std::size_t position)
{
    m_position = std::min(position, m_data.size());
}

std::string_view TStringStream::ReadRest()
{
    std::string_view rest(m_data);
    rest.remove_prefix(m_position);
    m_position = m_data.size();
    return rest;
}

} // namespace graphics
