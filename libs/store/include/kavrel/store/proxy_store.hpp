#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "kavrel/model/proxy.hpp"
#include "kavrel/store/change_log.hpp"
#include "kavrel/store/collect.hpp"
#include "kavrel/store/error.hpp"
#include "kavrel/store/rows.hpp"
#include "kavrel/store/sealer.hpp"
#include "kavrel/store/sqlite.hpp"

namespace kavrel::store {

// The schema version this program writes and understands.
inline constexpr std::uint32_t kSchemaVersion = 2;

// The most proxies the store is built and measured for: the longest list of ids a command takes.
inline constexpr std::size_t kPlannedRows = 1'000'000;

// The change of an optional text column in an update.
namespace text_edit {
struct Keep {
    bool operator==(const Keep&) const = default;
};
struct Clear {
    bool operator==(const Clear&) const = default;
};
struct Set {
    std::string text;
    bool operator==(const Set&) const = default;
};
}  // namespace text_edit
using TextEdit = std::variant<text_edit::Keep, text_edit::Clear, text_edit::Set>;

struct ProxyUpdate {
    std::int64_t id = 0;
    model::Proxy proxy;
    TextEdit group;
    TextEdit note;
};

namespace update_outcome {
struct Updated {
    bool operator==(const Updated&) const = default;
};
struct Duplicate {
    std::string name;
    std::int64_t id = 0;
    bool operator==(const Duplicate&) const = default;
};
struct NotFound {
    bool operator==(const NotFound&) const = default;
};
struct Failed {
    std::string text;
    bool operator==(const Failed&) const = default;
};
}  // namespace update_outcome
using UpdateOutcome = std::variant<update_outcome::Updated, update_outcome::Duplicate,
                                   update_outcome::NotFound, update_outcome::Failed>;

struct ProxyInsert {
    model::Proxy proxy;
    std::vector<std::string> tags;
    std::optional<std::string> group;
    std::optional<std::string> note;
    std::optional<std::string> ip_change_link;
};

// Hands the next items of a batch insert into block (handed over empty); an empty block ends them.
using InsertSource = std::function<void(std::vector<ProxyInsert>& block)>;

struct InsertReport {
    std::vector<std::int64_t> ids;
    std::uint64_t duplicates = 0;
    bool operator==(const InsertReport&) const = default;
};

// What an import stored: the rows added, and the proxies left out because a row already had their dedupe
// hash.
struct ImportCounts {
    std::uint64_t added = 0;
    std::uint64_t duplicates = 0;
    bool operator==(const ImportCounts&) const = default;
};

struct ProxyFilter {
    std::optional<std::string> group = {};
    std::optional<std::string> country_code = {};
    std::optional<bool> alive = {};
    std::optional<std::string> search = {};
    std::optional<std::uint32_t> limit = {};  // none: no limit
    std::uint32_t offset = 0;
};

// The rows a pick may take: those of a group (none, or blank: every row) but the excluded one, and with
// live_only none marked dead (a check result that did not find it alive).
struct Candidates {
    std::optional<std::string> group = {};
    std::optional<std::int64_t> excluded = {};
    bool live_only = false;
};

struct GroupCount {
    std::string name;
    std::int64_t count = 0;
    bool operator==(const GroupCount&) const = default;
};

// How many write transactions the store's connection has committed since it opened, with one more for each
// time it noticed writes its hooks did not hear: rows read after a count was read are at least as new as that
// count. Read without the store's lock.
using Revision = std::shared_ptr<const std::atomic<std::uint64_t>>;

// The SQLite proxy store. Not thread-safe: every call runs under the owner's lock.
class ProxyStore {
  public:
    // Opens (creating when missing) and migrates the database.
    static std::expected<ProxyStore, StoreError> open(const std::filesystem::path& path,
                                                      std::unique_ptr<SecretSealer> sealer);

    std::expected<std::int64_t, StoreError> add(const model::Proxy& proxy,
                                                const std::optional<std::string>& group,
                                                const std::optional<std::string>& note);
    std::expected<void, StoreError> update(const ProxyUpdate& item);
    std::expected<std::vector<UpdateOutcome>, StoreError> update_many(const std::vector<ProxyUpdate>& items);
    std::expected<InsertReport, StoreError> insert_batch(const std::vector<ProxyInsert>& items);
    // The same for items handed over a block at a time (from another thread than the caller's, while the
    // block before is written), so that a long batch is never held whole; about `rows` of them.
    std::expected<InsertReport, StoreError> insert_batch(const InsertSource& next, std::size_t rows);
    // An import's proxies in one transaction, each stored with the group (trimmed, none when empty) and no
    // note, tags or link unless a row with its dedupe hash exists.
    std::expected<ImportCounts, StoreError> insert_imported(std::span<const model::Proxy> proxies,
                                                            const std::optional<std::string>& group);
    std::expected<std::uint64_t, StoreError> set_ip_change_link(const std::vector<std::int64_t>& ids,
                                                                const std::optional<std::string>& link);
    std::expected<std::optional<StoredProxy>, StoreError> get(std::int64_t id);
    // get for each of ids in their order, with one prepared statement: give(id, row or its error) for each id
    // that has a row whose kind word wanted(kind) accepts; ids without a row give nothing. wanted is asked
    // before the row is read or opened; a row the statement failed on is asked about with an empty word.
    void get_each(std::span<const std::int64_t> ids, const std::function<bool(std::string_view)>& wanted,
                  const std::function<void(std::int64_t, std::expected<StoredProxy, StoreError>)>& give);
    // How many of the ids (ascending, each once) name a row.
    std::expected<std::uint64_t, StoreError> count_present(std::span<const std::int64_t> ascending);
    std::expected<std::vector<StoredProxy>, StoreError> list(const ProxyFilter& filter);
    // The same rows, each handed to fold(chunk, row) as soon as it is decoded (see fold_row_chunks), so that
    // a long list is never held whole as StoredProxy values. read_done is called once the rows are read; only
    // the store's sealer is used after it. Once stop is set no more rows are read.
    template <class Acc, class Fold>
    std::expected<std::vector<Acc>, StoreError> list_folded(const ProxyFilter& filter, Fold fold,
                                                            const std::function<void()>& read_done = {},
                                                            const std::atomic<bool>* stop = nullptr) {
        auto stmt = select_rows(filter, PROXY_COLUMNS);
        if (!stmt) return std::unexpected(std::move(stmt.error()));
        return fold_row_chunks<Acc>(
            std::move(*stmt), read_row, [this](const RawRow& r) { return decode_row(*sealer_, r); },
            std::move(fold), read_done, stop);
    }
    // The rows of list as the proxy list shows them (ShownProxy: no secret is read or opened), handed to
    // fold(chunk, row) as list_folded hands full rows.
    template <class Acc, class Fold>
    std::expected<std::vector<Acc>, StoreError> list_shown(const ProxyFilter& filter, Fold fold,
                                                           const std::function<void()>& read_done = {}) {
        return fold_shown<Acc>(select_rows(filter, SHOWN_COLUMNS), std::move(fold), read_done);
    }
    // The rows of ids (in any order; repeats and ids without a row are passed over) as list_shown hands
    // them, in id order, read by one statement.
    template <class Acc, class Fold>
    std::expected<std::vector<Acc>, StoreError> shown_rows(std::span<const std::int64_t> ids, Fold fold,
                                                           const std::function<void()>& read_done = {}) {
        return fold_shown<Acc>(select_shown_by_ids(ids), std::move(fold), read_done);
    }
    // The first candidate after the row `from` in id order, wrapping to the first; from the first when
    // `from` is none or not a row of the group. None when there is no candidate.
    std::expected<std::optional<std::int64_t>, StoreError> next_candidate(const Candidates& c,
                                                                          std::optional<std::int64_t> from);
    // A candidate drawn evenly, draw(n) giving an index below n; none when there is no candidate.
    std::expected<std::optional<std::int64_t>, StoreError> random_candidate(
        const Candidates& c, const std::function<std::size_t(std::size_t)>& draw);
    std::expected<std::vector<GroupCount>, StoreError> group_counts();
    // How many rows the table holds.
    std::expected<std::uint64_t, StoreError> count();
    // Deletes every row with one statement (SQLite drops the table's pages rather than each row), inside
    // the caller's open transaction; the change log starts over at its commit. The rows deleted.
    std::expected<std::uint64_t, StoreError> clear();

    // The current revision and the rows touched by the commits after since (see ChangeLog). Writes the
    // hooks did not hear (another connection's, or rows changed past the row hook) are noticed here first
    // and make a new revision that every older one reads whole from.
    Changes changes_since(std::uint64_t since);

    // The connection, for code that sends statements of its own under the same lock.
    sqlite::Database& connection() { return db_; }
    Revision revision() const { return Revision(tracking_, &tracking_->revision); }
    const SecretSealer& sealer() const { return *sealer_; }

  private:
    // The shown rows of a started statement, folded as list_shown hands them.
    template <class Acc, class Fold>
    std::expected<std::vector<Acc>, StoreError> fold_shown(std::expected<sqlite::Statement, StoreError> stmt,
                                                           Fold fold,
                                                           const std::function<void()>& read_done) {
        if (!stmt) return std::unexpected(std::move(stmt.error()));
        return fold_row_chunks<Acc>(
            std::move(*stmt), read_shown_row,
            [this](const RawRow& r) { return decode_shown_row(*sealer_, r); }, std::move(fold), read_done);
    }
    // The started statement of list selecting these columns: every row that matches, in id order.
    std::expected<sqlite::Statement, StoreError> select_rows(const ProxyFilter& filter,
                                                             std::string_view columns);
    std::expected<sqlite::Statement, StoreError> select_shown_by_ids(std::span<const std::int64_t> ids);
    // Column 0 of the first row of head + " FROM proxies WHERE " + the candidates' rule + tail, with ?1 the
    // id given.
    std::expected<std::optional<std::int64_t>, StoreError> candidate_query(const Candidates& c,
                                                                           std::string_view head,
                                                                           std::string_view tail,
                                                                           std::int64_t id);

    ProxyStore(sqlite::Database db, std::unique_ptr<SecretSealer> sealer);
    // What the connection's hooks keep. Shared, so that it stays where they write even when the store moves;
    // declared first, so that it outlives the connection.
    struct Tracking {
        std::atomic<std::uint64_t> revision{0};
        ChangeLog log;
        std::int64_t heard = 0;  // rows the row hook was told of, rolled back or not
    };
    // What the file and the connection said when writes were last looked for outside the hooks.
    struct Heard {
        std::int64_t data_version = 0;   // moves with each commit of another connection
        std::int64_t total_changes = 0;  // SQLite's count of the rows this connection changed
        std::int64_t heard = 0;          // Tracking::heard
    };
    Heard now_heard();
    // Starts the log over at a new revision when the file changed in a way the hooks did not hear.
    void notice_unheard_writes();

    std::shared_ptr<Tracking> tracking_ = std::make_shared<Tracking>();
    sqlite::Database db_;
    std::unique_ptr<SecretSealer> sealer_;
    Heard heard_;
};

}  // namespace kavrel::store
