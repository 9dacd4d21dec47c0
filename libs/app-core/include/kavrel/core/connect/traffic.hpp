#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "kavrel/core/state.hpp"
#include "kavrel/rt/runtime.hpp"

// Upload and download rates and totals of the running engine, read from its Clash API.
namespace kavrel::core {

class AppCore;

struct Traffic {
    std::uint64_t up_bps = 0;
    std::uint64_t down_bps = 0;
    std::uint64_t up_total = 0;
    std::uint64_t down_total = 0;
    bool operator==(const Traffic&) const = default;
};

// Takes a reading of the totals at now into the sample: rates from the previous sample (0 for the first one
// or after totals fell); a reading within 200 ms of the previous one repeats the previous answer.
Traffic take_traffic_sample(TrafficState& sample, std::chrono::steady_clock::time_point now, std::uint64_t up,
                            std::uint64_t down);
// The totals of a /connections body ("uploadTotal", "downloadTotal"; anything but a non-negative integer
// counts as 0); none when the body is not JSON.
std::optional<std::pair<std::uint64_t, std::uint64_t>> read_traffic_totals(std::string_view body);
rt::Task<Traffic> get_traffic(std::shared_ptr<AppCore> core, rt::Runtime& runtime);
std::string traffic_to_json(const Traffic& t);

inline constexpr std::size_t kTrafficBodyLimit = 8 * 1024 * 1024;

}  // namespace kavrel::core
