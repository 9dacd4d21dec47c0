#pragma once

#include <chrono>
#include <cstddef>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <stop_token>
#include <thread>
#include <type_traits>
#include <vector>

#include "kavrel/rt/asio.hpp"
#include "kavrel/sync/cond_var.hpp"
#include "kavrel/sync/guarded.hpp"

namespace kavrel::rt {

template <class T = void>
using Task = asio::awaitable<T>;

namespace detail {
template <class R>
struct Boxed {
    std::optional<R> value;
};
template <>
struct Boxed<void> {};

// What the runtime shares with the threads of its outside work: how many still run, and whether the
// runtime has ended (then a thread that finishes must not touch it).
struct OutsideWork {
    struct State {
        std::size_t running = 0;
        bool ended = false;
    };
    sync::Guarded<State> state;
    sync::CondVar idle;
};
}  // namespace detail

// One io_context driven by a few worker threads, plus a separate pool for blocking work so that file,
// process and other slow calls never hold up the tasks, and threads of their own for outside work (a
// request to a server, a name lookup) that the runtime's end never waits for long.
class Runtime {
  public:
    struct Options {
        unsigned workers = 2;
        unsigned blocking_threads = 4;
        // How long the end waits for outside work that its stop has not ended, before leaving it behind.
        std::chrono::milliseconds outside_grace{300};
    };

    Runtime() : Runtime(Options{}) {}
    explicit Runtime(Options options);
    // Ends the runtime as end() does, unless that was called already.
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    asio::io_context& context() { return io_; }
    asio::any_io_executor executor() { return io_.get_executor(); }

    // Runs fn on the blocking pool and resumes the caller on its own executor with fn's result (or
    // exception). A lambda with captures must be named before the co_await (see call).
    template <class F>
    Task<std::invoke_result_t<F&>> blocking(F fn);

    // Runs fn(args...) on the blocking pool, fn being a function or a member function pointer (then the
    // object pointer comes first among args); args are moved into the call. The way to await a blocking call
    // without a lambda: GCC 12 destroys a lambda with captures written inside a co_await expression twice.
    template <class F, class... Args>
    Task<std::invoke_result_t<F&, Args&&...>> call(F fn, Args... args);

    // Runs fn(stop) on a thread of its own, for work that waits on the outside world and may never be
    // answered, and resumes the caller on its own executor with fn's result (or exception). stop is
    // requested when the awaiting task is cancelled and when the runtime ends; fn should give up then. The
    // end waits for it at most outside_grace and then leaves it running: fn must own everything it touches
    // (capture by value, never a reference into the caller), and a result that comes after the end is
    // dropped without resuming the caller.
    template <class F>
    Task<std::invoke_result_t<F&, std::stop_token>> outside(F fn);

    // Requested when the runtime starts to end: blocking work that asks the network and must still be
    // waited for (it writes a file) passes it on so that it ends at once.
    std::stop_token ending() const { return ending_.get_token(); }

    // Starts task detached, on a strand of its own. An exception that escapes it is a programming fault: it
    // is written to stderr.
    void spawn(Task<void> task);

    // Runs task on the runtime, on a strand of its own, and waits for it from a thread outside the runtime.
    // (Every task gets its own strand: the branches of a select or a time-out run as separate coroutines on
    // the task's executor and cancel each other, which is only safe when they cannot run at once.)
    template <class T>
    T block_on(Task<T> task);

    // Ends the runtime, once: requests ending(), stops the tasks, joins the workers and the blocking pool
    // (its work always finishes), then waits for outside work at most outside_grace. Tasks still suspended
    // are destroyed with the runtime. Returns how many outside threads it left running: a program that ends
    // then should leave without its exit handlers (_exit), which such a thread could still race with.
    std::size_t end();

  private:
    void work();

    asio::io_context io_;
    asio::executor_work_guard<asio::io_context::executor_type> guard_;
    asio::thread_pool blocking_;
    std::vector<std::thread> workers_;
    std::stop_source ending_;
    std::shared_ptr<detail::OutsideWork> outside_ = std::make_shared<detail::OutsideWork>();
    std::chrono::milliseconds outside_grace_;
    std::optional<std::size_t> left_behind_;  // set by end()
};

template <class F>
Task<std::invoke_result_t<F&>> Runtime::blocking(F fn) {
    using R = std::invoke_result_t<F&>;
    auto pool = blocking_.get_executor();
    // Built in a local: GCC 12 mishandles temporaries inside a co_await expression.
    auto run = asio::async_initiate<const asio::experimental::as_tuple_t<asio::use_awaitable_t<>>,
                                    void(std::exception_ptr, detail::Boxed<R>)>(
        [pool](auto handler, F fn) {
            asio::post(pool, [handler = std::move(handler), fn = std::move(fn)]() mutable {
                detail::Boxed<R> box;
                std::exception_ptr error;
                try {
                    if constexpr (std::is_void_v<R>) {
                        fn();
                    } else {
                        box.value.emplace(fn());
                    }
                } catch (...) {
                    error = std::current_exception();
                }
                auto ex = asio::get_associated_executor(handler);
                asio::post(ex, [handler = std::move(handler), error, box = std::move(box)]() mutable {
                    std::move(handler)(error, std::move(box));
                });
            });
        },
        asio::experimental::as_tuple(asio::use_awaitable), std::move(fn));
    auto [error, box] = co_await std::move(run);
    if (error) std::rethrow_exception(error);
    if constexpr (!std::is_void_v<R>) co_return std::move(*box.value);
}

template <class F, class... Args>
Task<std::invoke_result_t<F&, Args&&...>> Runtime::call(F fn, Args... args) {
    using R = std::invoke_result_t<F&, Args&&...>;
    auto work = [fn, ... args = std::move(args)]() mutable -> R {
        return std::invoke(fn, std::move(args)...);
    };
    if constexpr (std::is_void_v<R>) {
        co_await blocking(std::move(work));
    } else {
        auto result = co_await blocking(std::move(work));
        co_return result;
    }
}

template <class F>
Task<std::invoke_result_t<F&, std::stop_token>> Runtime::outside(F fn) {
    using R = std::invoke_result_t<F&, std::stop_token>;
    auto run = asio::async_initiate<const asio::experimental::as_tuple_t<asio::use_awaitable_t<>>,
                                    void(std::exception_ptr, detail::Boxed<R>)>(
        [work = outside_, ending = ending_.get_token()](auto handler, F fn) {
            auto stop = std::make_shared<std::stop_source>();
            auto slot = asio::get_associated_cancellation_slot(handler);
            if (slot.is_connected()) slot.assign([stop](asio::cancellation_type) { stop->request_stop(); });
            ++work->state.lock()->running;
            try {
                auto job = std::make_unique<F>(std::move(fn));
                std::thread([work, ending, stop, handler = std::move(handler),
                             job = std::move(job)]() mutable {
                    detail::Boxed<R> box;
                    std::exception_ptr error;
                    {
                        std::stop_callback on_end(ending, [&stop] { stop->request_stop(); });
                        try {
                            if constexpr (std::is_void_v<R>) {
                                (*job)(stop->get_token());
                            } else {
                                box.value.emplace((*job)(stop->get_token()));
                            }
                        } catch (...) {
                            error = std::current_exception();
                        }
                    }
                    // The work and what it captured go before the end can learn that it ended: a lock or a
                    // socket it held must not outlive the end.
                    job.reset();
                    auto state = work->state.lock();
                    if (!state->ended) {
                        auto ex = asio::get_associated_executor(handler);
                        asio::post(ex, [handler = std::move(handler), error, box = std::move(box)]() mutable {
                            asio::get_associated_cancellation_slot(handler).clear();
                            std::move(handler)(error, std::move(box));
                        });
                    } else {
                        // The runtime is gone: resuming the task, or even destroying it, would touch it.
                        new decltype(handler)(std::move(handler));
                    }
                    --state->running;
                    work->idle.notify_all();
                }).detach();
            } catch (...) {
                --work->state.lock()->running;
                throw;
            }
        },
        asio::experimental::as_tuple(asio::use_awaitable), std::move(fn));
    auto [error, box] = co_await std::move(run);
    if (error) std::rethrow_exception(error);
    if constexpr (!std::is_void_v<R>) co_return std::move(*box.value);
}

namespace detail {
template <class T>
Task<void> fulfil(Task<T> task, std::promise<T>& promise) {
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
            promise.set_value();
        } else {
            promise.set_value(co_await std::move(task));
        }
    } catch (...) {
        promise.set_exception(std::current_exception());
    }
}
}  // namespace detail

template <class T>
T Runtime::block_on(Task<T> task) {
    std::promise<T> promise;
    auto future = promise.get_future();
    asio::co_spawn(asio::make_strand(io_), detail::fulfil(std::move(task), promise), asio::detached);
    return future.get();
}

}  // namespace kavrel::rt
