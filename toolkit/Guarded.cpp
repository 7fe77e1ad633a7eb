#include "toolkit/Guarded.h"

#include <exception>

#include "toolkit/ErrorBox.h"

namespace toolkit {

void Guard(const std::function<void()>& action) noexcept
{
    try {
        action();
    } catch (const std::exception& failure) {
        ReportFailure(failure.what());
    } catch (...) {
        ReportFailure("Unknown failure");
    }
}

} // namespace toolkit
