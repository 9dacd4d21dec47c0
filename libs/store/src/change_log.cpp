/*
 * Gathers the ids of rows written in the open transaction and, on commit, files them under the new
 * revision, so that a reader at an older revision learns which rows to read again. The ids kept
 * are bounded: a commit too large for the bound empties the log, and a history grown too long
 * loses its oldest entries. Both raise floor_, and a reader from below floor_ is told to read the
 * whole list.
 */
#include "kavrel/store/change_log.hpp"

#include <algorithm>

namespace kavrel::store {

namespace {

void sort_once(std::vector<std::int64_t>& ids) {
    std::ranges::sort(ids);
    ids.erase(std::ranges::unique(ids).begin(), ids.end());
}

}  // namespace

void ChangeLog::touched(std::int64_t id) {
    if (overflow_ || cleared_) return;
    if (!pending_.empty() && pending_.back() == id) return;  // an update and the check it clears
    pending_.push_back(id);
    // Repeats are folded only now and then, so that a long transaction stays linear; once more distinct
    // ids than are kept came, they no longer matter.
    if (pending_.size() > 2 * bound_) {
        sort_once(pending_);
        if (pending_.size() > bound_) {
            overflow_ = true;
            pending_ = {};
        }
    }
}

void ChangeLog::committed(std::uint64_t revision) {
    sort_once(pending_);
    if (cleared_ || overflow_ || pending_.size() > bound_) {
        start_over(revision);
    } else if (!pending_.empty()) {
        kept_ += pending_.size();
        entries_.push_back(Entry{revision, std::move(pending_)});
        // With bound_ 10 and entries of 6 and 5 ids at revisions 3 and 4, kept_ is 11: entry 3
        // goes and floor_ becomes 3. since(3) is still answered, from entry 4.
        while (kept_ > bound_) {
            kept_ -= entries_.front().ids.size();
            floor_ = entries_.front().revision;
            entries_.pop_front();
        }
    }
    rolled_back();
}

void ChangeLog::rolled_back() {
    pending_ = {};
    overflow_ = false;
    cleared_ = false;
}

void ChangeLog::start_over(std::uint64_t revision) {
    entries_.clear();
    kept_ = 0;
    floor_ = revision;
}

Changes ChangeLog::since(std::uint64_t since, std::uint64_t current) const {
    Changes out{current, false, {}};
    if (since < floor_ || since > current) {
        out.whole = true;
        return out;
    }
    auto first = std::ranges::upper_bound(entries_, since, {}, &Entry::revision);
    for (auto it = first; it != entries_.end(); ++it)
        out.ids.insert(out.ids.end(), it->ids.begin(), it->ids.end());
    if (std::distance(first, entries_.end()) > 1) sort_once(out.ids);
    if (out.ids.size() > bound_) return Changes{current, true, {}};
    return out;
}

}  // namespace kavrel::store
