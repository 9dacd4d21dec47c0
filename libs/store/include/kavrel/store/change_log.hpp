#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

// Which proxy rows each committed write touched, so that a reader holding the list as of one revision can
// read only those rows again. Fed by the connection's hooks; read under the store's lock.
namespace kavrel::store {

// The ids touched by the commits after a revision, as of the current one. whole: the log cannot tell (too
// far back, too many ids, or a revision this store never had), so the whole list is to be read again.
struct Changes {
    std::uint64_t revision = 0;
    bool whole = false;
    std::vector<std::int64_t> ids;  // ascending, each once; empty when whole
    bool operator==(const Changes&) const = default;
};

// Ids kept at most: enough for a check run or an import between two reads of a page, small next to the
// list itself (2 MB).
inline constexpr std::size_t kChangeLogBound = 250'000;

class ChangeLog {
  public:
    explicit ChangeLog(std::size_t bound = kChangeLogBound) : bound_(bound) {}

    // A row inserted, updated or deleted in the open transaction.
    void touched(std::int64_t id);
    // Every row deleted at once in the open transaction (no row hook is called for that).
    void cleared() { cleared_ = true; }
    // The open transaction committed as this revision.
    void committed(std::uint64_t revision);
    // The open transaction rolled back: nothing it touched was written.
    void rolled_back();
    // Rows were written that no hook heard of (another connection, a table cleared outside a transaction):
    // a question from before this revision answers whole.
    void unheard(std::uint64_t revision) { start_over(revision); }

    Changes since(std::uint64_t since, std::uint64_t current) const;

  private:
    struct Entry {
        std::uint64_t revision = 0;
        std::vector<std::int64_t> ids;  // ascending, each once
    };
    // Forgets every entry: a question from before this revision answers whole.
    void start_over(std::uint64_t revision);

    std::size_t bound_;
    std::deque<Entry> entries_;  // revisions ascending
    std::size_t kept_ = 0;       // ids over all entries
    std::uint64_t floor_ = 0;    // the oldest revision a question may come from
    std::vector<std::int64_t> pending_;
    bool overflow_ = false;  // the open transaction touched more rows than are kept
    bool cleared_ = false;
};

}  // namespace kavrel::store
