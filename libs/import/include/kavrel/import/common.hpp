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

// How a form writes its port: digits, or (hysteria2's port hopping) a list or range of them.
enum class PortForm { Single, List };

// Whether the text is a port as the form writes it, right or wrong: one to five digits, or a list of them
// joined by "," and "-" (redact::vouches).
bool port_digits(std::string_view text, PortForm form);

// What a reader took as a line's scheme, server and port (views into the line), as its refusal may show
// them. The reader calls it only where it read the line as an address in a form whose other parts stand in
// their places. The port is shown where it is digits (port_digits) and valid, or beside a server
// parse_server passes; the server only beside a shown port and without a zone.
Taken taken(std::string_view scheme, std::string_view server, std::string_view port,
            PortForm form = PortForm::Single);

// Whether, in the "@" form, what stands before the "@" (before) reads as credentials, and so the host
// after it as the address. Swapped, the address stands before the "@" and the credentials after it, whose
// password the "@" form would take for the port: the text before reads as an address (a dotted host alone,
// or a host and a port), or ends in a dotted host where the host after has no dot. Where both read
// alike, neither is known for one.
bool credentials_first(std::string_view before, std::string_view host);

// The refusal with what the reader took, unless it holds something already.
ImportLineError with_taken(ImportLineError e, const Taken& t);

struct HostPort {
    std::string_view host;
    std::string_view port;
};
// "[v6]:port" (the host with its brackets, which parse_server reads) or "host:port" with exactly one ":";
// nothing is trimmed.
std::optional<HostPort> split_host_port(std::string_view text);

// The first non-blank value (trimmed) of the aliases in order, keys compared ignoring ASCII case.
std::optional<std::string> query_value(const QueryPairs& pairs,
                                       std::initializer_list<std::string_view> aliases);

}  // namespace kavrel::import
