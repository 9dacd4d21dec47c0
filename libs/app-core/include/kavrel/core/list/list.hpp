#pragma once

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "kavrel/core/list/row.hpp"
#include "kavrel/json/error.hpp"
#include "kavrel/json/value.hpp"
#include "kavrel/store/proxy_store.hpp"

// The two read commands of the proxy list.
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

std::string groups_to_json(const std::vector<store::GroupCount>& groups);

}  // namespace kavrel::core
