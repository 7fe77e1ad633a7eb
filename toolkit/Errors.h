#pragma once

#include <stdexcept>

namespace toolkit {

// The window system could not give what a control asked for, such as a timer.
class EOutOfResources : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

} // namespace toolkit
