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

// A command that takes no arguments: its argument is the empty object, and any other is refused unread.
inline Command no_args(std::string name, Guard guard, Job job) {
    return Command{std::move(name), guard, [job = std::move(job)](const Args&) -> Bound { return job; }};
}

// An argument of a few small values (an id, a record of a form or a filter, a name, a link, a password): far
// more than any of them holds (a note's 2,000 characters, a pasted link's 65,536 bytes fit with room).
inline constexpr std::size_t kFewValues = 64;
inline constexpr std::size_t kFewBytes = std::size_t{64} << 10;

// A routing setting: its 500 rules of five values, 400 bypass lines, each text of a few hundred bytes, fit
// four times over, so a few too many still reach the routing's own refusal. Settings hold one, with about
// twenty values beside it.
inline constexpr std::size_t kRoutingValues = 16'384;
inline constexpr std::size_t kRoutingBytes = std::size_t{1} << 20;
inline constexpr std::size_t kSettingsValues = kRoutingValues + kFewValues;

// A command whose argument holds at most `values` values and `bytes` bytes of texts. Past them it is refused
// with `refusal` (the command's own text for a text too long, where it has one) or else with a text that
// says the bound.
inline Command bounded(Command command, std::size_t values = kFewValues, std::size_t bytes = kFewBytes,
                       std::string refusal = {}) {
    command.max_values = values;
    command.max_text_bytes = bytes;
    command.too_large = !refusal.empty()
                            ? std::move(refusal)
                            : fmt::format("command {} takes arguments of at most {} values and {} bytes",
                                          command.name, values, bytes);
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

// The refusal of a list of more ids than the store holds rows.
inline std::string too_many_ids(std::string_view command) {
    return fmt::format("command {} takes at most {} ids at once", command, store::kPlannedRows);
}

// The bytes an id is written in at most ("-9223372036854775808").
inline constexpr std::size_t kIdBytes = 20;

// A command that takes a list of ids, with its argument bounded while it is read: the object, the list, at
// most as many ids as the store holds rows, and `others` values (and kFewBytes of texts) for its other
// arguments. Millions of ids read as values first would take gigabytes.
inline Command taking_ids(Command command, std::size_t others = 0) {
    auto refusal = too_many_ids(command.name);
    return bounded(std::move(command), 2 + store::kPlannedRows + others,
                   kIdBytes * store::kPlannedRows + kFewBytes, std::move(refusal));
}

// The answer of a result: write(value) on success, the error text unchanged on failure.
template <class T, class W>
Answer reply(std::expected<T, std::string> result, W write) {
    if (!result) return std::unexpected(std::move(result.error()));
    return write(*result);
}

}  // namespace kavrel::commands
