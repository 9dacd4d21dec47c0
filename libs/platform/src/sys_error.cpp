/*
 * Turns an errno value into an error that keeps the number beside the system's message for it.
 */
#include "kavrel/platform/sys_error.hpp"

#include <fmt/format.h>

#include <cstring>

namespace kavrel::platform {

SysError SysError::from_errno(int err) {
    return SysError{std::strerror(err), err};
}

std::string SysError::text() const {
    if (!os_code) return message;
    return fmt::format("{} (os error {})", message, *os_code);
}

}  // namespace kavrel::platform
