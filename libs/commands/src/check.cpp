/*
 * Starts and cancels proxy checks, both called straight from the job's coroutine instead of
 * through on_pool.
 */
#include "kavrel/core/check/check.hpp"
#include "bind.hpp"
#include "kavrel/commands/register.hpp"

namespace kavrel::commands {

namespace {

Bound bind_check(const Args& args) {
    KAVREL_READ_ARG(ids, args.ids("ids"));
    // The coroutine reads ids from the Job's own closure, so the Job must outlive it; run() holds
    // it while awaiting.
    return Job([ids = std::move(*ids)](Context ctx) -> rt::Task<Answer> {
        co_return answer_null(core::check_proxies(ctx.core, ids, *ctx.runtime));
    });
}

rt::Task<Answer> cancel_check(Context ctx) {
    core::cancel_running_check(*ctx.core);
    co_return std::string("null");
}

}  // namespace

void register_check_commands(Table& table) {
    table.add(bounded({"check_proxies", Guard::Locked, bind_check}));
    table.add(no_args("cancel_check", Guard::Locked, cancel_check));
}

}  // namespace kavrel::commands
