/*
 * Drives one io_context from a fixed set of worker threads, with a strand for each spawned task.
 * An exception that escapes a task is printed by the worker, which then runs on; a cancellation is
 * dropped. end() joins the workers and the blocking pool, so it must be called from a thread that
 * is neither.
 */
#include "kavrel/rt/runtime.hpp"

#include <cstdio>

namespace kavrel::rt {

Runtime::Runtime(Options options)
    : guard_(asio::make_work_guard(io_)),
      blocking_(options.blocking_threads ? options.blocking_threads : 1),
      outside_grace_(options.outside_grace) {
    unsigned n = options.workers ? options.workers : 1;
    workers_.reserve(n);
    for (unsigned i = 0; i < n; ++i) workers_.emplace_back([this] { work(); });
}

Runtime::~Runtime() {
    end();
}

std::size_t Runtime::end() {
    if (left_behind_) return *left_behind_;
    // First, so that requests on every thread give up while the tasks are being stopped.
    ending_.request_stop();
    guard_.reset();
    // Queued handlers are abandoned, so the joins wait only for what is already executing, and
    // parked tasks are not resumed.
    io_.stop();
    for (auto& t : workers_) t.join();
    blocking_.join();
    const auto deadline = std::chrono::steady_clock::now() + outside_grace_;
    auto state = outside_->state.lock();
    // The count is tested again after each wake-up, so a spurious one does not end the wait.
    while (state->running > 0 && outside_->idle.wait_until(state, deadline)) {
    }
    state->ended = true;
    left_behind_ = state->running;
    return *left_behind_;
}

void Runtime::work() {
    for (;;) {
        try {
            io_.run();
            return;
        } catch (const std::exception& e) {
            std::fprintf(stderr, "kavrel: task failed: %s\n", e.what());
        } catch (...) {
            std::fputs("kavrel: task failed\n", stderr);
        }
    }
}

void Runtime::spawn(Task<void> task) {
    asio::co_spawn(asio::make_strand(io_), std::move(task), [](std::exception_ptr e) {
        if (!e) return;
        try {
            std::rethrow_exception(e);
        } catch (const std::system_error& err) {
            // A cancelled task ends this way on purpose.
            if (err.code() == asio::error::operation_aborted) return;
            // Leaves through io_.run() and is reported in work().
            throw;
        }
    });
}

}  // namespace kavrel::rt
