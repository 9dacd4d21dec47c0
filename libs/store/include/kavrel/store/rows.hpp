#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kavrel/model/proxy.hpp"
#include "kavrel/store/error.hpp"
#include "kavrel/store/sealer.hpp"
#include "kavrel/store/sqlite.hpp"

namespace kavrel::store {

// The columns of a full row, read by position in this order.
inline constexpr std::string_view PROXY_COLUMNS =
    "id, name, kind, server, port, group_name, note, tags, secret, created_at, updated_at, alive, "
    "latency_ms, "
    "exit_ip, country_code, checked_at, ip_change_link";

// The last check result of a proxy.
struct StoredCheck {
    bool alive = false;
    std::optional<std::uint32_t> latency_ms;
    std::optional<std::string> exit_ip;
    std::optional<std::string> country_code;
    std::int64_t checked_at = 0;
    bool operator==(const StoredCheck&) const = default;
};

// One decoded row.
struct StoredProxy {
    std::int64_t id = 0;
    model::Proxy proxy;
    std::optional<std::string> group;
    std::optional<std::string> note;
    std::vector<std::string> tags;
    std::int64_t created_at = 0;
    std::int64_t updated_at = 0;
    std::optional<StoredCheck> check;
    std::optional<std::string> ip_change_link;
    bool operator==(const StoredProxy&) const = default;
};

// The values of one result row before unsealing or checking.
struct RawProxyRow {
    std::int64_t id = 0;
    std::string name;
    std::string kind;
    std::string server;
    std::int64_t port = 0;
    std::optional<std::string> group_name;
    std::optional<std::string> note;
    std::string tags;
    Bytes secret;
    std::int64_t created_at = 0;
    std::int64_t updated_at = 0;
    std::optional<bool> alive;
    std::optional<std::int64_t> latency_ms;
    std::optional<std::string> exit_ip;
    std::optional<std::string> country_code;
    std::optional<std::int64_t> checked_at;
    std::optional<Bytes> ip_change_link;
};

// "http", "https" (HTTP with TLS), "socks5", ..., "wireguard".
std::string_view proxy_kind(const model::Protocol& protocol);
// Lower-case hex SHA-256 of the proxy's dedupe key.
std::string proxy_dedupe_hash(const model::Proxy& proxy);
// The same hash from the protocol's compact JSON already written, so a row's JSON is built once.
std::string proxy_dedupe_hash(const model::Proxy& proxy, std::string_view protocol_json);

// Reads the current row of a statement that selected PROXY_COLUMNS.
std::expected<RawProxyRow, StoreError> read_row(const sqlite::Statement& stmt);
// Unseals and checks a row; the first failing check decides.
std::expected<StoredProxy, StoreError> decode_row(const SecretSealer& sealer, const RawProxyRow& row);
std::expected<StoredProxy, StoreError> decode_row(const SecretSealer& sealer, RawProxyRow&& row);
// Every row of a started statement, or the first failure.
std::expected<std::vector<StoredProxy>, StoreError> collect_rows(sqlite::Statement& stmt,
                                                                 const SecretSealer& sealer);

}  // namespace kavrel::store
