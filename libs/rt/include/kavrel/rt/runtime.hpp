#pragma once

#include <exception>
#include <functional>
#include <future>
#include <optional>
#include <thread>
#include <type_traits>
#include <vector>

#include "kavrel/rt/asio.hpp"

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
}  // namespace detail

// One io_context driven by a few worker threads, plus a separate pool for blocking work so that file,
// process and other slow calls never hold up the tasks.
class Runtime {
  public:
    struct Options {
        unsigned workers = 2;
        unsigned blocking_threads = 4;
    };

    Runtime() : Runtime(Options{}) {}
    explicit Runtime(Options options);
    // Stops the tasks and joins every thread; tasks still suspended are destroyed.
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

    // Starts task detached, on a strand of its own. An exception that escapes it is a programming fault: it
    // is written to stderr.
    void spawn(Task<void> task);

    // Runs task on the runtime, on a strand of its own, and waits for it from a thread outside the runtime.
    // (Every task gets its own strand: the branches of a select or a time-out run as separate coroutines on
    // the task's executor and cancel each other, which is only safe when they cannot run at once.)
    template <class T>
    T block_on(Task<T> task);

  private:
    void work();

    asio::io_context io_;
    asio::executor_work_guard<asio::io_context::executor_type> guard_;
    asio::thread_pool blocking_;
    std::vector<std::thread> workers_;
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
