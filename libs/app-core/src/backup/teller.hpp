#pragma once

#include <cstdint>

#include "kavrel/core/events.hpp"
#include "kavrel/core/ports.hpp"
#include "kavrel/core/progress.hpp"
#include "kavrel/sync/guarded.hpp"

namespace kavrel::core {

// Tells the page how far a long export or restore has come: nothing while it is short, then by the clock;
// once anything was told, the end of each phase as well, so that the line the page shows reaches its total
// before the result comes.
class BackupTeller {
  public:
    BackupTeller(EventSink* events, const ProgressPace& pace) : events_(events), clock_(pace) {}

    // When due. Several threads may tell at once: a count behind one told already is passed over.
    void at(BackupPhase phase, std::uint64_t done, std::uint64_t total) {
        if (events_ != nullptr && clock_.due()) tell(BackupProgress{phase, done, total}, false);
    }
    // At once: for work known to be long from its size, shown from its start.
    void now(BackupPhase phase, std::uint64_t done, std::uint64_t total) {
        if (events_ != nullptr) tell(BackupProgress{phase, done, total}, false);
    }
    // The phase gone through whole.
    void end(BackupPhase phase, std::uint64_t total) {
        if (events_ != nullptr) tell(BackupProgress{phase, total, total}, true);
    }
    // Into the last phase, which has no count (saving), once anything was told: nothing of an earlier phase
    // is told after it.
    void into_last(BackupPhase phase) {
        if (events_ != nullptr) tell(BackupProgress{phase, 0, 0}, true, true);
    }
    // Waiting for the store, which another program holds: said at once, short work or long. The block taken
    // ahead while the writing waits is not told after it (its count, or the saving once every entry is
    // read): the line would go back to rows that are not written, for as long as the wait lasts.
    void waiting() {
        if (events_ != nullptr) tell(BackupProgress{BackupPhase::Waiting, 0, 0}, false);
    }

  private:
    struct Told {
        bool any = false;
        bool last_phase = false;
        // Counts still to pass over after a wait: the one taken ahead of the writing.
        int ahead_of_wait = 0;
        BackupProgress last;
    };

    void tell(const BackupProgress& now, bool ending, bool last_phase = false) {
        auto told = told_.lock();
        if (told->last_phase) return;
        if (now.phase == BackupPhase::Waiting) {
            told->ahead_of_wait = 1;
        } else if (told->ahead_of_wait > 0) {
            --told->ahead_of_wait;
            return;
        }
        if (ending && !told->any) return;
        if (told->any && now.phase == told->last.phase && now.done < told->last.done) return;
        told->last_phase = last_phase;
        if (told->any && now == told->last) return;  // said already
        told->any = true;
        told->last = now;
        events_->backup_progress(now);
    }

    EventSink* events_;
    ProgressClock clock_;
    sync::Guarded<Told> told_;
};

}  // namespace kavrel::core
