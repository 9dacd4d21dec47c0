#pragma once

#include <expected>
#include <string>
#include <vector>

#include "kavrel/platform/sys_error.hpp"

namespace kavrel::runner {

// Starts argv as a process that outlives this one: a session of its own, no death signal, adopted by init at
// once (so nothing here waits for it), in "/", standard input and output on /dev/null and our standard error.
// The descriptors in `handed` become its 3, 4, …; the caller keeps its own. Returns once it runs, or with the
// error of its start.
std::expected<void, platform::SysError> start_detached(std::vector<std::string> argv,
                                                       std::vector<int> handed);

}  // namespace kavrel::runner
