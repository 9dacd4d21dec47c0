#include "kavrel/store/rows.hpp"

#include <fmt/format.h>
#include <sodium.h>

#include <algorithm>
#include <array>
#include <type_traits>

#include "kavrel/json/parse.hpp"
#include "kavrel/model/identity.hpp"
#include "kavrel/model/proxy_json.hpp"
#include "kavrel/store/text.hpp"
#include "parallel.hpp"

namespace kavrel::store {

namespace {
using sqlite::ColumnType;

constexpr std::array<std::string_view, 17> kColumnNames = {
    "id",         "name",    "kind",         "server",     "port",          "group_name",
    "note",       "tags",    "secret",       "created_at", "updated_at",    "alive",
    "latency_ms", "exit_ip", "country_code", "checked_at", "ip_change_link"};

std::string_view type_name(ColumnType t) {
    switch (t) {
        case ColumnType::Integer:
            return "Integer";
        case ColumnType::Float:
            return "Real";
        case ColumnType::Text:
            return "Text";
        case ColumnType::Blob:
            return "Blob";
        case ColumnType::Null:
            return "Null";
    }
    return "?";
}

// A column value of the wrong type is a read failure of the database kind.
struct Reader {
    const sqlite::Statement& s;
    std::optional<StoreError> failure;

    bool expect(int col, ColumnType want, bool nullable) {
        ColumnType t = s.column_type(col);
        if (t == want || (nullable && t == ColumnType::Null)) return true;
        if (!failure)
            failure = store_error::Database{
                SqliteError{0, fmt::format("column {} ({}) holds {}, expected {}", col, kColumnNames[col],
                                           type_name(t), type_name(want))}};
        return false;
    }
    std::int64_t integer(int col) { return expect(col, ColumnType::Integer, false) ? s.column_int(col) : 0; }
    std::string text(int col) {
        return expect(col, ColumnType::Text, false) ? std::string(s.column_text(col)) : std::string();
    }
    std::optional<std::int64_t> opt_integer(int col) {
        if (!expect(col, ColumnType::Integer, true) || s.column_type(col) == ColumnType::Null)
            return std::nullopt;
        return s.column_int(col);
    }
    std::optional<std::string> opt_text(int col) {
        if (!expect(col, ColumnType::Text, true) || s.column_type(col) == ColumnType::Null)
            return std::nullopt;
        return std::string(s.column_text(col));
    }
    Bytes blob(int col) {
        if (!expect(col, ColumnType::Blob, false)) return {};
        auto b = s.column_blob(col);
        return Bytes(b.begin(), b.end());
    }
    std::optional<Bytes> opt_blob(int col) {
        if (!expect(col, ColumnType::Blob, true) || s.column_type(col) == ColumnType::Null)
            return std::nullopt;
        auto b = s.column_blob(col);
        return Bytes(b.begin(), b.end());
    }
};

std::string_view as_text(const Bytes& b) {
    return std::string_view(reinterpret_cast<const char*>(b.data()), b.size());
}

std::optional<std::vector<std::string>> parse_tags(std::string_view text) {
    if (text == "[]") return std::vector<std::string>{};
    auto v = json::parse(text);
    if (!v || !v->is_array()) return std::nullopt;
    std::vector<std::string> tags;
    tags.reserve(v->array.size());
    for (auto& item : v->array) {
        if (!item.is_string()) return std::nullopt;
        tags.push_back(std::move(item.text));
    }
    return tags;
}

template <class... F>
struct overloaded : F... {
    using F::operator()...;
};
}  // namespace

std::string_view proxy_kind(const model::Protocol& protocol) {
    using namespace model::protocol;
    return std::visit(overloaded{
                          [](const Http& h) -> std::string_view { return h.tls ? "https" : "http"; },
                          [](const Socks5&) -> std::string_view { return "socks5"; },
                          [](const Shadowsocks&) -> std::string_view { return "shadowsocks"; },
                          [](const Vmess&) -> std::string_view { return "vmess"; },
                          [](const Vless&) -> std::string_view { return "vless"; },
                          [](const Trojan&) -> std::string_view { return "trojan"; },
                          [](const Hysteria2&) -> std::string_view { return "hysteria2"; },
                          [](const Tuic&) -> std::string_view { return "tuic"; },
                          [](const WireGuard&) -> std::string_view { return "wireguard"; },
                      },
                      protocol);
}

namespace {
std::string sha256_hex(std::string_view key) {
    std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
    crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(key.data()), key.size());
    static constexpr char hexd[] = "0123456789abcdef";
    std::string out;
    out.reserve(digest.size() * 2);
    for (unsigned char b : digest) {
        out.push_back(hexd[b >> 4]);
        out.push_back(hexd[b & 0xF]);
    }
    return out;
}
}  // namespace

std::string proxy_dedupe_hash(const model::Proxy& proxy) {
    return sha256_hex(model::dedupe_key(proxy));
}

std::string proxy_dedupe_hash(const model::Proxy& proxy, std::string_view protocol_json) {
    // The key's layout: "{server, ASCII lower-cased}|{port}|{protocol JSON}".
    std::string key;
    key.reserve(proxy.server.size() + 8 + protocol_json.size());
    for (char c : proxy.server) key.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    key += '|';
    key += std::to_string(proxy.port);
    key += '|';
    key += protocol_json;
    return sha256_hex(key);
}

std::expected<RawProxyRow, StoreError> read_row(const sqlite::Statement& stmt) {
    Reader r{stmt, std::nullopt};
    RawProxyRow row;
    row.id = r.integer(0);
    row.name = r.text(1);
    row.kind = r.text(2);
    row.server = r.text(3);
    row.port = r.integer(4);
    row.group_name = r.opt_text(5);
    row.note = r.opt_text(6);
    row.tags = r.text(7);
    row.secret = r.blob(8);
    row.created_at = r.integer(9);
    row.updated_at = r.integer(10);
    if (auto alive = r.opt_integer(11)) row.alive = *alive != 0;
    row.latency_ms = r.opt_integer(12);
    row.exit_ip = r.opt_text(13);
    row.country_code = r.opt_text(14);
    row.checked_at = r.opt_integer(15);
    row.ip_change_link = r.opt_blob(16);
    if (r.failure) return std::unexpected(std::move(*r.failure));
    return row;
}

namespace {
// Shared by the copying and the moving form: Row is RawProxyRow or const RawProxyRow.
template <class Row>
std::expected<StoredProxy, StoreError> decode(const SecretSealer& sealer, Row& row) {
    constexpr bool move = !std::is_const_v<Row>;
    auto take = [](auto& v) -> decltype(auto) {
        if constexpr (move)
            return std::move(v);
        else
            return static_cast<const std::remove_reference_t<decltype(v)>&>(v);
    };
    auto damaged = [&](std::string_view reason) {
        return std::unexpected(StoreError{store_error::Damaged{row.id, std::string(reason)}});
    };
    auto plain = sealer.open(row.secret);
    if (!plain) return std::unexpected(std::move(plain.error()));
    auto protocol = model::parse_protocol(as_text(*plain));
    sodium_memzero(plain->data(), plain->size());
    if (!protocol) return damaged(kBadProtocol);
    if (row.kind != proxy_kind(*protocol)) return damaged(kKindMismatch);
    if (row.port < 0 || row.port > 65535) return damaged(kBadPort);
    auto tags = parse_tags(row.tags);
    if (!tags) return damaged(kBadTags);

    StoredProxy out;
    out.id = row.id;
    out.proxy =
        model::Proxy{row.name, row.server, static_cast<std::uint16_t>(row.port), std::move(*protocol)};
    out.group = row.group_name;
    out.note = row.note;
    out.tags = std::move(*tags);
    out.created_at = row.created_at;
    out.updated_at = row.updated_at;
    if (row.checked_at) {
        StoredCheck check;
        check.alive = row.alive.value_or(false);
        if (row.latency_ms && *row.latency_ms >= 0 && *row.latency_ms <= 0xFFFFFFFFLL)
            check.latency_ms = static_cast<std::uint32_t>(*row.latency_ms);
        check.exit_ip = take(row.exit_ip);
        check.country_code = take(row.country_code);
        check.checked_at = *row.checked_at;
        out.check = std::move(check);
    }
    if (row.ip_change_link) {
        auto link = sealer.open(*row.ip_change_link);
        if (!link) return std::unexpected(std::move(link.error()));
        if (!is_utf8(as_text(*link))) return damaged(kBadLink);
        out.ip_change_link = std::string(as_text(*link));
    }
    return out;
}
}  // namespace

std::expected<StoredProxy, StoreError> decode_row(const SecretSealer& sealer, const RawProxyRow& row) {
    return decode(sealer, row);
}

std::expected<StoredProxy, StoreError> decode_row(const SecretSealer& sealer, RawProxyRow&& row) {
    return decode(sealer, row);
}

std::expected<std::vector<StoredProxy>, StoreError> collect_rows(sqlite::Statement& stmt,
                                                                 const SecretSealer& sealer) {
    // Read every row first (the connection is single-threaded), then unseal and decode them; a long list is
    // decoded on several threads, which is where its time goes.
    std::vector<RawProxyRow> raws;
    std::optional<StoreError> read_failure;
    for (;;) {
        auto more = stmt.step();
        if (!more) {
            read_failure = store_error::Database{std::move(more.error())};
            break;
        }
        if (!*more) break;
        auto raw = read_row(stmt);
        if (!raw) {
            read_failure = std::move(raw.error());
            break;
        }
        raws.push_back(std::move(*raw));
    }

    std::vector<StoredProxy> out(raws.size());
    std::vector<std::optional<StoreError>> failures(raws.size());
    auto decode_range = [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) {
            auto row = decode_row(sealer, std::move(raws[i]));
            if (row) {
                out[i] = std::move(*row);
            } else {
                failures[i] = std::move(row.error());
            }
        }
    };
    constexpr std::size_t kPerThread = 1024;
    std::size_t threads = std::min<std::size_t>(
        {std::max(1u, std::thread::hardware_concurrency()), 8, (raws.size() + kPerThread - 1) / kPerThread});
    if (threads <= 1) {
        decode_range(0, raws.size());
    } else {
        std::vector<std::jthread> workers;
        std::size_t chunk = (raws.size() + threads - 1) / threads;
        for (std::size_t t = 1; t < threads; ++t)
            workers.emplace_back(decode_range, std::min(t * chunk, raws.size()),
                                 std::min((t + 1) * chunk, raws.size()));
        decode_range(0, std::min(chunk, raws.size()));
    }

    // The first failure in row order decides, as if the rows had been read one by one.
    for (auto& failure : failures)
        if (failure) return std::unexpected(std::move(*failure));
    if (read_failure) return std::unexpected(std::move(*read_failure));
    return out;
}

}  // namespace kavrel::store
