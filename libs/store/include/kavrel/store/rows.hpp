#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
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

// The columns the proxy list shows, read by position in this order: a full row but the tags, the secret and
// the two times.
inline constexpr std::string_view SHOWN_COLUMNS =
    "id, name, kind, server, port, group_name, note, alive, latency_ms, exit_ip, country_code, checked_at, "
    "ip_change_link";

// The words of the `kind` column, one per kind of protocol, in the order of the protocol variants (HTTP
// with TLS second).
inline constexpr std::array<std::string_view, 10> kKindWords = {
    "http", "https", "socks5", "shadowsocks", "vmess", "vless", "trojan", "hysteria2", "tuic", "wireguard",
};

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

// A row as the proxy list shows it: its plain columns, checked as a full row's are, and its IP-change link
// opened. The secret is not read: the kind column, which a readable row keeps equal to its protocol's kind,
// stands for it. The texts are views into the row it was decoded from.
struct ShownProxy {
    std::int64_t id = 0;
    std::string_view name;
    std::string_view kind;  // one of kKindWords
    std::string_view server;
    std::uint16_t port = 0;
    std::optional<std::string_view> group;
    std::optional<std::string_view> note;
    std::optional<StoredCheck> check;
    std::optional<std::string> ip_change_link;
};

// The values of one result row before unsealing or checking: views into the statement's current row (valid
// until it moves on) or into a copy of it (KeptRows).
struct RawRow {
    std::int64_t id = 0;
    std::string_view name;
    std::string_view kind;
    std::string_view server;
    std::int64_t port = 0;
    std::optional<std::string_view> group_name;
    std::optional<std::string_view> note;
    std::string_view tags;
    std::span<const std::uint8_t> secret;
    std::int64_t created_at = 0;
    std::int64_t updated_at = 0;
    std::optional<bool> alive;
    std::optional<std::int64_t> latency_ms;
    std::optional<std::string_view> exit_ip;
    std::optional<std::string_view> country_code;
    std::optional<std::int64_t> checked_at;
    std::optional<std::span<const std::uint8_t>> ip_change_link;
};

// Rows copied out of a statement so that they outlive its next step: their texts and sealed columns sit in
// a few large blocks rather than one allocation each.
class KeptRows {
  public:
    void keep(const RawRow& row);
    void reserve(std::size_t rows) { rows_.reserve(rows); }
    const std::vector<RawRow>& rows() const { return rows_; }
    std::size_t size() const { return rows_.size(); }

  private:
    std::string_view copy(std::string_view bytes);
    std::span<const std::uint8_t> copy(std::span<const std::uint8_t> bytes);

    std::vector<std::unique_ptr<char[]>> blocks_;
    char* next_ = nullptr;  // the free end of the last block
    std::size_t room_ = 0;  // and its size
    std::vector<RawRow> rows_;
};

// "http", "https" (HTTP with TLS), "socks5", ..., "wireguard".
std::string_view proxy_kind(const model::Protocol& protocol);
// Lower-case hex SHA-256 of the proxy's dedupe key.
std::string proxy_dedupe_hash(const model::Proxy& proxy);
// The same hash from the protocol's compact JSON already written, so a row's JSON is built once.
std::string proxy_dedupe_hash(const model::Proxy& proxy, std::string_view protocol_json);

// Reads the current row of a statement that selected PROXY_COLUMNS.
std::expected<RawRow, StoreError> read_row(const sqlite::Statement& stmt);
// Unseals and checks a row; the first failing check decides. The secret's plain text is wiped at once.
std::expected<StoredProxy, StoreError> decode_row(const SecretSealer& sealer, const RawRow& row);
// Checks a row as decode_row does with its protocol given rather than unsealed (one of keyless_protocols,
// matched by its dedupe hash); a row with a link still opens it.
std::expected<StoredProxy, StoreError> decode_row_with(const SecretSealer& sealer, const RawRow& row,
                                                       model::Protocol protocol);
// The protocols of a kind that hold nothing secret (no user name, no password, TLS as it comes): what a row
// whose secret no longer opens may still be known to be, its dedupe hash being plain.
std::vector<model::Protocol> keyless_protocols(std::string_view kind);

// Reads the current row of a statement that selected SHOWN_COLUMNS; the columns it lacks stay empty.
std::expected<RawRow, StoreError> read_shown_row(const sqlite::Statement& stmt);
// Checks a row read by read_shown_row as decode_row checks a full row, the secret and the tags aside (a kind
// word that no protocol has is a kind mismatch), and opens its link.
std::expected<ShownProxy, StoreError> decode_shown_row(const SecretSealer& sealer, const RawRow& row);

}  // namespace kavrel::store
