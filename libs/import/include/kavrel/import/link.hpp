#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "kavrel/import/common.hpp"
#include "kavrel/import/error.hpp"
#include "kavrel/import/outcome.hpp"
#include "kavrel/import/plain.hpp"
#include "kavrel/model/proxy.hpp"

namespace kavrel::import {

// A line is at most this many bytes.
inline constexpr std::size_t kMaxLineBytes = 16384;

// The parts of the text after "://".
struct LinkParts {
    std::string host;
    std::uint16_t port = 0;
    std::optional<std::string> user_info;  // raw, not percent-decoded
    QueryPairs query;                      // percent-decoded, in order
    std::optional<std::string> fragment;   // percent-decoded
};

struct LinkTail {
    QueryPairs query;
    std::optional<std::string> fragment;
};

// One line: a share link, or a plain line given the caller's kind.
std::expected<model::Proxy, ImportLineError> parse_line(std::string_view line, PlainKind kind);

std::expected<LinkParts, ImportLineError> split_link(std::string_view rest, bool port_lists);
struct ServerPort {
    std::string server;
    std::uint16_t port = 0;
};
std::expected<ServerPort, ImportLineError> link_host_port(std::string_view text, bool port_lists);
LinkTail link_tail(std::string_view text);
model::Proxy plain_link_proxy(PlainKind kind, bool https, const PlainParts& parts);
std::optional<std::string> name_from_fragment(const LinkParts& parts);

// How a scheme (lower-cased) writes its port: hysteria2 hops over a list or a range.
PortForm link_port_form(std::string_view scheme);

// A share link of any scheme the import reads (scheme lower-cased, rest: what follows "://"); any other
// scheme is refused as unsupported.
std::expected<model::Proxy, ImportLineError> parse_link(std::string_view scheme, std::string_view rest);

}  // namespace kavrel::import
