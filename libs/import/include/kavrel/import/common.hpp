#pragma once

#include <cstdint>
#include <expected>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kavrel/import/error.hpp"
#include "kavrel/model/proxy.hpp"

namespace kavrel::import {

using QueryPairs = std::vector<std::pair<std::string, std::string>>;

// Control characters removed, trimmed, cut to 128 characters; the default name when nothing is left.
model::Proxy make_proxy(std::optional<std::string> name, std::string server, std::uint16_t port,
                        model::Protocol protocol);

// A host name (Unicode letters and digits, "-", ".", "_", under 254 bytes) or an IPv6 address with an
// optional zone; brackets removed.
std::expected<std::string, ImportLineError> parse_server(std::string_view text);
// The same, as a view into text.
std::expected<std::string_view, ImportLineError> parse_server_view(std::string_view text);

struct HostPort {
    std::string_view host;
    std::string_view port;
};
// "[v6]:port" or "host:port" with exactly one ":"; nothing is trimmed.
std::optional<HostPort> split_host_port(std::string_view text);

// The first non-blank value (trimmed) of the aliases in order, keys compared ignoring ASCII case.
std::optional<std::string> query_value(const QueryPairs& pairs,
                                       std::initializer_list<std::string_view> aliases);

}  // namespace kavrel::import
