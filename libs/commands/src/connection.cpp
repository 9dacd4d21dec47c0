/*
 * Opens, ends and reports on the connection. Connecting and disconnecting await the core's own
 * tasks rather than go through on_pool, and on success both answer with the status as JSON text,
 * written by the same function get_status uses.
 */
#include "bind.hpp"
#include "kavrel/commands/register.hpp"
#include "kavrel/core/connect/connect.hpp"

namespace kavrel::commands {

namespace {

Bound bind_connect(const Args& args) {
    KAVREL_READ_ARG(id, args.required("id", read_i64));
    return Job([id = *id](Context ctx) -> rt::Task<Answer> {
        auto connecting = core::connect(ctx.core, id);
        co_return reply(co_await std::move(connecting), core::status_to_json_text);
    });
}

rt::Task<Answer> disconnect(Context ctx) {
    auto ending = core::disconnect(ctx.core);
    co_return reply(co_await std::move(ending), core::status_to_json_text);
}

// The service manager query may block: it runs on the blocking pool.
Job get_status() {
    return on_pool([](core::AppCore& c) { return Answer(core::status_to_json_text(core::build_status(c))); });
}

}  // namespace

void register_connection_commands(Table& table) {
    table.add(bounded({"connect", Guard::Locked, bind_connect}));
    table.add(no_args("disconnect", Guard::Locked, disconnect));
    // Guard::Free skips ensure_unlocked, so the status is answered even while the lock would
    // refuse the others.
    table.add(no_args("get_status", Guard::Free, get_status()));
}

}  // namespace kavrel::commands
