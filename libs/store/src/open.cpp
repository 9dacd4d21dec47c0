// Opening the store: connection settings, schema version check and the migrations.
#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <array>
#include <string_view>

#include "kavrel/store/proxy_store.hpp"

namespace kavrel::store {

namespace {

// Entry k turns schema version k into k + 1. Never edit an entry once released: add one.
constexpr std::array<std::string_view, 2> kMigrations = {
    "CREATE TABLE proxies ("
    "id INTEGER PRIMARY KEY AUTOINCREMENT, "
    "name TEXT NOT NULL, "
    "kind TEXT NOT NULL, "
    "server TEXT NOT NULL, "
    "port INTEGER NOT NULL CHECK (port BETWEEN 0 AND 65535), "
    "group_name TEXT, "
    "note TEXT, "
    "tags TEXT NOT NULL DEFAULT '[]', "
    "secret BLOB NOT NULL, "
    "dedupe_hash TEXT NOT NULL UNIQUE, "
    "created_at INTEGER NOT NULL, "
    "updated_at INTEGER NOT NULL, "
    "alive INTEGER CHECK (alive IN (0, 1)), "
    "latency_ms INTEGER, "
    "exit_ip TEXT, "
    "country_code TEXT, "
    "checked_at INTEGER"
    ");\n"
    "CREATE INDEX idx_proxies_group   ON proxies (group_name);\n"
    "CREATE INDEX idx_proxies_country ON proxies (country_code);\n"
    "CREATE INDEX idx_proxies_alive   ON proxies (alive, latency_ms);",
    "ALTER TABLE proxies ADD COLUMN ip_change_link BLOB;",
};
static_assert(kMigrations.size() == kSchemaVersion);

StoreError db_error(SqliteError e) {
    return store_error::Database{std::move(e)};
}

// The file holds every credential of the user: it starts out readable by its owner only (the journal files
// SQLite makes beside it take the same mode).
void create_private(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) ::close(fd);
}

std::expected<void, StoreError> migrate(sqlite::Database& db, std::uint32_t from) {
    for (std::uint32_t v = from; v < kMigrations.size(); ++v) {
        auto tx = sqlite::Transaction::begin(db);
        if (!tx) return std::unexpected(db_error(std::move(tx.error())));
        if (auto r = db.exec(kMigrations[v]); !r) return std::unexpected(db_error(std::move(r.error())));
        std::string set_version = "PRAGMA user_version=" + std::to_string(v + 1);
        if (auto r = db.exec(set_version); !r) return std::unexpected(db_error(std::move(r.error())));
        if (auto r = tx->commit(); !r) return std::unexpected(db_error(std::move(r.error())));
    }
    return {};
}

}  // namespace

ProxyStore::ProxyStore(sqlite::Database db, std::unique_ptr<SecretSealer> sealer)
    : db_(std::move(db)), sealer_(std::move(sealer)) {
    // Every write goes through this connection; its commits are the store's changes. The hooks run before the
    // commit ends, under the writer's hold of the store, so a reader that then reads the rows waits for it.
    sqlite3_update_hook(
        db_.handle(),
        [](void* tracking, int, const char* db_name, const char* table, sqlite3_int64 rowid) {
            auto* t = static_cast<Tracking*>(tracking);
            ++t->heard;
            if (std::string_view(db_name) == "main" && std::string_view(table) == "proxies")
                t->log.touched(rowid);
        },
        tracking_.get());
    sqlite3_commit_hook(
        db_.handle(),
        [](void* tracking) {
            auto* t = static_cast<Tracking*>(tracking);
            t->log.committed(t->revision.fetch_add(1, std::memory_order_release) + 1);
            return 0;
        },
        tracking_.get());
    sqlite3_rollback_hook(
        db_.handle(), [](void* tracking) { static_cast<Tracking*>(tracking)->log.rolled_back(); },
        tracking_.get());
    heard_ = now_heard();
}

ProxyStore::Heard ProxyStore::now_heard() {
    Heard now{-1, db_.total_changes(), tracking_->heard};
    if (auto stmt = db_.prepare("PRAGMA data_version"); stmt && stmt->step().value_or(false))
        now.data_version = stmt->column_int(0);
    return now;
}

void ProxyStore::notice_unheard_writes() {
    Heard now = now_heard();
    // A data version not read counts as moved: a list read again whole is slower, never wrong.
    bool unheard = now.data_version < 0 || now.data_version != heard_.data_version ||
                   now.total_changes - heard_.total_changes > now.heard - heard_.heard;
    heard_ = now;
    if (unheard) tracking_->log.unheard(tracking_->revision.fetch_add(1, std::memory_order_release) + 1);
}

Changes ProxyStore::changes_since(std::uint64_t since) {
    notice_unheard_writes();
    return tracking_->log.since(since, tracking_->revision.load(std::memory_order_acquire));
}

std::expected<ProxyStore, StoreError> ProxyStore::open(const std::filesystem::path& path,
                                                       std::unique_ptr<SecretSealer> sealer) {
    // URI names are accepted, so make the name absolute: a relative name such as "file:x?vfs=..." would
    // otherwise be read as a URI.
    std::error_code ec;
    std::filesystem::path file = std::filesystem::absolute(path, ec);
    if (ec) file = path;
    if (file.native().find('\0') == std::string::npos) create_private(file);
    auto db = sqlite::Database::open(
        file, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX);
    if (!db) return std::unexpected(db_error(std::move(db.error())));

    (void)db->exec("PRAGMA journal_mode='WAL'");
    if (auto r = db->busy_timeout(5000); !r) return std::unexpected(db_error(std::move(r.error())));
    if (auto r = db->exec("PRAGMA foreign_keys=1"); !r)
        return std::unexpected(db_error(std::move(r.error())));

    auto stmt = db->prepare("PRAGMA user_version");
    if (!stmt) return std::unexpected(db_error(std::move(stmt.error())));
    auto row = stmt->step();
    if (!row) return std::unexpected(db_error(std::move(row.error())));
    if (!*row || stmt->column_type(0) != sqlite::ColumnType::Integer)
        return std::unexpected(db_error(SqliteError{SQLITE_MISMATCH, "user_version gave no integer"}));
    std::int64_t stored = stmt->column_int(0);
    stmt = sqlite::Statement();
    if (stored < 0 || stored > 0xFFFFFFFFLL)
        return std::unexpected(db_error(SqliteError{SQLITE_RANGE, "user_version out of range"}));
    auto version = static_cast<std::uint32_t>(stored);
    if (version > kSchemaVersion) return std::unexpected(store_error::NewerSchema{version, kSchemaVersion});

    if (auto r = migrate(*db, version); !r) return std::unexpected(std::move(r.error()));
    return ProxyStore(std::move(*db), std::move(sealer));
}

}  // namespace kavrel::store
