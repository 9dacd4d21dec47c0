#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

// A URL parser for absolute URLs that follows the WHATWG URL Standard (no base URL, no "file" quirks beyond
// its host rules). Shared by the remote DNS text, the list commands, the link check and the update client.
namespace kavrel::url {

namespace host {
struct Name {  // a domain of a special scheme (ASCII, lower case) or the opaque host of another scheme
    std::string text;
    bool operator==(const Name&) const = default;
};
struct Ipv4 {
    std::uint32_t value = 0;
    bool operator==(const Ipv4&) const = default;
};
struct Ipv6 {
    std::array<std::uint16_t, 8> pieces{};
    bool operator==(const Ipv6&) const = default;
};
}  // namespace host

using Host = std::variant<host::Name, host::Ipv4, host::Ipv6>;

struct Url {
    std::string scheme;  // lower case, without ":"
    std::string username;
    std::string password;
    std::optional<Host> host;
    std::optional<std::uint16_t> port;  // absent also when it equals the scheme's default
    std::string path;                   // serialized: "", "/a/b", or an opaque path
    std::optional<std::string> query;
    std::optional<std::string> fragment;

    bool special() const;
    // The host as the standard serializes it (IPv6 in brackets), "" without a host.
    std::string hostname() const;
    std::string href() const;
};

// The parsed URL, or nullopt where the standard's parser returns failure.
std::optional<Url> parse(std::string_view input);

// Each "%" followed by two hex digits becomes that byte; everything else, a "%" without them included, stays.
// The result is bytes: it need not be UTF-8.
std::string percent_decode(std::string_view s);

// UTS #46 domain-to-ASCII as browsers do it: non-transitional, CheckBidi and CheckJoiners on, no STD3 rules,
// no DNS length check, no hyphen check. Nothing when the name is refused.
std::optional<std::string> domain_to_ascii(std::string_view domain);

// Standard serializations of the address hosts.
std::string serialize(const host::Ipv4& a);
std::string serialize(const host::Ipv6& a);  // without brackets

}  // namespace kavrel::url
