// Batch inserts: a restore's items and an import's proxies, each in one transaction through one prepared
// statement. Every SQL text is fixed; input only ever reaches SQLite as a bound parameter.
#include <algorithm>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "kavrel/store/proxy_store.hpp"
#include "kavrel/store/tags.hpp"
#include "kavrel/text/trim.hpp"
#include "parallel.hpp"
#include "write.hpp"

namespace kavrel::store {

using detail::bytes_of;
using detail::db_error;

namespace {

constexpr std::string_view kInsertBatch =
    "INSERT INTO proxies (name, kind, server, port, group_name, note, tags, secret, dedupe_hash, created_at, "
    "updated_at, ip_change_link) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?10, ?11) ON CONFLICT "
    "(dedupe_hash) DO NOTHING";
constexpr std::string_view kInsertImported =
    "INSERT INTO proxies (name, kind, server, port, group_name, tags, secret, dedupe_hash, created_at, "
    "updated_at) VALUES (?1, ?2, ?3, ?4, ?5, '[]', ?6, ?7, ?8, ?8) ON CONFLICT (dedupe_hash) DO NOTHING";

// Items sealed ahead of the insert at a time: a million-row import holds two blocks of sealed values rather
// than all of them.
constexpr std::size_t kBlockRows = 8192;
// Two threads seal a block in less time than the connection takes to insert one; more would only take
// processor time from the inserting thread on a busy machine.
constexpr std::size_t kSealingThreads = 2;

// A block of items to insert and what each needs prepared: the items lie in the caller's list or, handed
// over a block at a time, in the block itself.
template <class Item, class Prepared>
struct Block {
    std::vector<Item> owned;
    std::span<const Item> items;
    std::vector<std::expected<Prepared, StoreError>> prepared;
};

// The blocks of a list held whole: its consecutive slices.
template <class Item>
auto slices_of(std::span<const Item> items) {
    return [items, first = std::size_t{0}](auto& block) mutable {
        const std::size_t n = std::min(kBlockRows, items.size() - first);
        block.items = items.subspan(first, n);
        first += n;
    };
}

// Inserts the items of the blocks take(block) gives in order, until it gives an empty one. prepare(item)
// makes what an item needs besides its plain columns (sealed values, dedupe hash) without the connection, so
// it runs on helper threads for the next block (taken there too) while insert(item, prepared) writes the
// current block on this thread. The first failure in item order ends the call, as if each item had been
// prepared and inserted in turn.
template <class Item, class Prepared, class Take, class Prepare, class Insert>
std::expected<void, StoreError> insert_in_blocks(Take take, const Prepare& prepare, const Insert& insert) {
    using B = Block<Item, Prepared>;
    auto fill = [&](B& block) {
        take(block);
        block.prepared.clear();
        block.prepared.resize(block.items.size());
        detail::parallel_for(block.items.size(), kBlockRows / kSealingThreads,
                             [&](std::size_t begin, std::size_t end) {
                                 for (std::size_t i = begin; i < end; ++i)
                                     block.prepared[i] = prepare(block.items[i]);
                             });
    };
    B current;
    B next;
    fill(current);
    while (!current.items.empty()) {
        std::jthread ahead([&] { fill(next); });  // joined before the blocks go, also on an early return
        for (std::size_t i = 0; i < current.items.size(); ++i) {
            if (!current.prepared[i]) return std::unexpected(std::move(current.prepared[i].error()));
            if (auto r = insert(current.items[i], *current.prepared[i]); !r) return r;
        }
        ahead.join();
        std::swap(current, next);
    }
    return {};
}

// Index bytes a row takes in the page cache: its 64-digit hash and row id in a leaf page filled about two
// thirds by inserts at random places.
constexpr std::int64_t kIndexBytesPerRow = 128;
constexpr std::int64_t kMaxBatchCacheKib = 256 * 1024;

// A batch writes each row into the unique hash index at a random place. Once the index outgrows the page
// cache, most of those writes miss and the batch spends its time spilling and reading back index pages. The
// cache is sized for the index as the batch leaves it, for the batch only: kept, it would hold that much of
// the file in the program's memory for good.
class BatchCache {
  public:
    BatchCache(sqlite::Database& db, std::size_t batch_rows) : db_(db) {
        if (auto s = db.prepare("PRAGMA cache_size"); s && s->step().value_or(false))
            before_ = s->column_int(0);
        std::int64_t stored = 0;  // the highest id: the rows stored, or more after deletions
        if (auto s = db.prepare("SELECT COALESCE(MAX(id), 0) FROM proxies"); s && s->step().value_or(false))
            stored = s->column_int(0);
        std::int64_t rows = stored + static_cast<std::int64_t>(batch_rows);
        std::int64_t kib = std::min(rows * kIndexBytesPerRow / 1024, kMaxBatchCacheKib);
        // A negative size counts KiB; a positive one pages.
        std::int64_t before_kib = before_ < 0 ? -before_ : before_ * 4;
        if (kib > before_kib) sized_ = db.exec("PRAGMA cache_size=" + std::to_string(-kib)).has_value();
    }
    ~BatchCache() {
        if (sized_) (void)db_.exec("PRAGMA cache_size=" + std::to_string(before_));
    }
    BatchCache(const BatchCache&) = delete;
    BatchCache& operator=(const BatchCache&) = delete;

  private:
    sqlite::Database& db_;
    std::int64_t before_ = -2000;
    bool sized_ = false;
};

// One batch: the page cache sized for about `rows` rows, one transaction, one prepared statement. Each item
// of the blocks taken is prepared ahead (insert_in_blocks), its columns bound by bind(stmt, item, prepared)
// and its row stepped; added(bool) hears whether the row was stored or was a duplicate. A failure leaves the
// transaction to roll back.
template <class Item, class Prepared, class Take, class Prepare, class Bind, class Added>
std::expected<void, StoreError> write_batch(sqlite::Database& db, std::string_view sql, std::size_t rows,
                                            Take take, const Prepare& prepare, const Bind& bind,
                                            const Added& added) {
    BatchCache cache(db, rows);
    auto tx = sqlite::Transaction::begin(db);
    if (!tx) return std::unexpected(db_error(std::move(tx.error())));
    auto stmt = db.prepare(sql);
    if (!stmt) return std::unexpected(db_error(std::move(stmt.error())));
    auto inserted = insert_in_blocks<Item, Prepared>(
        std::move(take), prepare,
        [&](const Item& item, const Prepared& p) -> std::expected<void, StoreError> {
            stmt->reset();
            if (auto bound = bind(*stmt, item, p); !bound) return bound;
            KAVREL_TRY_DB(stmt->step());
            added(db.changes() > 0);
            return {};
        });
    if (!inserted) return inserted;
    stmt->reset();
    KAVREL_TRY_DB(tx->commit());
    return {};
}

// What a restored item needs besides its plain columns.
struct PreparedInsert {
    detail::SealedProtocol sealed;
    std::string tags;
    std::optional<Bytes> link;
};

std::expected<PreparedInsert, StoreError> prepare_insert(const SecretSealer& sealer,
                                                         const ProxyInsert& item) {
    auto sealed = detail::seal_protocol(sealer, item.proxy);
    if (!sealed) return std::unexpected(std::move(sealed.error()));
    PreparedInsert p{std::move(*sealed), tags_to_json(normalize_tags(item.tags)), std::nullopt};
    if (item.ip_change_link) {
        auto link = seal(sealer, bytes_of(*item.ip_change_link));
        if (!link) return std::unexpected(std::move(link.error()));
        p.link = std::move(*link);
    }
    return p;
}

}  // namespace

namespace {

template <class Take>
std::expected<InsertReport, StoreError> insert_restored(sqlite::Database& db, const SecretSealer& sealer,
                                                        std::size_t rows, Take take) {
    const std::int64_t now = detail::now_seconds();
    InsertReport report;
    auto written = write_batch<ProxyInsert, PreparedInsert>(
        db, kInsertBatch, rows, std::move(take),
        [&](const ProxyInsert& item) { return prepare_insert(sealer, item); },
        [&](sqlite::Statement& stmt, const ProxyInsert& item,
            const PreparedInsert& p) -> std::expected<void, StoreError> {
            KAVREL_TRY_DB(stmt.bind(1, std::string_view(item.proxy.name)));
            KAVREL_TRY_DB(stmt.bind(2, proxy_kind(item.proxy.protocol)));
            KAVREL_TRY_DB(stmt.bind(3, std::string_view(item.proxy.server)));
            KAVREL_TRY_DB(stmt.bind(4, std::int64_t{item.proxy.port}));
            KAVREL_TRY_DB(stmt.bind(5, text::trimmed_or_none(item.group)));
            KAVREL_TRY_DB(stmt.bind(6, text::trimmed_or_none(item.note)));
            KAVREL_TRY_DB(stmt.bind(7, std::string_view(p.tags)));
            KAVREL_TRY_DB(stmt.bind_blob(8, p.sealed.sealed));
            KAVREL_TRY_DB(stmt.bind(9, std::string_view(p.sealed.dedupe_hash)));
            KAVREL_TRY_DB(stmt.bind(10, now));
            KAVREL_TRY_DB(p.link ? stmt.bind_blob(11, *p.link) : stmt.bind_null(11));
            return {};
        },
        [&](bool added) {
            if (added)
                report.ids.push_back(db.last_insert_rowid());
            else
                ++report.duplicates;
        });
    if (!written) return std::unexpected(std::move(written.error()));
    return report;
}

}  // namespace

std::expected<InsertReport, StoreError> ProxyStore::insert_batch(const std::vector<ProxyInsert>& items) {
    return insert_restored(db_, *sealer_, items.size(), slices_of(std::span(items)));
}

std::expected<InsertReport, StoreError> ProxyStore::insert_batch(const InsertSource& next, std::size_t rows) {
    return insert_restored(db_, *sealer_, rows, [&next](Block<ProxyInsert, PreparedInsert>& block) {
        block.owned.clear();
        next(block.owned);
        block.items = block.owned;
    });
}

std::expected<ImportCounts, StoreError> ProxyStore::insert_imported(std::span<const model::Proxy> proxies,
                                                                    const std::optional<std::string>& group) {
    const std::optional<std::string> group_column = text::trimmed_or_none(group);
    const std::int64_t now = detail::now_seconds();
    ImportCounts counts;
    auto written = write_batch<model::Proxy, detail::SealedProtocol>(
        db_, kInsertImported, proxies.size(), slices_of(proxies),
        [&](const model::Proxy& proxy) { return detail::seal_protocol(*sealer_, proxy); },
        [&](sqlite::Statement& stmt, const model::Proxy& proxy,
            const detail::SealedProtocol& p) -> std::expected<void, StoreError> {
            KAVREL_TRY_DB(stmt.bind(1, std::string_view(proxy.name)));
            KAVREL_TRY_DB(stmt.bind(2, proxy_kind(proxy.protocol)));
            KAVREL_TRY_DB(stmt.bind(3, std::string_view(proxy.server)));
            KAVREL_TRY_DB(stmt.bind(4, std::int64_t{proxy.port}));
            KAVREL_TRY_DB(stmt.bind(5, group_column));
            KAVREL_TRY_DB(stmt.bind_blob(6, p.sealed));
            KAVREL_TRY_DB(stmt.bind(7, std::string_view(p.dedupe_hash)));
            KAVREL_TRY_DB(stmt.bind(8, now));
            return {};
        },
        [&](bool added) { ++(added ? counts.added : counts.duplicates); });
    if (!written) return std::unexpected(std::move(written.error()));
    return counts;
}

}  // namespace kavrel::store

#undef KAVREL_TRY_DB
