/*
 * Reads rows of the proxy table into RawRow views and turns those into checked records, opening
 * the sealed columns on the way. A row is read by column position, in the full or the shorter
 * shown layout, and its views point into SQLite's buffers. It can be decoded at once, or copied
 * into KeptRows and decoded after the statement has moved on. Full decoding takes the protocol
 * from the opened secret and compares it with the stored kind; shown decoding leaves the secret
 * out. The dedupe hash of a proxy is computed here as well.
 */
#include "kavrel/store/rows.hpp"

#include <fmt/format.h>
#include <sodium.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <type_traits>

#include "kavrel/json/parse.hpp"
#include "kavrel/model/identity.hpp"
#include "kavrel/model/proxy_json.hpp"
#include "kavrel/text/ascii.hpp"
#include "kavrel/text/hex.hpp"
#include "kavrel/text/utf8.hpp"

namespace kavrel::store {

namespace {
using sqlite::ColumnType;

// Used for error messages and indexed by column position, so the order has to match the reads in
// read_columns.
constexpr std::array<std::string_view, 17> kColumnNames = {
    "id",         "name",    "kind",         "server",     "port",          "group_name",
    "note",       "tags",    "secret",       "created_at", "updated_at",    "alive",
    "latency_ms", "exit_ip", "country_code", "checked_at", "ip_change_link"};
// Positions 7 to 10 of the full layout are taken out, so alive is column 7 here and column 11
// there.
constexpr std::array<std::string_view, 13> kShownColumnNames = {
    "id",    "name",       "kind",    "server",       "port",       "group_name",    "note",
    "alive", "latency_ms", "exit_ip", "country_code", "checked_at", "ip_change_link"};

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
    std::span<const std::string_view> names;
    // Keeps the first mismatch only. Later reads carry on with neutral values, so the caller
    // checks once after the last column.
    std::optional<StoreError> failure;

    // The column's type when it is the one wanted (or NULL where allowed); a read failure otherwise.
    std::optional<ColumnType> expect(int col, ColumnType want, bool nullable) {
        // The type has to be asked for before the value is fetched: SQLite's getters may convert
        // the value, after which the reported type is undefined.
        ColumnType t = s.column_type(col);
        if (t == want || (nullable && t == ColumnType::Null)) return t;
        if (!failure)
            failure =
                store_error::Database{SqliteError{0, fmt::format("column {} ({}) holds {}, expected {}", col,
                                                                 names[col], type_name(t), type_name(want))}};
        return std::nullopt;
    }
    // SQLite itself would read the text "12" as the integer 12; the type check makes that a
    // failure.
    std::int64_t integer(int col) { return expect(col, ColumnType::Integer, false) ? s.column_int(col) : 0; }
    std::string_view text(int col) { return expect(col, ColumnType::Text, false) ? s.column_text(col) : ""; }
    // NULL and a wrong type both give nullopt, but only the wrong type sets failure. An empty
    // optional never equals the wanted type, so one comparison covers both.
    std::optional<std::int64_t> opt_integer(int col) {
        if (expect(col, ColumnType::Integer, true) != ColumnType::Integer) return std::nullopt;
        return s.column_int(col);
    }
    std::optional<std::string_view> opt_text(int col) {
        if (expect(col, ColumnType::Text, true) != ColumnType::Text) return std::nullopt;
        return s.column_text(col);
    }
    std::span<const std::uint8_t> blob(int col) {
        if (!expect(col, ColumnType::Blob, false)) return {};
        return s.column_blob(col);
    }
    std::optional<std::span<const std::uint8_t>> opt_blob(int col) {
        if (expect(col, ColumnType::Blob, true) != ColumnType::Blob) return std::nullopt;
        return s.column_blob(col);
    }
};

std::string_view as_text(std::span<const std::uint8_t> b) {
    return std::string_view(reinterpret_cast<const char*>(b.data()), b.size());
}

// Accepts nothing but a JSON array of strings: a single number among them, as in ["a",1], rejects
// the whole list.
std::optional<std::vector<std::string>> parse_tags(std::string_view text) {
    // tags_to_json writes an empty list as exactly this text, so such rows skip the parser.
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

}  // namespace

std::string_view proxy_kind(const model::Protocol& protocol) {
    // The words follow the protocol variants, HTTP taking two.
    if (const auto* http = std::get_if<model::protocol::Http>(&protocol))
        return kKindWords[http->tls ? 1 : 0];
    // HTTP fills words 0 and 1, so a later variant sits one word beyond its index: index 1 reads
    // word 2.
    return kKindWords[protocol.index() + 1];
}

namespace {
std::string sha256_hex(std::string_view key) {
    std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
    crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(key.data()), key.size());
    return text::to_hex(digest);
}
}  // namespace

// The two overloads agree only as long as the model's key has the layout spelled out in the one
// below.
std::string proxy_dedupe_hash(const model::Proxy& proxy) {
    return sha256_hex(model::dedupe_key(proxy));
}

// Takes the JSON that seal_protocol has already written, which saves writing it twice. Server
// "Proxy.Local" with port 8080 gives "proxy.local|8080|" followed by the JSON.
std::string proxy_dedupe_hash(const model::Proxy& proxy, std::string_view protocol_json) {
    // The key's layout: "{server, ASCII lower-cased}|{port}|{protocol JSON}".
    std::string key = text::ascii_lower(proxy.server);
    // Two bars and a port of up to five digits need seven characters besides the JSON.
    key.reserve(key.size() + 8 + protocol_json.size());
    key += '|';
    key += std::to_string(proxy.port);
    key += '|';
    key += protocol_json;
    return sha256_hex(key);
}

namespace {

// Reads a row of a query that selected PROXY_COLUMNS, or SHOWN_COLUMNS (the same without the tags, the
// secret and the two times, which then stay empty) when shown.
std::expected<RawRow, StoreError> read_columns(const sqlite::Statement& stmt, bool shown) {
    // The arrays differ in length and so in type; naming the span for one gives the conditional a
    // common type.
    Reader r{stmt, shown ? std::span<const std::string_view>(kShownColumnNames) : kColumnNames, std::nullopt};
    RawRow row;
    row.id = r.integer(0);
    row.name = r.text(1);
    row.kind = r.text(2);
    row.server = r.text(3);
    row.port = r.integer(4);
    row.group_name = r.opt_text(5);
    row.note = r.opt_text(6);
    int col = 7;
    if (!shown) {
        row.tags = r.text(col++);
        row.secret = r.blob(col++);
        row.created_at = r.integer(col++);
        row.updated_at = r.integer(col++);
    }
    // The layouts meet again here, with col at 11 in a full row and 7 in a shown one. NULL leaves
    // alive empty.
    if (auto alive = r.opt_integer(col++)) row.alive = *alive != 0;
    row.latency_ms = r.opt_integer(col++);
    row.exit_ip = r.opt_text(col++);
    row.country_code = r.opt_text(col++);
    row.checked_at = r.opt_integer(col++);
    row.ip_change_link = r.opt_blob(col);
    // A row with any mismatch is dropped whole, so the neutral values put in above never reach a
    // caller.
    if (r.failure) return std::unexpected(std::move(*r.failure));
    return row;
}

}  // namespace

// The views in the result last only until the statement is stepped, reset or finalized;
// KeptRows::keep makes copies that outlast it.
std::expected<RawRow, StoreError> read_row(const sqlite::Statement& stmt) {
    return read_columns(stmt, false);
}

std::expected<RawRow, StoreError> read_shown_row(const sqlite::Statement& stmt) {
    return read_columns(stmt, true);
}

namespace {

std::unexpected<StoreError> damaged(const RawRow& row, std::string_view reason) {
    return std::unexpected(StoreError{store_error::Damaged{row.id, std::string(reason)}});
}

std::optional<std::string> owned(const std::optional<std::string_view>& v) {
    if (!v) return std::nullopt;
    return std::string(*v);
}

// The check result, which exists only once the row has a check time.
std::optional<StoredCheck> check_of(const RawRow& row) {
    if (!row.checked_at) return std::nullopt;
    StoredCheck check;
    check.alive = row.alive.value_or(false);
    // A latency outside 32 unsigned bits is left out, not cut: 4294967296 would otherwise become
    // 0.
    if (row.latency_ms && *row.latency_ms >= 0 && *row.latency_ms <= 0xFFFFFFFFLL)
        check.latency_ms = static_cast<std::uint32_t>(*row.latency_ms);
    check.exit_ip = owned(row.exit_ip);
    check.country_code = owned(row.country_code);
    check.checked_at = *row.checked_at;
    return check;
}

// The opened IP-change link, none when the row has none; it must be UTF-8.
std::expected<std::optional<std::string>, StoreError> open_link(const SecretSealer& sealer,
                                                                const RawRow& row) {
    if (!row.ip_change_link) return std::optional<std::string>{};
    auto link = unseal(sealer, *row.ip_change_link);
    if (!link) return std::unexpected(std::move(link.error()));
    if (!text::valid_utf8(as_text(*link))) return damaged(row, kBadLink);
    return std::optional<std::string>{std::string(as_text(*link))};
}

// Has to hold before the port is cast to 16 bits, where 65537 would become 1. Port 0 passes.
bool port_in_range(const RawRow& row) {
    return row.port >= 0 && row.port <= 65535;
}

}  // namespace

std::expected<StoredProxy, StoreError> decode_row(const SecretSealer& sealer, const RawRow& row) {
    auto plain = unseal(sealer, row.secret);
    if (!plain) return std::unexpected(std::move(plain.error()));
    auto protocol = model::parse_protocol(as_text(*plain));
    // Wiped before the parse result is checked, so that the failure path clears it too. The
    // protocol is used after this and must not point into these bytes.
    sodium_memzero(plain->data(), plain->size());
    if (!protocol) return damaged(row, kBadProtocol);
    return decode_row_with(sealer, row, std::move(*protocol));
}

// Each protocol is default-constructed, with tls set just for https, since that is what proxy_kind
// tells the two HTTP words apart by. Any other kind gives an empty list.
std::vector<model::Protocol> keyless_protocols(std::string_view kind) {
    using namespace model::protocol;
    if (kind == "http") return {Http{}};
    if (kind == "https") return {Http{.tls = model::Tls{}}};
    if (kind == "socks5") return {Socks5{}};
    return {};
}

// Finishes a row whose protocol the caller already has, without opening row.secret; decode_row
// ends here too. Kind, port and tags are checked before the link is opened, so a row bad in both
// ways reports the damage first.
std::expected<StoredProxy, StoreError> decode_row_with(const SecretSealer& sealer, const RawRow& row,
                                                       model::Protocol protocol) {
    if (row.kind != proxy_kind(protocol)) return damaged(row, kKindMismatch);
    if (!port_in_range(row)) return damaged(row, kBadPort);
    auto tags = parse_tags(row.tags);
    if (!tags) return damaged(row, kBadTags);

    StoredProxy out;
    out.id = row.id;
    out.proxy = model::Proxy{std::string(row.name), std::string(row.server),
                             static_cast<std::uint16_t>(row.port), std::move(protocol)};
    out.group = owned(row.group_name);
    out.note = owned(row.note);
    out.tags = std::move(*tags);
    out.created_at = row.created_at;
    out.updated_at = row.updated_at;
    out.check = check_of(row);
    auto link = open_link(sealer, row);
    if (!link) return std::unexpected(std::move(link.error()));
    out.ip_change_link = std::move(*link);
    return out;
}

// Without the protocol, the kind can only be checked for being a known word, not for matching what
// was sealed.
std::expected<ShownProxy, StoreError> decode_shown_row(const SecretSealer& sealer, const RawRow& row) {
    if (std::find(kKindWords.begin(), kKindWords.end(), row.kind) == kKindWords.end())
        return damaged(row, kKindMismatch);
    if (!port_in_range(row)) return damaged(row, kBadPort);
    ShownProxy out;
    out.id = row.id;
    out.name = row.name;
    out.kind = row.kind;
    out.server = row.server;
    out.port = static_cast<std::uint16_t>(row.port);
    out.group = row.group_name;
    out.note = row.note;
    out.check = check_of(row);
    auto link = open_link(sealer, row);
    if (!link) return std::unexpected(std::move(link.error()));
    out.ip_change_link = std::move(*link);
    return out;
}

namespace {
constexpr std::size_t kBlockBytes = 64 * 1024;
}  // namespace

// Lays values one after another in the current block. After 60000 bytes in a 65536-byte block, a
// value of 10000 starts a new block and the last 5536 bytes stay unused. Blocks are never resized
// or moved, so earlier views stay valid when blocks_ grows.
std::string_view KeptRows::copy(std::string_view bytes) {
    // An empty value takes no room and must not reach memcpy, as there may be no block yet.
    if (bytes.empty()) return {};
    if (bytes.size() > room_) {
        // A value longer than a block gets a block of its own.
        std::size_t size = std::max(kBlockBytes, bytes.size());
        blocks_.push_back(std::make_unique_for_overwrite<char[]>(size));
        next_ = blocks_.back().get();
        room_ = size;
    }
    char* at = next_;
    std::memcpy(at, bytes.data(), bytes.size());
    next_ += bytes.size();
    room_ -= bytes.size();
    return {at, bytes.size()};
}

std::span<const std::uint8_t> KeptRows::copy(std::span<const std::uint8_t> bytes) {
    auto kept = copy(as_text(bytes));
    return {reinterpret_cast<const std::uint8_t*>(kept.data()), kept.size()};
}

// The full copy brings the numbers over; each text and blob is then pointed at kept bytes. A view
// left out here would dangle once the statement moves on.
void KeptRows::keep(const RawRow& row) {
    RawRow k = row;
    // Works for optional text and optional bytes alike, each picking its own copy overload. NULL
    // stays NULL, and a present empty value stays present.
    auto opt = [&](const auto& v) -> std::remove_cvref_t<decltype(v)> {
        if (!v) return std::nullopt;
        return copy(*v);
    };
    k.name = copy(row.name);
    k.kind = copy(row.kind);
    k.server = copy(row.server);
    k.group_name = opt(row.group_name);
    k.note = opt(row.note);
    k.tags = copy(row.tags);
    k.secret = copy(row.secret);
    k.exit_ip = opt(row.exit_ip);
    k.country_code = opt(row.country_code);
    k.ip_change_link = opt(row.ip_change_link);
    rows_.push_back(k);
}

}  // namespace kavrel::store
