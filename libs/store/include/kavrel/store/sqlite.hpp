#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "kavrel/store/error.hpp"

struct sqlite3;
struct sqlite3_stmt;

// A thin owner of the SQLite C API: a connection, prepared statements bound by number, transactions.
namespace kavrel::store::sqlite {

enum class ColumnType { Integer, Float, Text, Blob, Null };

class Statement {
  public:
    Statement() = default;
    Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
    ~Statement();
    Statement(Statement&& o) noexcept;
    Statement& operator=(Statement&& o) noexcept;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    // Parameters are numbered from 1.
    std::expected<void, SqliteError> bind(int index, std::int64_t value);
    std::expected<void, SqliteError> bind(int index, std::string_view text);
    std::expected<void, SqliteError> bind(int index, const std::optional<std::string>& text);
    std::expected<void, SqliteError> bind_blob(int index, std::span<const std::uint8_t> bytes);
    std::expected<void, SqliteError> bind_null(int index);

    // True while a row is ready; false once the statement is done.
    std::expected<bool, SqliteError> step();
    // Ready to run again with new bindings.
    void reset();

    ColumnType column_type(int col) const;
    std::int64_t column_int(int col) const;
    std::string_view column_text(int col) const;
    std::span<const std::uint8_t> column_blob(int col) const;

  private:
    std::expected<void, SqliteError> check(int rc);
    sqlite3* db_ = nullptr;
    sqlite3_stmt* stmt_ = nullptr;
};

class Database {
  public:
    Database() = default;
    ~Database();
    Database(Database&& o) noexcept;
    Database& operator=(Database&& o) noexcept;
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    // Opens with the given sqlite3_open_v2 flags; extended result codes are on.
    static std::expected<Database, SqliteError> open(const std::filesystem::path& path, int flags);

    // Runs every statement of the text in order.
    std::expected<void, SqliteError> exec(std::string_view sql);
    std::expected<Statement, SqliteError> prepare(std::string_view sql);
    // Waits up to ms for a lock another connection holds before a statement fails as busy.
    std::expected<void, SqliteError> busy_timeout(int ms);
    // Called once at the start of each such wait (with the wait set by busy_timeout), so that a caller can
    // say that it waits; empty: nothing is called.
    void on_busy(std::function<void()> notice);

    std::int64_t last_insert_rowid() const;
    std::int64_t changes() const;
    // Rows changed by every statement the connection completed since it opened (rolled back or not).
    std::int64_t total_changes() const;
    bool in_transaction() const;
    sqlite3* handle() const { return db_; }

    // The connection's current error.
    SqliteError error(int rc) const;

  private:
    // Kept apart from the Database, which moves: SQLite holds its address.
    struct Busy {
        int timeout_ms = 0;
        std::function<void()> notice;
    };
    explicit Database(sqlite3* db) : db_(db) {}
    sqlite3* db_ = nullptr;
    std::unique_ptr<Busy> busy_;
};

// A transaction begun with "BEGIN DEFERRED"; rolled back unless committed.
class Transaction {
  public:
    static std::expected<Transaction, SqliteError> begin(Database& db);
    ~Transaction();
    Transaction(Transaction&& o) noexcept : db_(o.db_) { o.db_ = nullptr; }
    Transaction& operator=(Transaction&&) = delete;
    Transaction(const Transaction&) = delete;

    // On a failed COMMIT the transaction is rolled back if still open and the COMMIT's error returned.
    std::expected<void, SqliteError> commit();
    void rollback();

  private:
    explicit Transaction(Database* db) : db_(db) {}
    Database* db_ = nullptr;
};

}  // namespace kavrel::store::sqlite
