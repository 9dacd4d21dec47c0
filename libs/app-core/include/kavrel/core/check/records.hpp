#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "kavrel/core/events.hpp"
#include "kavrel/model/proxy.hpp"

// The records a check run passes along and reports.
namespace kavrel::core {

namespace check_input {
// A row that was read: the run checks this proxy.
struct Loaded {
    std::int64_t id = 0;
    model::Proxy proxy;
};
// A row that exists but could not be read, with the store's text.
struct Failed {
    std::int64_t id = 0;
    std::string error;
};
}  // namespace check_input

using CheckInput = std::variant<check_input::Loaded, check_input::Failed>;

// alive false, only the error set.
CheckItem error_item(std::int64_t id, std::string text);

// Shared by a run and all its probe tasks.
struct RunProgress {
    explicit RunProgress(std::uint64_t total) : total(total) {}
    std::atomic<std::uint64_t> done{0};
    const std::uint64_t total;
};

}  // namespace kavrel::core
