#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

// Removing proxies: a selection, or every proxy found dead but the one in use.
namespace kavrel::core {

class AppCore;

struct DeadPurgeReport {
    std::uint64_t deleted = 0;
    bool kept_in_use = false;  // the proxy of the running connection is dead and was left
};

std::expected<std::uint64_t, std::string> delete_proxies(AppCore& core, const std::vector<std::int64_t>& ids);
std::expected<DeadPurgeReport, std::string> delete_dead_proxies(AppCore& core);
std::string dead_purge_to_json(const DeadPurgeReport& report);

}  // namespace kavrel::core
