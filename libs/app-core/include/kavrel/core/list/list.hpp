#pragma once

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "kavrel/core/list/row.hpp"
#include "kavrel/json/error.hpp"
#include "kavrel/json/value.hpp"
#include "kavrel/store/proxy_store.hpp"

// The read commands of the proxy list.
namespace kavrel::core {

class AppCore;

struct ProxyFilter {
    std::optional<std::string> search;
    std::optional<std::string> group;
    std::optional<bool> alive;
    std::optional<std::string> country_code;
};

// An object (unknown keys skipped, null as absent) or an array of up to four values in declaration order.
std::expected<ProxyFilter, json::Error> read_proxy_filter(const json::Value& v);

// The answer of list_proxies: the matching rows in id order as one compact JSON array.
std::expected<std::string, std::string> list_proxies(AppCore& core, const ProxyFilter& filter);
std::expected<std::vector<store::GroupCount>, std::string> groups(AppCore& core);
// How many proxies are stored, grouped or not: what the list counts before its rows are read.
std::expected<std::uint64_t, std::string> proxy_count(AppCore& core);
// Ids proxy_rows takes in one call: the page asks for the rows the change log names, and the log names no
// more than it keeps (beyond that the page reads the whole list).
inline constexpr std::size_t kRowsAtOnce = store::kChangeLogBound;

// The rows of these ids that exist, as list_proxies answers them (in id order).
std::expected<std::string, std::string> proxy_rows(AppCore& core, const std::vector<std::int64_t>& ids);
// The store's revision and the ids written since the revision given, read together.
store::Changes proxy_changes(AppCore& core, std::uint64_t since);
std::string changes_to_json(const store::Changes& changes);

std::string groups_to_json(const std::vector<store::GroupCount>& groups);

}  // namespace kavrel::core
