/*
 * Records the events a command run sends out, and puts real probes behind the net port. Events
 * arrive through the sink's overrides and are appended under one mutex; a test blocks on a wait
 * with a count, then takes a copy of the records to compare. The counts run from the start or from
 * the last clear, so a test that clears starts counting from one again. The net side forwards both
 * probe calls to one prober that runs on a small runtime of its own.
 */
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "kavrel/check/probe.hpp"
#include "kavrel/core/check/check.hpp"

// What the checker's and the list's command tests share: an event sink that records, and the probe behind the
// net port.
namespace kavrel::commands::test {

class RecordingSink : public core::EventSink {
  public:
    void check_progress(const core::CheckProgress& progress) override {
        std::lock_guard lock(mu_);
        progress_.push_back(progress);
        cv_.notify_all();
    }
    void check_done(const core::CheckDone& done) override {
        std::lock_guard lock(mu_);
        done_.push_back(done);
        cv_.notify_all();
    }
    // Only check progress and check-done wake the waits; no wait looks at the deletion or backup
    // records.
    void delete_progress(const core::DeleteProgress& progress) override {
        std::lock_guard lock(mu_);
        deleting_.push_back(progress);
    }
    void backup_progress(const core::BackupProgress& progress) override {
        std::lock_guard lock(mu_);
        backing_up_.push_back(progress);
    }
    void status(const core::Status&) override {}
    void update_available(const core::UpdateInfo&) override {}

    // Waits until the n-th check-done (counted from 1) has come; false after limit.
    bool wait_done(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(120)) {
        std::unique_lock lock(mu_);
        // The condition is tested under the lock before sleeping, so an event that came before the
        // call counts, and a wakeup without a new event does not end the wait.
        return cv_.wait_for(lock, limit, [&] { return done_.size() >= n; });
    }
    // Counts the opening event of a run too, the one without an item: waiting for the first k
    // results of a run means n = k + 1.
    bool wait_progress(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
        std::unique_lock lock(mu_);
        return cv_.wait_for(lock, limit, [&] { return progress_.size() >= n; });
    }
    // Returns a copy taken under the lock, so a test can walk it while a run still adds events.
    std::vector<core::CheckProgress> progress() {
        std::lock_guard lock(mu_);
        return progress_;
    }
    std::vector<core::DeleteProgress> deleting() {
        std::lock_guard lock(mu_);
        return deleting_;
    }
    std::vector<core::BackupProgress> backing_up() {
        std::lock_guard lock(mu_);
        return backing_up_;
    }
    std::vector<core::CheckDone> done() {
        std::lock_guard lock(mu_);
        return done_;
    }
    void clear() {
        std::lock_guard lock(mu_);
        progress_.clear();
        done_.clear();
        backing_up_.clear();
    }

  private:
    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<core::CheckProgress> progress_;
    std::vector<core::CheckDone> done_;
    std::vector<core::DeleteProgress> deleting_;
    std::vector<core::BackupProgress> backing_up_;
};

// The net port's probe side over the real probe; the exit-IP lookups are not used here.
class ProbeNet : public core::NetOps {
  public:
    // The prober is handed runtime_, so runtime_ must stay declared before it: members are built
    // in that order and destroyed in reverse.
    explicit ProbeNet(check::NetConfig config) : prober_(std::move(config), runtime_) {}
    asio::awaitable<core::ProbeReport> check_direct(model::Proxy proxy) override {
        return prober_.check_direct(std::move(proxy));
    }
    asio::awaitable<core::ProbeReport> check_via_socks(asio::ip::tcp::endpoint local) override {
        return prober_.check_via_socks(local);
    }
    // Throws at the call itself, since this is no coroutine: a checker that came to use the lookup
    // would show at once.
    asio::awaitable<core::CurrentIp> lookup_exit_ip(std::optional<asio::ip::tcp::endpoint>) override {
        throw std::logic_error("not used by the checker");
    }
    asio::awaitable<std::optional<std::string>> public_ip() override {
        throw std::logic_error("not used by the checker");
    }

  private:
    rt::Runtime runtime_{{.workers = 1, .blocking_threads = 1}};  // where the probes' threads are counted
    check::Prober prober_;
};

}  // namespace kavrel::commands::test
