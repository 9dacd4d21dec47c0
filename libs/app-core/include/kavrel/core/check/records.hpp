#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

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

// The result of one proxy; members in the order of their JSON keys.
struct CheckItem {
    std::int64_t id = 0;
    bool alive = false;
    std::optional<std::uint32_t> latency_ms;
    std::optional<std::string> exit_ip;
    std::optional<std::string> country_code;
    std::optional<std::string> country;
    std::optional<std::string> city;
    std::optional<std::string> org;
    std::optional<bool> hosting;
    std::optional<std::string> error;
    bool operator==(const CheckItem&) const = default;
};

// alive false, only the error set.
CheckItem error_item(std::int64_t id, std::string text);

struct CheckProgress {
    std::uint64_t done = 0;
    std::uint64_t total = 0;
    std::optional<CheckItem> item;  // absent in a run's first event
    bool operator==(const CheckProgress&) const = default;
};

struct CheckDone {
    std::uint64_t total = 0;
    bool cancelled = false;
    bool operator==(const CheckDone&) const = default;
};

// Shared by a run and all its probe tasks.
struct RunProgress {
    explicit RunProgress(std::uint64_t total) : total(total) {}
    std::atomic<std::uint64_t> done{0};
    const std::uint64_t total;
};

// The events' JSON: {done, total, item} with item {id, alive, latencyMs, exitIp, countryCode, country, city,
// org, hosting, error}, and {total, cancelled}; absent values as null.
std::string to_json(const CheckItem& item);
std::string to_json(const CheckProgress& progress);
std::string to_json(const CheckDone& done);

}  // namespace kavrel::core
