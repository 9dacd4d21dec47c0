#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "kavrel/import/error.hpp"
#include "kavrel/json/value.hpp"
#include "kavrel/model/proxy.hpp"

// Entries of a sing-box configuration (outbounds and endpoints) to proxy records.
namespace kavrel::import {

struct Skip {
    bool operator==(const Skip&) const = default;
};
// A proxy, an entry that is not a proxy, or a refusal.
using OutboundResult = std::variant<model::Proxy, Skip, ImportLineError>;

OutboundResult convert_outbound(const json::Value& entry, bool from_endpoints);

// Values one entry of a list of proxies (a sing-box outbound, a YAML item) may hold: far more than any
// proxy's settings take, while an entry of millions of values is refused before they are built.
inline constexpr std::size_t kMaxEntryValues = 10'000;

// The refusal of an entry of more values.
inline ImportLineError entry_too_large() {
    return too_large("Mục proxy", kMaxEntryValues);
}

struct ServerPortValue {
    std::string server;
    std::uint16_t port = 0;
};
// What the reader of one kind gives: its protocol and, where the kind says where it goes (WireGuard's peer),
// the server and port that replace the entry's own.
struct KindValue {
    model::Protocol protocol;
    std::optional<ServerPortValue> endpoint;
};

// One known kind (lower case) and its reader. The known kinds are a table of these, so a kind cannot be known
// without a reader, nor read by another kind's.
template <class Read>
struct KindReader {
    std::string_view type;
    Read& read;
};

// The reader of a lower-cased type; null for a type the table does not know.
template <class Read, std::size_t N>
Read* find_reader(const KindReader<Read> (&table)[N], std::string_view type) {
    for (const auto& kind : table)
        if (kind.type == type) return &kind.read;
    return nullptr;
}

std::expected<ServerPortValue, ImportLineError> read_server_port(const json::Value& obj,
                                                                 std::string_view server_key,
                                                                 std::string_view port_key);
std::expected<std::optional<model::Tls>, ImportLineError> read_tls(const json::Value& outbound);
std::expected<std::optional<model::Transport>, ImportLineError> read_transport(const json::Value& outbound);

// WireGuard reserved bytes of a JSON or YAML value: three integers or a reserved text.
std::expected<std::optional<std::vector<std::uint8_t>>, ImportLineError> yaml_reserved(
    const json::Value& peer);

}  // namespace kavrel::import
