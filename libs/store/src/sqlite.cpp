/*
 * Wraps SQLite's C handles in movable owners that release them, and turns result codes into
 * std::expected errors. A Database prepares Statements, which are bound, stepped and read by
 * column; a column's view lasts until the next step, reset or destruction. A Transaction points at
 * its Database and rolls back on destruction unless committed, so the Database must stay in place
 * while it lives.
 */
#include "kavrel/store/sqlite.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <iterator>
#include <mutex>
#include <utility>

namespace kavrel::store::sqlite {

namespace {
// The connection's message is more specific but belongs to its latest error, so it is used only
// when the recorded code equals rc.
SqliteError error_of(sqlite3* db, int rc) {
    if (db != nullptr && sqlite3_extended_errcode(db) == rc) return {rc, sqlite3_errmsg(db)};
    return {rc, sqlite3_errstr(rc)};
}
}  // namespace

Statement::~Statement() {
    sqlite3_finalize(stmt_);
}

Statement::Statement(Statement&& o) noexcept
    : db_(std::exchange(o.db_, nullptr)), stmt_(std::exchange(o.stmt_, nullptr)) {}

Statement& Statement::operator=(Statement&& o) noexcept {
    // Assigning a statement to itself would otherwise finalize it and keep the dead handle.
    if (this != &o) {
        sqlite3_finalize(stmt_);
        db_ = std::exchange(o.db_, nullptr);
        stmt_ = std::exchange(o.stmt_, nullptr);
    }
    return *this;
}

std::expected<void, SqliteError> Statement::check(int rc) {
    if (rc == SQLITE_OK) return {};
    return std::unexpected(error_of(db_, rc));
}

std::expected<void, SqliteError> Statement::bind(int index, std::int64_t value) {
    return check(sqlite3_bind_int64(stmt_, index, value));
}

std::expected<void, SqliteError> Statement::bind(int index, std::string_view text) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes during the call, so text need not live until
    // step.
    return check(sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
}

// A present empty string stays empty text and does not become NULL, because a std::string's data
// pointer is never null.
std::expected<void, SqliteError> Statement::bind(int index, const std::optional<std::string>& text) {
    return text ? bind(index, std::string_view(*text)) : bind_null(index);
}

std::expected<void, SqliteError> Statement::bind_blob(int index, std::span<const std::uint8_t> bytes) {
    // A zero-length blob must stay a blob, not NULL: give SQLite a valid pointer.
    static constexpr std::uint8_t empty = 0;
    const void* data = bytes.empty() ? &empty : bytes.data();
    return check(sqlite3_bind_blob64(stmt_, index, data, bytes.size(), SQLITE_TRANSIENT));
}

std::expected<void, SqliteError> Statement::bind_null(int index) {
    return check(sqlite3_bind_null(stmt_, index));
}

std::expected<bool, SqliteError> Statement::step() {
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    return std::unexpected(error_of(db_, rc));
}

// The result of sqlite3_reset only repeats a failure that step has reported. Bindings survive a
// reset, so they are cleared to keep old values out of the next run.
void Statement::reset() {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
}

ColumnType Statement::column_type(int col) const {
    switch (sqlite3_column_type(stmt_, col)) {
        case SQLITE_INTEGER:
            return ColumnType::Integer;
        case SQLITE_FLOAT:
            return ColumnType::Float;
        case SQLITE_TEXT:
            return ColumnType::Text;
        case SQLITE_BLOB:
            return ColumnType::Blob;
        default:
            return ColumnType::Null;
    }
}

std::int64_t Statement::column_int(int col) const {
    return sqlite3_column_int64(stmt_, col);
}

std::string_view Statement::column_text(int col) const {
    auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
    // Asked for after the text, since the count refers to the form the value was last converted
    // to.
    int n = sqlite3_column_bytes(stmt_, col);
    return p == nullptr ? std::string_view{} : std::string_view(p, static_cast<std::size_t>(n));
}

std::span<const std::uint8_t> Statement::column_blob(int col) const {
    // SQLite gives a null pointer for a zero-length blob as well as for NULL; only column_type
    // tells them apart.
    auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt_, col));
    int n = sqlite3_column_bytes(stmt_, col);
    return p == nullptr ? std::span<const std::uint8_t>{} : std::span(p, static_cast<std::size_t>(n));
}

Database::~Database() {
    // The real close waits for statements still open, so a Statement may be destroyed after its
    // Database.
    sqlite3_close_v2(db_);
}

// SQLite's busy handler holds the address of the heap-allocated Busy, which stays the same when
// the Database moves.
Database::Database(Database&& o) noexcept : db_(std::exchange(o.db_, nullptr)), busy_(std::move(o.busy_)) {}

Database& Database::operator=(Database&& o) noexcept {
    if (this != &o) {
        sqlite3_close_v2(db_);
        db_ = std::exchange(o.db_, nullptr);
        busy_ = std::move(o.busy_);
    }
    return *this;
}

std::expected<Database, SqliteError> Database::open(const std::filesystem::path& path, int flags) {
    const std::string& name = path.native();
    // c_str() would end at the first NUL and open a different path.
    if (name.find('\0') != std::string::npos)
        return std::unexpected(SqliteError{SQLITE_CANTOPEN, "đường dẫn có ký tự NUL"});
    // SQLite's memory statistics take a process-wide lock on every allocation (a large batch insert spends
    // about 7% of its time there) and nothing here reads them. They can only be turned off before SQLite
    // starts.
    static std::once_flag no_memory_statistics;
    std::call_once(no_memory_statistics, [] { sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0); });
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(name.c_str(), &db, flags, nullptr);
    if (rc != SQLITE_OK) {
        // A failed open can still return a handle that needs closing; its message is taken before
        // the close.
        SqliteError e = db ? SqliteError{rc, sqlite3_errmsg(db)} : SqliteError{rc, sqlite3_errstr(rc)};
        sqlite3_close_v2(db);
        return std::unexpected(std::move(e));
    }
    // Calls now return the same extended codes that error_of compares with.
    sqlite3_extended_result_codes(db, 1);
    return Database(db);
}

std::expected<void, SqliteError> Database::exec(std::string_view sql) {
    std::string text(sql);
    int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) return std::unexpected(error(rc));
    return {};
}

std::expected<Statement, SqliteError> Database::prepare(std::string_view sql) {
    sqlite3_stmt* stmt = nullptr;
    // The length is passed, so sql needs no terminator. Only its first statement is compiled.
    int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_finalize(stmt);
        return std::unexpected(error(rc));
    }
    return Statement(db_, stmt);
}

namespace {
// SQLite's own steps of a busy wait, in milliseconds; the last one repeats.
constexpr int kBusySteps[] = {1, 2, 5, 10, 15, 20, 25, 25, 25, 50, 50, 100};
constexpr int kBusyStepCount = static_cast<int>(std::size(kBusySteps));

// Milliseconds slept before call number count, taking earlier steps as full: 3 gives 1+2+5 = 8,
// and 14 gives the table's 328 plus 2 × 100 = 528.
int waited_before(int count) {
    int waited = 0;
    for (int i = 0; i < count && i < kBusyStepCount; ++i) waited += kBusySteps[i];
    if (count > kBusyStepCount) waited += (count - kBusyStepCount) * kBusySteps[kBusyStepCount - 1];
    return waited;
}
}  // namespace

std::expected<void, SqliteError> Database::busy_timeout(int ms) {
    if (!busy_) busy_ = std::make_unique<Busy>();
    busy_->timeout_ms = ms;
    auto handler = [](void* data, int count) -> int {
        auto* busy = static_cast<Busy*>(data);
        // count restarts at 0 for each wait, so the notice runs once per wait, before the first
        // sleep.
        if (count == 0 && busy->notice) busy->notice();
        const int waited = waited_before(count);
        if (waited >= busy->timeout_ms) return 0;
        const int step = kBusySteps[std::min(count, kBusyStepCount - 1)];
        // The last sleep is shortened to fit: with a timeout of 60, count 6 has waited 53, so its
        // step of 25 becomes 7.
        sqlite3_sleep(std::min(step, busy->timeout_ms - waited));
        return 1;
    };
    int rc = sqlite3_busy_handler(db_, handler, busy_.get());
    if (rc != SQLITE_OK) return std::unexpected(error(rc));
    return {};
}

// May be called before or after busy_timeout, as both share one Busy; the notice runs only once
// the handler is installed.
void Database::on_busy(std::function<void()> notice) {
    if (!busy_) busy_ = std::make_unique<Busy>();
    busy_->notice = std::move(notice);
}

std::int64_t Database::last_insert_rowid() const {
    return sqlite3_last_insert_rowid(db_);
}
std::int64_t Database::changes() const {
    return sqlite3_changes64(db_);
}
std::int64_t Database::total_changes() const {
    return sqlite3_total_changes64(db_);
}
bool Database::in_transaction() const {
    return sqlite3_get_autocommit(db_) == 0;
}
SqliteError Database::error(int rc) const {
    return error_of(db_, rc);
}

std::expected<Transaction, SqliteError> Transaction::begin(Database& db) {
    // A deferred transaction takes no lock until its first read or write, so a busy error can
    // still come later.
    if (auto r = db.exec("BEGIN DEFERRED"); !r) return std::unexpected(r.error());
    return Transaction(&db);
}

Transaction::~Transaction() {
    rollback();
}

std::expected<void, SqliteError> Transaction::commit() {
    if (db_ == nullptr) return {};
    auto r = db_->exec("COMMIT");
    if (!r) {
        // A failed COMMIT can leave the transaction open, which would block the next BEGIN.
        rollback();
        return r;
    }
    db_ = nullptr;
    return {};
}

void Transaction::rollback() {
    if (db_ == nullptr) return;
    // SQLite ends the transaction by itself on some errors, and a ROLLBACK would then fail.
    if (db_->in_transaction()) (void)db_->exec("ROLLBACK");
    db_ = nullptr;
}

}  // namespace kavrel::store::sqlite
