#pragma once

#include <fmt/format.h>

#include <expected>
#include <stdexcept>
#include <string>
#include <utility>

#include "bounds.hpp"
#include "kavrel/commands/dispatcher.hpp"

// How every registration file turns a call into a job: read the arguments in order, bind their values into
// the job, run the body on the blocking pool when it does store, file or hashing work.
namespace kavrel::commands {

// A command's arguments bound into its job, or the argument error text.
using Bound = std::expected<Job, std::string>;

// Reads one argument into var; the first failure is the call's argument error and the body does not run.
#define KAVREL_READ_ARG(var, expr) \
    auto var = (expr);             \
    if (!var) return std::unexpected(std::move(var.error()))

// A command that takes no arguments: its argument is the empty object, and any other is refused unread.
inline Command no_args(std::string name, Guard guard, Job job) {
    return Command{std::move(name), guard, [job = std::move(job)](const Args&) -> Bound { return job; }};
}

// A command with the bound of its argument from the one table (bounds.cpp); a command that takes an
// argument but has no row there is a programming fault (throws std::logic_error).
inline Command bounded(Command command) {
    const ArgBound* bound = arg_bound(command.name);
    if (bound == nullptr) throw std::logic_error("command without a bound on its argument: " + command.name);
    command.max_values = bound->values;
    command.max_text_bytes = bound->bytes;
    command.too_large_for = [bound](std::string_view args) { return too_large_text(*bound, args); };
    command.too_large = too_large_text(*bound, {});
    command.id_list = bound->id_list;
    return command;
}

// A job that runs body(core) on the blocking pool; body gives the answer. The body is moved, not copied, into
// the pool's work, so a password it holds reaches the command once.
template <class F>
Job on_pool(F body) {
    return Job([body = std::move(body)](Context ctx) mutable -> rt::Task<Answer> {
        auto work = [core = ctx.core, body = std::move(body)]() mutable { return body(*core); };
        co_return co_await ctx.runtime->blocking(std::move(work));
    });
}

// The answer of a result: write(value) on success, the error text unchanged on failure.
template <class T, class W>
Answer reply(std::expected<T, std::string> result, W write) {
    if (!result) return std::unexpected(std::move(result.error()));
    return write(*result);
}

}  // namespace kavrel::commands
