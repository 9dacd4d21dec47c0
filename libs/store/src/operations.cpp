// The store's reading and writing operations. Every SQL text is fixed; input only ever reaches SQLite as a
// bound parameter.
#include <sodium.h>

#include <chrono>
#include <string>

#include "kavrel/model/identity.hpp"
#include "kavrel/model/proxy_json.hpp"
#include "kavrel/store/collect.hpp"
#include "kavrel/store/proxy_store.hpp"
#include "kavrel/store/tags.hpp"
#include "kavrel/text/trim.hpp"
#include "parallel.hpp"

namespace kavrel::store {

namespace {

constexpr std::string_view kFindDuplicate =
    "SELECT id, name FROM proxies WHERE dedupe_hash = ?1 AND id IS NOT ?2";
constexpr std::string_view kInsertRow =
    "INSERT INTO proxies (name, kind, server, port, group_name, note, tags, secret, dedupe_hash, created_at, "
    "updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, '[]', ?7, ?8, ?9, ?9)";
constexpr std::string_view kUpdateRow =
    "UPDATE proxies SET name = ?1, kind = ?2, server = ?3, port = ?4, group_name = ?5, note = ?6, secret = "
    "?7, "
    "dedupe_hash = ?8, updated_at = ?9 WHERE id = ?10";
constexpr std::string_view kClearCheck =
    "UPDATE proxies SET alive = NULL, latency_ms = NULL, exit_ip = NULL, country_code = NULL, checked_at = "
    "NULL "
    "WHERE id = ?1";
constexpr std::string_view kInsertBatch =
    "INSERT INTO proxies (name, kind, server, port, group_name, note, tags, secret, dedupe_hash, created_at, "
    "updated_at, ip_change_link) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?10, ?11) ON CONFLICT "
    "(dedupe_hash) DO NOTHING";
constexpr std::string_view kSetLink = "UPDATE proxies SET ip_change_link = ?1, updated_at = ?2 WHERE id = ?3";
constexpr std::string_view kGroupCounts =
    "SELECT group_name, COUNT(*) FROM proxies WHERE group_name IS NOT NULL GROUP BY group_name ORDER BY "
    "group_name";

std::string select_columns() {
    return "SELECT " + std::string(PROXY_COLUMNS) + " FROM proxies";
}

// Unix seconds; a clock before 1970 reads as 0.
std::int64_t now_seconds() {
    auto s =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
    return s.count() < 0 ? 0 : s.count();
}

StoreError db_error(SqliteError e) {
    return store_error::Database{std::move(e)};
}

// Returns the database error of a failed SQLite call from the enclosing operation (whose transaction guard
// then rolls back).
#define TRY_DB(expr)                                                                        \
    do {                                                                                    \
        if (auto r_ = (expr); !r_) return std::unexpected(db_error(std::move(r_.error()))); \
    } while (0)

std::span<const std::uint8_t> bytes_of(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

struct SealedProtocol {
    Bytes sealed;
    std::string dedupe_hash;
};

// The protocol as compact JSON, sealed, and the proxy's dedupe hash from the same JSON.
std::expected<SealedProtocol, StoreError> seal_protocol(const SecretSealer& sealer,
                                                        const model::Proxy& proxy) {
    std::string json = model::to_json(proxy.protocol);
    auto sealed = seal(sealer, bytes_of(json));
    std::string hash = sealed ? proxy_dedupe_hash(proxy, json) : std::string();
    sodium_memzero(json.data(), json.size());
    if (!sealed) return std::unexpected(std::move(sealed.error()));
    return SealedProtocol{std::move(*sealed), std::move(hash)};
}

struct Duplicate {
    std::int64_t id;
    std::string name;
};

// What a batch item needs besides its plain columns.
struct PreparedInsert {
    SealedProtocol sealed;
    std::string tags;
    std::optional<Bytes> link;
};

std::expected<PreparedInsert, StoreError> prepare_insert(const SecretSealer& sealer,
                                                         const ProxyInsert& item) {
    auto sealed = seal_protocol(sealer, item.proxy);
    if (!sealed) return std::unexpected(std::move(sealed.error()));
    PreparedInsert p{std::move(*sealed), tags_to_json(normalize_tags(item.tags)), std::nullopt};
    if (item.ip_change_link) {
        auto link = seal(sealer, bytes_of(*item.ip_change_link));
        if (!link) return std::unexpected(std::move(link.error()));
        p.link = std::move(*link);
    }
    return p;
}

std::expected<std::optional<Duplicate>, StoreError> find_duplicate(sqlite::Database& db,
                                                                   const std::string& hash,
                                                                   std::optional<std::int64_t> self) {
    auto stmt = db.prepare(kFindDuplicate);
    if (!stmt) return std::unexpected(db_error(std::move(stmt.error())));
    TRY_DB(stmt->bind(1, std::string_view(hash)));
    TRY_DB(self ? stmt->bind(2, *self) : stmt->bind_null(2));
    auto row = stmt->step();
    if (!row) return std::unexpected(db_error(std::move(row.error())));
    if (!*row) return std::optional<Duplicate>{};
    return std::optional<Duplicate>{Duplicate{stmt->column_int(0), std::string(stmt->column_text(1))}};
}

std::optional<std::string> resolve(const TextEdit& edit, const std::optional<std::string>& stored) {
    if (std::holds_alternative<text_edit::Keep>(edit)) return stored;
    if (std::holds_alternative<text_edit::Clear>(edit)) return std::nullopt;
    return text::trimmed_or_none(std::get<text_edit::Set>(edit).text);
}

}  // namespace

std::expected<std::int64_t, StoreError> ProxyStore::add(const model::Proxy& proxy,
                                                        const std::optional<std::string>& group,
                                                        const std::optional<std::string>& note) {
    auto sealed = seal_protocol(*sealer_, proxy);
    if (!sealed) return std::unexpected(std::move(sealed.error()));
    const std::string& hash = sealed->dedupe_hash;
    std::int64_t now = now_seconds();

    auto tx = sqlite::Transaction::begin(db_);
    if (!tx) return std::unexpected(db_error(std::move(tx.error())));
    auto dup = find_duplicate(db_, hash, std::nullopt);
    if (!dup) return std::unexpected(std::move(dup.error()));
    if (*dup) return std::unexpected(store_error::Duplicate{(*dup)->id, std::move((*dup)->name)});

    auto stmt = db_.prepare(kInsertRow);
    if (!stmt) return std::unexpected(db_error(std::move(stmt.error())));
    TRY_DB(stmt->bind(1, std::string_view(proxy.name)));
    TRY_DB(stmt->bind(2, proxy_kind(proxy.protocol)));
    TRY_DB(stmt->bind(3, std::string_view(proxy.server)));
    TRY_DB(stmt->bind(4, std::int64_t{proxy.port}));
    TRY_DB(stmt->bind(5, text::trimmed_or_none(group)));
    TRY_DB(stmt->bind(6, text::trimmed_or_none(note)));
    TRY_DB(stmt->bind_blob(7, sealed->sealed));
    TRY_DB(stmt->bind(8, std::string_view(hash)));
    TRY_DB(stmt->bind(9, now));
    TRY_DB(stmt->step());
    std::int64_t id = db_.last_insert_rowid();
    stmt = sqlite::Statement();
    TRY_DB(tx->commit());
    return id;
}

std::expected<std::vector<UpdateOutcome>, StoreError> ProxyStore::update_many(
    const std::vector<ProxyUpdate>& items) {
    std::int64_t now = now_seconds();
    auto tx = sqlite::Transaction::begin(db_);
    if (!tx) return std::unexpected(db_error(std::move(tx.error())));
    auto read = db_.prepare(select_columns() + " WHERE id = ?1");
    if (!read) return std::unexpected(db_error(std::move(read.error())));
    auto write = db_.prepare(kUpdateRow);
    if (!write) return std::unexpected(db_error(std::move(write.error())));
    auto clear = db_.prepare(kClearCheck);
    if (!clear) return std::unexpected(db_error(std::move(clear.error())));

    std::vector<UpdateOutcome> outcomes;
    outcomes.reserve(items.size());
    for (const auto& item : items) {
        read->reset();
        TRY_DB(read->bind(1, item.id));
        auto found = read->step();
        if (!found) return std::unexpected(db_error(std::move(found.error())));
        if (!*found) {
            outcomes.emplace_back(update_outcome::NotFound{});
            continue;
        }
        auto raw = read_row(*read);
        if (!raw) return std::unexpected(std::move(raw.error()));
        auto stored = decode_row(*sealer_, *raw);
        if (!stored) {
            if (std::holds_alternative<store_error::Database>(stored.error()))
                return std::unexpected(std::move(stored.error()));
            outcomes.emplace_back(update_outcome::Failed{to_text(stored.error())});
            continue;
        }

        std::string hash = proxy_dedupe_hash(item.proxy);
        auto dup = find_duplicate(db_, hash, item.id);
        if (!dup) return std::unexpected(std::move(dup.error()));
        if (*dup) {
            outcomes.emplace_back(update_outcome::Duplicate{std::move((*dup)->name), (*dup)->id});
            continue;
        }
        auto sealed = seal_protocol(*sealer_, item.proxy);
        if (!sealed) {
            outcomes.emplace_back(update_outcome::Failed{to_text(sealed.error())});
            continue;
        }
        auto group = resolve(item.group, stored->group);
        auto note = resolve(item.note, stored->note);
        bool endpoint_changed = model::dedupe_key(stored->proxy) != model::dedupe_key(item.proxy);

        write->reset();
        TRY_DB(write->bind(1, std::string_view(item.proxy.name)));
        TRY_DB(write->bind(2, proxy_kind(item.proxy.protocol)));
        TRY_DB(write->bind(3, std::string_view(item.proxy.server)));
        TRY_DB(write->bind(4, std::int64_t{item.proxy.port}));
        TRY_DB(write->bind(5, group));
        TRY_DB(write->bind(6, note));
        TRY_DB(write->bind_blob(7, sealed->sealed));
        TRY_DB(write->bind(8, std::string_view(hash)));
        TRY_DB(write->bind(9, now));
        TRY_DB(write->bind(10, item.id));
        TRY_DB(write->step());
        if (endpoint_changed) {
            clear->reset();
            TRY_DB(clear->bind(1, item.id));
            TRY_DB(clear->step());
        }
        outcomes.emplace_back(update_outcome::Updated{});
    }
    read->reset();
    TRY_DB(tx->commit());
    return outcomes;
}

std::expected<void, StoreError> ProxyStore::update(const ProxyUpdate& item) {
    auto outcomes = update_many({item});
    if (!outcomes) return std::unexpected(std::move(outcomes.error()));
    const UpdateOutcome& o = outcomes->front();
    if (auto* d = std::get_if<update_outcome::Duplicate>(&o))
        return std::unexpected(store_error::Duplicate{d->id, d->name});
    if (std::holds_alternative<update_outcome::NotFound>(o))
        return std::unexpected(store_error::NotFound{item.id});
    if (auto* f = std::get_if<update_outcome::Failed>(&o))
        return std::unexpected(store_error::Other{f->text});
    return {};
}

std::expected<InsertReport, StoreError> ProxyStore::insert_batch(const std::vector<ProxyInsert>& items) {
    // Sealing, hashing and writing the tags need no connection: they are done first, on several threads
    // for a large batch. A failure still ends the call at its own item, after the items before it.
    std::vector<std::expected<PreparedInsert, StoreError>> prepared(items.size());
    detail::parallel_for(items.size(), 512, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) prepared[i] = prepare_insert(*sealer_, items[i]);
    });

    // A large import writes its rows into the unique hash index at random places; with the default 2 MiB
    // page cache most of those writes miss. The cache grows to 32 MiB for the batch only: kept, it would
    // hold that much of the file in the program's memory for good after the next long list.
    (void)db_.exec("PRAGMA cache_size=-32768");
    struct SmallCacheAgain {
        sqlite::Database& db;
        ~SmallCacheAgain() { (void)db.exec("PRAGMA cache_size=-2000"); }
    } small_cache_again{db_};

    std::int64_t now = now_seconds();
    auto tx = sqlite::Transaction::begin(db_);
    if (!tx) return std::unexpected(db_error(std::move(tx.error())));
    auto stmt = db_.prepare(kInsertBatch);
    if (!stmt) return std::unexpected(db_error(std::move(stmt.error())));

    InsertReport report;
    for (std::size_t i = 0; i < items.size(); ++i) {
        const ProxyInsert& item = items[i];
        if (!prepared[i]) return std::unexpected(std::move(prepared[i].error()));
        const PreparedInsert& p = *prepared[i];
        stmt->reset();
        TRY_DB(stmt->bind(1, std::string_view(item.proxy.name)));
        TRY_DB(stmt->bind(2, proxy_kind(item.proxy.protocol)));
        TRY_DB(stmt->bind(3, std::string_view(item.proxy.server)));
        TRY_DB(stmt->bind(4, std::int64_t{item.proxy.port}));
        TRY_DB(stmt->bind(5, text::trimmed_or_none(item.group)));
        TRY_DB(stmt->bind(6, text::trimmed_or_none(item.note)));
        TRY_DB(stmt->bind(7, std::string_view(p.tags)));
        TRY_DB(stmt->bind_blob(8, p.sealed.sealed));
        TRY_DB(stmt->bind(9, std::string_view(p.sealed.dedupe_hash)));
        TRY_DB(stmt->bind(10, now));
        TRY_DB(p.link ? stmt->bind_blob(11, *p.link) : stmt->bind_null(11));
        TRY_DB(stmt->step());
        if (db_.changes() > 0)
            report.ids.push_back(db_.last_insert_rowid());
        else
            ++report.duplicates;
    }
    stmt->reset();
    TRY_DB(tx->commit());
    return report;
}

std::expected<std::uint64_t, StoreError> ProxyStore::set_ip_change_link(
    const std::vector<std::int64_t>& ids, const std::optional<std::string>& link) {
    std::optional<Bytes> sealed;
    if (auto kept = text::trimmed_or_none(link)) {
        auto s = seal(*sealer_, bytes_of(*kept));
        if (!s) return std::unexpected(std::move(s.error()));
        sealed = std::move(*s);
    }
    std::int64_t now = now_seconds();
    auto tx = sqlite::Transaction::begin(db_);
    if (!tx) return std::unexpected(db_error(std::move(tx.error())));
    auto stmt = db_.prepare(kSetLink);
    if (!stmt) return std::unexpected(db_error(std::move(stmt.error())));
    std::uint64_t changed = 0;
    for (std::int64_t id : ids) {
        stmt->reset();
        TRY_DB(sealed ? stmt->bind_blob(1, *sealed) : stmt->bind_null(1));
        TRY_DB(stmt->bind(2, now));
        TRY_DB(stmt->bind(3, id));
        TRY_DB(stmt->step());
        changed += static_cast<std::uint64_t>(db_.changes());
    }
    stmt->reset();
    TRY_DB(tx->commit());
    return changed;
}

std::expected<std::optional<StoredProxy>, StoreError> ProxyStore::get(std::int64_t id) {
    auto stmt = db_.prepare(select_columns() + " WHERE id = ?1");
    if (!stmt) return std::unexpected(db_error(std::move(stmt.error())));
    TRY_DB(stmt->bind(1, id));
    auto row = stmt->step();
    if (!row) return std::unexpected(db_error(std::move(row.error())));
    if (!*row) return std::optional<StoredProxy>{};
    auto raw = read_row(*stmt);
    if (!raw) return std::unexpected(std::move(raw.error()));
    auto decoded = decode_row(*sealer_, *raw);
    if (!decoded) return std::unexpected(std::move(decoded.error()));
    return std::optional<StoredProxy>{std::move(*decoded)};
}

std::expected<sqlite::Statement, StoreError> ProxyStore::select_rows(const ProxyFilter& filter) {
    // Only fixed fragments join the text; every value is a parameter.
    std::string sql = select_columns() + " WHERE 1 = 1";
    std::vector<std::variant<std::string, std::int64_t>> values;
    if (filter.group) {
        if (auto g = text::trim(*filter.group); !g.empty()) {
            sql += " AND group_name = ?";
            values.emplace_back(std::string(g));
        }
    }
    if (filter.country_code) {
        if (auto c = text::trim(*filter.country_code); !c.empty()) {
            std::string upper(c);
            for (char& ch : upper)
                if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
            sql += " AND country_code = ?";
            values.emplace_back(std::move(upper));
        }
    }
    if (filter.alive) {
        sql += " AND alive = ?";
        values.emplace_back(std::int64_t{*filter.alive ? 1 : 0});
    }
    if (filter.search && !filter.search->empty()) {
        std::string pattern = "%";
        for (char ch : *filter.search) {
            if (ch == '%' || ch == '_' || ch == '\\') pattern.push_back('\\');
            pattern.push_back(ch);
        }
        pattern.push_back('%');
        sql += " AND (name LIKE ? ESCAPE '\\' OR server LIKE ? ESCAPE '\\')";
        values.emplace_back(pattern);
        values.emplace_back(std::move(pattern));
    }
    sql += " ORDER BY id LIMIT ? OFFSET ?";
    values.emplace_back(filter.limit ? std::int64_t{*filter.limit} : std::int64_t{-1});
    values.emplace_back(std::int64_t{filter.offset});

    auto stmt = db_.prepare(sql);
    if (!stmt) return std::unexpected(db_error(std::move(stmt.error())));
    for (std::size_t i = 0; i < values.size(); ++i) {
        int index = static_cast<int>(i + 1);
        if (auto* s = std::get_if<std::string>(&values[i]))
            TRY_DB(stmt->bind(index, std::string_view(*s)));
        else
            TRY_DB(stmt->bind(index, std::get<std::int64_t>(values[i])));
    }
    return std::move(*stmt);
}

std::expected<std::vector<StoredProxy>, StoreError> ProxyStore::list(const ProxyFilter& filter) {
    auto stmt = select_rows(filter);
    if (!stmt) return std::unexpected(std::move(stmt.error()));
    return collect_rows(std::move(*stmt), *sealer_);
}

std::expected<std::vector<GroupCount>, StoreError> ProxyStore::group_counts() {
    auto stmt = db_.prepare(kGroupCounts);
    if (!stmt) return std::unexpected(db_error(std::move(stmt.error())));
    std::vector<GroupCount> out;
    for (;;) {
        auto row = stmt->step();
        if (!row) return std::unexpected(db_error(std::move(row.error())));
        if (!*row) return out;
        out.push_back(GroupCount{std::string(stmt->column_text(0)), stmt->column_int(1)});
    }
}

}  // namespace kavrel::store

#undef TRY_DB
