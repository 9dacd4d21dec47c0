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

// What a reader took as a line's scheme, server and port (views into the line), as its refusal may show
// them: the server only where parse_server passes it and a port stands beside it, the port where it is one,
// or where it is written as one beside that server.
Taken taken(std::string_view scheme, std::string_view server, std::string_view port);

// The refusal with what the reader took, unless it holds something already.
ImportLineError with_taken(ImportLineError e, const Taken& t);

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
