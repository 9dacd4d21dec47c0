/*
 * Defines the network commands and adds them to the table: connecting, rotating, reading or
 * changing the exit address, traffic, routing, running apps and the leak test. A call to the core
 * yields a result, which the handler turns into JSON text or an error. Handlers that await core
 * tasks are coroutines, while saving the routing and listing processes are wrapped with on_pool so
 * that they don't hold up the caller.
 */
#include "bind.hpp"
#include "kavrel/commands/register.hpp"
#include "kavrel/core/connect/ip_change.hpp"
#include "kavrel/core/connect/leak_test.hpp"
#include "kavrel/core/connect/routing.hpp"
#include "kavrel/core/connect/running_apps.hpp"
#include "kavrel/core/connect/traffic.hpp"
#include "kavrel/core/rotate/rotation.hpp"
#include "kavrel/json/writer.hpp"
#include "kavrel/model/routing_json.hpp"

namespace kavrel::commands {

namespace {

using StatusOp = rt::Task<core::StatusResult> (*)(std::shared_ptr<core::AppCore>);

// A command without arguments that answers the status after op.
Command status_command(std::string name, StatusOp op) {
    // op is a plain function pointer, so capturing it copies an address and keeps nothing else
    // alive. It must match StatusOp exactly.
    return no_args(std::move(name), Guard::Locked, [op](Context ctx) -> rt::Task<Answer> {
        auto running = op(ctx.core);
        co_return reply(co_await std::move(running), core::status_to_json_text);
    });
}

rt::Task<Answer> change_ip(Context ctx) {
    auto changing = core::change_ip(ctx.core);
    co_return reply(co_await std::move(changing), core::current_ip_to_json);
}

rt::Task<Answer> current_ip(Context ctx) {
    auto looking = core::current_ip(ctx.core);
    // Unlike change_ip, this result goes to the JSON writer without passing through reply.
    co_return core::current_ip_to_json(co_await std::move(looking));
}

rt::Task<Answer> get_traffic(Context ctx) {
    auto reading = core::get_traffic(ctx.core, *ctx.runtime);
    co_return core::traffic_to_json(co_await std::move(reading));
}

rt::Task<Answer> get_routing(Context ctx) {
    co_return core::routing_reply_to_json(core::get_routing(*ctx.core));
}

// Normalising and the file write run on the blocking pool.
Bound bind_save_routing(const Args& args) {
    // The argument is parsed while binding, before a job exists, so the job owns a finished
    // routing value and never refers back to args.
    KAVREL_READ_ARG(routing, args.required("routing", model::read_routing));
    return on_pool([routing = std::move(*routing)](core::AppCore& c) {
        return reply(core::save_routing(c, routing), core::routing_reply_to_json);
    });
}

// The process listing reads /proc: it runs on the blocking pool.
Job running_apps() {
    return on_pool([](core::AppCore& c) -> Answer {
        std::vector<std::string> values;
        // Without an app lister the values stay empty and the answer is []. A lister that fails
        // gives its error instead, so the two cases stay distinct.
        if (c.platform.apps) {
            auto names = c.platform.apps->running_apps();
            if (!names) return std::unexpected(names.error());
            values = core::running_app_values(*names);
        }
        json::Writer w;
        w.begin_array();
        for (const auto& n : values) w.string(n);
        w.end_array();
        return std::move(w).str();
    });
}

rt::Task<Answer> leak_test(Context ctx) {
    auto testing = core::leak_test(ctx.core);
    co_return core::leak_report_to_json(co_await std::move(testing));
}

}  // namespace

void register_network_commands(Table& table) {
    table.add(status_command("connect_first", core::connect_first));
    table.add(status_command("rotate_now", core::rotate_now));
    table.add(status_command("next_proxy", core::next_proxy));
    table.add(no_args("change_ip", Guard::Locked, change_ip));
    table.add(no_args("current_ip", Guard::Locked, current_ip));
    table.add(no_args("get_traffic", Guard::Locked, get_traffic));
    table.add(no_args("get_routing", Guard::Locked, get_routing));
    table.add(bounded({"save_routing", Guard::Locked, bind_save_routing}));
    table.add(status_command("apply_routing", core::apply_routing));
    // running_apps() is called here because it builds the job, whereas the coroutine handlers are
    // passed as functions.
    table.add(no_args("running_apps", Guard::Locked, running_apps()));
    table.add(no_args("leak_test", Guard::Locked, leak_test));
}

}  // namespace kavrel::commands
