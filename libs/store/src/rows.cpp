#include "kavrel/store/rows.hpp"

#include <fmt/format.h>
#include <sodium.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <deque>
#include <iterator>
#include <mutex>
#include <thread>
#include <type_traits>

#include "kavrel/json/parse.hpp"
#include "kavrel/model/identity.hpp"
#include "kavrel/model/proxy_json.hpp"
#include "kavrel/text/ascii.hpp"
#include "kavrel/text/utf8.hpp"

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
    std::string key = text::ascii_lower(proxy.server);
    key.reserve(key.size() + 8 + protocol_json.size());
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
    auto plain = unseal(sealer, row.secret);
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
        auto link = unseal(sealer, *row.ip_change_link);
        if (!link) return std::unexpected(std::move(link.error()));
        if (!text::valid_utf8(as_text(*link))) return damaged(kBadLink);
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

namespace {

// Rows read in order, decoded while the following rows are still being read.
struct Chunk {
    std::vector<RawProxyRow> raw;
    std::vector<StoredProxy> out;
    std::optional<std::pair<std::size_t, StoreError>> failure;  // the first in the chunk, with its index

    void decode(const SecretSealer& sealer) {
        out.reserve(raw.size());
        for (std::size_t i = 0; i < raw.size(); ++i) {
            auto row = decode_row(sealer, std::move(raw[i]));
            if (!row) {
                failure.emplace(i, std::move(row.error()));
                break;
            }
            out.push_back(std::move(*row));
        }
        raw = {};
    }
};

// Hands whole chunks from the reading thread to the decoding threads.
class ChunkQueue {
  public:
    void push(Chunk chunk) {
        std::lock_guard lock(mutex_);
        chunks_.push_back(std::move(chunk));
        ready_.notify_one();
    }
    void close() {
        std::lock_guard lock(mutex_);
        closed_ = true;
        ready_.notify_all();
    }
    // The next chunk to decode, or nullptr once closed and drained. Chunks never move once queued.
    Chunk* take(bool wait) {
        std::unique_lock lock(mutex_);
        if (wait) ready_.wait(lock, [&] { return next_ < chunks_.size() || closed_; });
        return next_ < chunks_.size() ? &chunks_[next_++] : nullptr;
    }
    std::deque<Chunk>& chunks() { return chunks_; }  // only after every decoder has ended

  private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<Chunk> chunks_;
    std::size_t next_ = 0;
    bool closed_ = false;
};

constexpr std::size_t kChunkRows = 1024;

}  // namespace

std::expected<std::vector<StoredProxy>, StoreError> collect_rows(sqlite::Statement& stmt,
                                                                 const SecretSealer& sealer) {
    // The connection is read on this thread only; unsealing and decoding, most of a long list's time,
    // run on helper threads once the list turns out long.
    ChunkQueue queue;
    std::vector<std::jthread> helpers;
    auto start_helpers = [&] {
        std::size_t n = std::min<std::size_t>(std::max(1u, std::thread::hardware_concurrency()), 8) - 1;
        for (std::size_t i = 0; i < n; ++i)
            helpers.emplace_back([&] {
                while (Chunk* c = queue.take(true)) c->decode(sealer);
            });
    };

    std::optional<StoreError> read_failure;
    Chunk current;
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
        current.raw.push_back(std::move(*raw));
        if (current.raw.size() == kChunkRows) {
            if (helpers.empty()) start_helpers();
            queue.push(std::move(current));
            current = Chunk{};
        }
    }
    if (!current.raw.empty()) queue.push(std::move(current));
    queue.close();
    while (Chunk* c = queue.take(false)) c->decode(sealer);
    for (auto& h : helpers) h.join();

    // The first failure in row order decides, as if the rows had been read and decoded one by one.
    std::size_t total = 0;
    for (auto& c : queue.chunks()) {
        if (c.failure) return std::unexpected(std::move(c.failure->second));
        total += c.out.size();
    }
    if (read_failure) return std::unexpected(std::move(*read_failure));
    std::vector<StoredProxy> out;
    out.reserve(total);
    for (auto& c : queue.chunks()) std::move(c.out.begin(), c.out.end(), std::back_inserter(out));
    return out;
}

}  // namespace kavrel::store
