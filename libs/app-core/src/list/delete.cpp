#include "kavrel/core/list/delete.hpp"

#include <algorithm>
#include <chrono>
#include <optional>
#include <vector>

#include "kavrel/core/app_core.hpp"
#include "kavrel/core/connect/status.hpp"
#include "kavrel/core/events.hpp"
#include "kavrel/json/writer.hpp"

namespace kavrel::core {

namespace {

constexpr std::string_view kDeleteRow = "DELETE FROM proxies WHERE id = ?1";
constexpr std::string_view kSelectDead =
    "SELECT id FROM proxies WHERE alive = 0 AND id IS NOT ?1 ORDER BY id";

using DbResult = std::expected<std::uint64_t, store::SqliteError>;

// Tells the page how far a long delete has come: nothing while it is short, then now and then, by the clock.
class ProgressReport {
  public:
    ProgressReport(AppCore& core, std::uint64_t total, const DeletePace& pace)
        : events_(core.platform.events.get()), total_(total), clock_(pace) {}
    void at(std::uint64_t done) {
        if (events_ == nullptr || !clock_.due()) return;
        told_ = true;
        events_->delete_progress(DeleteProgress{done, total_});
    }
    // Every row gone through: what is left is saving the change. Told once anything was, so that the line
    // does not stand at its last count while the commit runs.
    void saving() {
        if (events_ != nullptr && told_) events_->delete_progress(DeleteProgress{total_, total_, true});
    }

  private:
    EventSink* events_;
    std::uint64_t total_;
    ProgressClock clock_;
    bool told_ = false;
};

// Deletes the ids inside an open transaction with one prepared statement; the rows changed.
DbResult delete_rows(store::sqlite::Database& db, const auto& ids, ProgressReport& progress) {
    auto stmt = db.prepare(kDeleteRow);
    if (!stmt) return std::unexpected(std::move(stmt.error()));
    std::uint64_t count = 0;
    std::uint64_t done = 0;
    for (std::int64_t id : ids) {
        progress.at(done++);
        stmt->reset();
        if (auto r = stmt->bind(1, id); !r) return std::unexpected(std::move(r.error()));
        if (auto r = stmt->step(); !r) return std::unexpected(std::move(r.error()));
        count += static_cast<std::uint64_t>(db.changes());
    }
    progress.saving();
    return count;
}

// Whether every stored row is among the chosen ids (ascending, each once). The rows are counted first, so a
// choice smaller than the table is told without reading its ids.
std::expected<bool, store::StoreError> every_row_chosen(store::ProxyStore& store,
                                                        const std::vector<std::int64_t>& chosen) {
    auto stored = store.count();
    if (!stored) return std::unexpected(std::move(stored.error()));
    if (chosen.size() < *stored) return false;
    auto present = store.count_present(chosen);
    if (!present) return std::unexpected(std::move(present.error()));
    return *present == *stored;
}

// Deletes the chosen ids (ascending, each once) inside an open transaction: the whole table at once when
// they are all of it, each row otherwise. The rows deleted.
std::expected<std::uint64_t, store::StoreError> delete_chosen(AppCore& core, store::ProxyStore& store,
                                                              const std::vector<std::int64_t>& chosen,
                                                              const DeletePace& pace) {
    auto all = every_row_chosen(store, chosen);
    if (!all) return std::unexpected(std::move(all.error()));
    if (*all) return store.clear();
    ProgressReport progress(core, chosen.size(), pace);
    auto deleted = delete_rows(store.connection(), chosen, progress);
    if (!deleted) return std::unexpected(store::store_error::Database{std::move(deleted.error())});
    return *deleted;
}

// The ids ascending, each once: deleted in the table's own order, a million of them in a tenth of the time
// and memory a set took.
std::vector<std::int64_t> ascending_once(std::vector<std::int64_t> ids) {
    std::ranges::sort(ids);
    ids.erase(std::ranges::unique(ids).begin(), ids.end());
    return ids;
}

// The remembered last proxy is forgotten when it was deleted (ids ascending); a failed save keeps the change
// in memory.
void forget_last_proxy(AppCore& core, const std::vector<std::int64_t>& ids) {
    auto s = core.settings.lock();
    if (!s->last_proxy_id || !std::ranges::binary_search(ids, *s->last_proxy_id)) return;
    s->last_proxy_id.reset();
    (void)s->save(core.paths.settings_file);
}

// The proxy of the running connection, from the status snapshot.
std::optional<std::int64_t> proxy_in_use(AppCore& core) {
    Status status = build_status(core);
    if (status.state == ConnState::Disconnected) return std::nullopt;
    return status.proxy_id;
}

}  // namespace

std::expected<std::uint64_t, std::string> delete_proxies(AppCore& core, const std::vector<std::int64_t>& ids,
                                                         const DeletePace& pace) {
    const std::vector<std::int64_t> unique = ascending_once(ids);
    std::expected<std::uint64_t, store::StoreError> deleted;
    {
        auto guard = core.store.lock();
        auto tx = store::sqlite::Transaction::begin(guard->connection());
        if (!tx) return std::unexpected(store::to_text(store::store_error::Database{std::move(tx.error())}));
        deleted = delete_chosen(core, *guard, unique, pace);
        if (deleted) {
            if (auto c = tx->commit(); !c)
                deleted = std::unexpected(store::store_error::Database{std::move(c.error())});
        }
    }
    if (!deleted) return std::unexpected(store::to_text(deleted.error()));
    forget_last_proxy(core, unique);
    return *deleted;
}

std::expected<DeadPurgeReport, std::string> delete_dead_proxies(AppCore& core, const DeletePace& pace) {
    std::optional<std::int64_t> in_use = proxy_in_use(core);
    DeadPurgeReport report;
    std::vector<std::int64_t> dead;
    {
        auto guard = core.store.lock();
        if (in_use) {
            auto row = guard->get(*in_use);
            report.kept_in_use = row && *row && (*row)->check && !(*row)->check->alive;
        }
        auto& db = guard->connection();
        auto fail = [](store::SqliteError e) {
            return store::to_text(store::store_error::Database{std::move(e)});
        };
        auto tx = store::sqlite::Transaction::begin(db);
        if (!tx) return std::unexpected(fail(std::move(tx.error())));
        auto select = db.prepare(kSelectDead);
        if (!select) return std::unexpected(fail(std::move(select.error())));
        auto bound = in_use ? select->bind(1, *in_use) : select->bind_null(1);
        if (!bound) return std::unexpected(fail(std::move(bound.error())));
        std::vector<std::int64_t> ids;
        for (;;) {
            auto more = select->step();
            if (!more) return std::unexpected(fail(std::move(more.error())));
            if (!*more) break;
            ids.push_back(select->column_int(0));
        }
        select->reset();
        ProgressReport progress(core, ids.size(), pace);
        auto deleted = delete_rows(db, ids, progress);
        if (!deleted) return std::unexpected(fail(std::move(deleted.error())));
        if (auto c = tx->commit(); !c) return std::unexpected(fail(std::move(c.error())));
        report.deleted = ids.size();
        dead = std::move(ids);  // ascending, as selected
    }
    forget_last_proxy(core, dead);
    return report;
}

std::string dead_purge_to_json(const DeadPurgeReport& report) {
    json::Writer w;
    w.begin_object();
    w.key("deleted").uinteger(report.deleted);
    w.key("keptInUse").boolean(report.kept_in_use);
    w.end_object();
    return std::move(w).str();
}

}  // namespace kavrel::core
