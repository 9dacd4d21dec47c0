#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "kavrel/core/progress.hpp"

// Removing proxies: a selection, or every proxy found dead but the one in use.
namespace kavrel::core {

class AppCore;

struct DeadPurgeReport {
    std::uint64_t deleted = 0;
    bool kept_in_use = false;  // the proxy of the running connection is dead and was left
};

// When a delete that runs row by row tells its progress (the "delete-progress" event).
using DeletePace = ProgressPace;

// Deletes the chosen rows in one transaction; when they are every stored row the table is cleared at once.
// The rows deleted.
std::expected<std::uint64_t, std::string> delete_proxies(AppCore& core, const std::vector<std::int64_t>& ids,
                                                         const DeletePace& pace = {});
std::expected<DeadPurgeReport, std::string> delete_dead_proxies(AppCore& core, const DeletePace& pace = {});
std::string dead_purge_to_json(const DeadPurgeReport& report);

}  // namespace kavrel::core
