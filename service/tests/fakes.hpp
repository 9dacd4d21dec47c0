/*
 * Test doubles that run controller code without a real child process, firewall, config file or
 * passing time. A test keeps a shared Script, sets the answers and failures it wants, and gives a
 * FakeBackend holding the same Script to the code under test. Each successful spawn appends a
 * ProcessState to the Script and returns a FakeProcess around it, so the test can end that child
 * through end_process while its owner watches it. FakeClock moves only when advance is called, and
 * then wakes whoever registered. Locks are released before a callback runs, so a callback may come
 * back into these objects.
 */
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "backend.hpp"
#include "clock.hpp"
#include "controller.hpp"

// Scripted stand-ins for the controller's backend, its children and its clock.
namespace kavrel::service::testing {

class FakeClock final : public Clock {
  public:
    time_point now() const override {
        std::lock_guard lock(mutex_);
        return now_;
    }
    bool real_time() const override { return false; }
    // Callbacks are added and stay for the clock's lifetime, so whatever they capture must live as
    // long as advance may be called.
    void on_change(std::function<void()> wake) override {
        std::lock_guard lock(mutex_);
        wakers_.push_back(std::move(wake));
    }
    void advance(std::chrono::milliseconds d) {
        // The list is copied under the lock and called after it is released. A waker that calls
        // now() on the same thread would otherwise lock a non-recursive mutex twice.
        std::vector<std::function<void()>> wakers;
        {
            std::lock_guard lock(mutex_);
            now_ += d;
            wakers = wakers_;
        }
        for (auto& w : wakers) w();
    }

  private:
    mutable std::mutex mutex_;
    // Starting at 1000 hours leaves room to subtract durations without going below the clock's
    // zero.
    time_point now_{std::chrono::hours(1000)};
    std::vector<std::function<void()>> wakers_;
};

// The state of one fake child, shared by the test and the FakeProcess, so it can still be read
// after the process object is gone. The mutex guards all the other fields.
struct ProcessState {
    std::mutex mutex;
    // Empty while the child runs; try_wait returns it as it stands.
    std::optional<ExitStatus> exit;
    std::function<void()> wake;
    std::string tail;
    bool stopped = false;
};

// Ends a child as a crash would; notify=false leaves the actor unwoken (it finds the exit at its next look).
inline void end_process(ProcessState& p, std::optional<int> code, std::string tail = {}, bool notify = true) {
    std::function<void()> wake;
    {
        std::lock_guard lock(p.mutex);
        // Exit status and tail change under one lock, so an owner that sees the exit also finds
        // the matching last output. A second call overwrites both.
        p.exit = ExitStatus{code};
        p.tail = std::move(tail);
        wake = p.wake;
    }
    if (notify && wake) wake();
}

// What the fake backend does and did; shared between the test and the backend inside the actor.
struct Script {
    // Guards the fields below. A test that changes one while the actor runs needs this lock too.
    std::mutex mutex;
    std::vector<std::string> calls;
    std::deque<std::uint16_t> ports;  // next free_port answers; empty: 40000
    std::string secret = "0123456789abcdef0123456789abcdef";
    // An empty optional means success. For spawn_error and write_error the counters below also
    // decide: with the defaults, write_error fails each write, while spawn_error has no effect
    // until spawn_failures_left is changed from 0.
    std::optional<std::string> port_error, write_error, check_error, spawn_error, enable_error, allow_error;
    bool spawn_throws = false;     // spawn throws, as a programming fault would
    int spawn_failures_left = 0;   // spawn fails this many more times (with spawn_error); negative: always
    int write_failures_left = -1;  // the same for write_config
    std::optional<std::string> config;  // the "file": the last document written, nothing when removed
    std::vector<std::shared_ptr<ProcessState>> processes;
    bool firewall = false;
    std::uint64_t now_unix = 1700000000;
    // Child stops ("stop N") and kill-switch changes, in the order they happened.
    std::vector<std::string> machine;
    // The secrets each check and spawn was given to mask the engine's output with, in call order.
    std::vector<std::vector<std::string>> check_secrets, spawn_secrets;
    // Runs inside every check, outside the lock: lets a test hold the actor in a backend call.
    std::function<void()> on_check;

    // Takes no lock itself: the backend methods call it with the mutex already held, and locking
    // here would deadlock.
    void record(std::string call) { calls.push_back(std::move(call)); }
    std::vector<std::string> take_machine() {
        std::lock_guard lock(mutex);
        // The exchange leaves the list empty, so the next take returns just what happened in
        // between.
        return std::exchange(machine, {});
    }
    std::vector<std::string> take_calls() {
        std::lock_guard lock(mutex);
        return std::exchange(calls, {});
    }
    std::shared_ptr<ProcessState> process(std::size_t i) {
        std::lock_guard lock(mutex);
        // Children are numbered from 0 in spawn order; at() throws std::out_of_range for one that
        // was not spawned yet.
        return processes.at(i);
    }
    std::size_t spawned() {
        std::lock_guard lock(mutex);
        return processes.size();
    }
};

class FakeProcess final : public SingBoxProcess {
  public:
    FakeProcess(std::shared_ptr<ProcessState> state, std::shared_ptr<Script> script, std::size_t index)
        : state_(std::move(state)), script_(std::move(script)), index_(index) {}
    std::string tail(std::size_t) const override {
        std::lock_guard lock(state_->mutex);
        return state_->tail;
    }
    std::optional<ExitStatus> try_wait() override {
        std::lock_guard lock(state_->mutex);
        return state_->exit;
    }
    void on_exit(std::function<void()> wake) override {
        std::lock_guard lock(state_->mutex);
        state_->wake = std::move(wake);
    }
    void stop() override {
        {
            std::lock_guard lock(state_->mutex);
            state_->stopped = true;
            // A child that already ended keeps its first exit status, so stopping after a crash
            // does not hide the crash's code.
            if (!state_->exit) state_->exit = ExitStatus{};
        }
        // The state's lock is already released here, so the two mutexes are not held together and
        // no lock order has to be kept.
        std::lock_guard lock(script_->mutex);
        script_->machine.push_back("stop " + std::to_string(index_));
    }

  private:
    std::shared_ptr<ProcessState> state_;
    std::shared_ptr<Script> script_;
    std::size_t index_;
};

class FakeBackend final : public Backend {
  public:
    explicit FakeBackend(std::shared_ptr<Script> s) : s_(std::move(s)) {}

    std::expected<void, std::string> write_config(const json::Doc& doc) override {
        std::lock_guard lock(s_->mutex);
        s_->record("write_config");
        if (s_->write_error && s_->write_failures_left != 0) {
            // A positive count runs down to 0 and then writes succeed: with 2, two calls fail and
            // the third stores the document. A negative count is left alone and fails forever.
            if (s_->write_failures_left > 0) --s_->write_failures_left;
            return std::unexpected(*s_->write_error);
        }
        s_->config = json::dump(doc);
        return {};
    }
    void remove_config() override {
        std::lock_guard lock(s_->mutex);
        s_->record("remove_config");
        s_->config.reset();
    }
    std::string random_secret() override {
        std::lock_guard lock(s_->mutex);
        s_->record("random_secret");
        return s_->secret;
    }
    std::expected<std::uint16_t, std::string> free_port() override {
        std::lock_guard lock(s_->mutex);
        s_->record("free_port");
        if (s_->port_error) return std::unexpected(*s_->port_error);
        if (s_->ports.empty()) return 40000;
        auto p = s_->ports.front();
        s_->ports.pop_front();
        return p;
    }
    std::expected<void, std::string> check(const std::vector<std::string>& secrets) override {
        std::function<void()> hook;
        {
            std::lock_guard lock(s_->mutex);
            s_->record("check");
            s_->check_secrets.push_back(secrets);
            // The hook is copied out so that it can block, or lock the Script itself, without
            // stopping a test that reads the Script meanwhile.
            hook = s_->on_check;
        }
        if (hook) hook();
        std::lock_guard lock(s_->mutex);
        // Read after the hook has run, so a hook can still decide the outcome of the check it runs
        // in.
        if (s_->check_error) return std::unexpected(*s_->check_error);
        return {};
    }
    std::expected<std::unique_ptr<SingBoxProcess>, std::string> spawn(
        const std::vector<std::string>& secrets) override {
        std::lock_guard lock(s_->mutex);
        s_->record("spawn");
        s_->spawn_secrets.push_back(secrets);
        // The call and its secrets are already recorded at this point, and unwinding releases the
        // lock.
        if (s_->spawn_throws) throw std::runtime_error("fault");
        if (s_->spawn_error && (s_->spawn_failures_left > 0 || s_->spawn_failures_left < 0)) {
            if (s_->spawn_failures_left > 0) --s_->spawn_failures_left;
            return std::unexpected(*s_->spawn_error);
        }
        auto state = std::make_shared<ProcessState>();
        s_->processes.push_back(state);
        // The index is the child's place in processes, so the first child's stop appears in
        // machine as "stop 0".
        return std::make_unique<FakeProcess>(state, s_, s_->processes.size() - 1);
    }
    std::expected<void, std::string> firewall_enable(bool bypass_lan) override {
        std::lock_guard lock(s_->mutex);
        s_->record(bypass_lan ? "firewall_enable(lan)" : "firewall_enable");
        // A refused enable shows in calls but not in machine, and the firewall flag keeps its
        // value.
        if (s_->enable_error) return std::unexpected(*s_->enable_error);
        s_->firewall = true;
        s_->machine.push_back("firewall on");
        return {};
    }
    void firewall_disable() override {
        std::lock_guard lock(s_->mutex);
        s_->record("firewall_disable");
        s_->firewall = false;
        s_->machine.push_back("firewall off");
    }
    std::expected<void, std::string> firewall_allow_tun() override {
        std::lock_guard lock(s_->mutex);
        s_->record("firewall_allow_tun");
        if (s_->allow_error) return std::unexpected(*s_->allow_error);
        return {};
    }
    std::uint64_t now_unix() override {
        std::lock_guard lock(s_->mutex);
        return s_->now_unix;
    }

  private:
    std::shared_ptr<Script> s_;
};

}  // namespace kavrel::service::testing
