#pragma once

#include <cstddef>
#include <exception>
#include <map>
#include <memory>

#include "kavrel/rt/wait_list.hpp"
#include "kavrel/sync/guarded.hpp"

namespace kavrel::rt {

// Tasks started together that can be cancelled together and waited for together. Each task runs on its own
// strand so that cancelling it from another thread is safe. Releasing the group cancels what still runs.
class TaskGroup {
    struct Entry {
        explicit Entry(asio::any_io_executor ex) : strand(asio::make_strand(ex)) {}
        asio::strand<asio::any_io_executor> strand;
        asio::cancellation_signal signal;
    };
    struct State {
        std::uint64_t next = 0;
        std::map<std::uint64_t, std::shared_ptr<Entry>> running;
        detail::WaitList idle;
        std::exception_ptr failure;
    };
    using Shared = sync::Guarded<State>;

  public:
    explicit TaskGroup(asio::any_io_executor ex) : ex_(std::move(ex)), state_(std::make_shared<Shared>()) {}
    ~TaskGroup() { cancel_all(); }
    TaskGroup(const TaskGroup&) = delete;
    TaskGroup& operator=(const TaskGroup&) = delete;

    void spawn(asio::awaitable<void> task);
    // Asks every running task to stop: its current wait ends with operation_aborted.
    void cancel_all();
    // Completes when no task of the group runs any more.
    asio::awaitable<void> wait_all();
    std::size_t size() const;
    // The first exception other than a cancellation that ended a task, if any.
    std::exception_ptr first_failure() const;

  private:
    asio::any_io_executor ex_;
    std::shared_ptr<Shared> state_;
};

}  // namespace kavrel::rt
