#pragma once

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "kavrel/platform/sys_error.hpp"

namespace kavrel::service {

struct CommandOutput {
    std::optional<int> code;  // nothing when killed by a signal
    std::string output;       // standard output and error together
    bool timed_out = false;
};

// Runs argv to its end (killed after the time limit), collecting its output. Errors: the start or the wait
// for its end failed.
std::expected<CommandOutput, platform::SysError> run_command(const std::vector<std::string>& argv,
                                                             std::chrono::milliseconds limit);

}  // namespace kavrel::service
