#pragma once

#include <cstdint>
#include <expected>

#include "kavrel/platform/sys_error.hpp"

namespace kavrel::runner {

// A TCP port on 127.0.0.1 that was free a moment ago. Nothing reserves it after the call.
std::expected<std::uint16_t, platform::SysError> free_local_port();

}  // namespace kavrel::runner
