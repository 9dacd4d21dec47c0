#pragma once

#include <fmt/format.h>

#include <expected>
#include <string>
#include <utility>

#include "kavrel/commands/dispatcher.hpp"
#include "kavrel/store/proxy_store.hpp"

// How every registration file turns a call into a job: read the arguments in order, bind their values into
// the job, run the body on the blocking pool when it does store, file or hashing work.
namespace kavrel::commands {

// A command's arguments bound into its job, or the argument error text.
using Bound = std::expected<Job, std::string>;

// Reads one argument into var; the first failure is the call's argument error and the body does not run.
#define KAVREL_READ_ARG(var, expr) \
    auto var = (expr);             \
    if (!var) return std::unexpected(std::move(var.error()))

// A command that takes no arguments.
inline Command no_args(std::string name, Guard guard, Job job) {
    return Command{std::move(name), guard, [job = std::move(job)](const Args&) -> Bound { return job; }};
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

// The refusal of a list of more ids than the store holds rows.
inline std::string too_many_ids(std::string_view command) {
    return fmt::format("command {} takes at most {} ids at once", command, store::kPlannedRows);
}

// A command that takes a list of ids, with its argument bounded while it is read: the object, the list, at
// most as many ids as the store holds rows, and `others` values for its other arguments. Millions of ids read
// as values first would take gigabytes.
inline Command taking_ids(Command command, std::size_t others = 0) {
    command.max_values = 2 + store::kPlannedRows + others;
    command.too_many = too_many_ids(command.name);
    return command;
}

// The answer of a result: write(value) on success, the error text unchanged on failure.
template <class T, class W>
Answer reply(std::expected<T, std::string> result, W write) {
    if (!result) return std::unexpected(std::move(result.error()));
    return write(*result);
}

}  // namespace kavrel::commands
