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

Answer status_answer(const core::StatusResult& r) {
    if (!r) return std::unexpected(r.error());
    return core::status_to_json_text(*r);
}

using StatusOp = rt::Task<core::StatusResult> (*)(std::shared_ptr<core::AppCore>);

// A command without arguments that answers the status after op.
Command status_command(std::string name, StatusOp op) {
    return {std::move(name), Guard::Locked, [op](const Args&) -> std::expected<Job, std::string> {
                return Job([op](Context ctx) -> rt::Task<Answer> {
                    auto running = op(ctx.core);
                    co_return status_answer(co_await std::move(running));
                });
            }};
}

using AppNames = std::expected<std::vector<std::string>, std::string>;

using SavedRouting = std::expected<core::RoutingReply, std::string>;

SavedRouting save_routing(std::shared_ptr<core::AppCore> core, model::Routing routing) {
    return core::save_routing(*core, routing);
}

AppNames list_apps(std::shared_ptr<core::AppCore> core) {
    if (!core->platform.apps) return std::vector<std::string>{};
    auto names = core->platform.apps->running_apps();
    if (!names) return std::unexpected(names.error());
    return core::running_app_values(*names);
}

}  // namespace

void register_network_commands(Table& table) {
    table.add(status_command("connect_first", core::connect_first));
    table.add(status_command("rotate_now", core::rotate_now));
    table.add(status_command("next_proxy", core::next_proxy));
    table.add({"change_ip", Guard::Locked, [](const Args&) -> std::expected<Job, std::string> {
                   return Job([](Context ctx) -> rt::Task<Answer> {
                       auto changing = core::change_ip(ctx.core);
                       auto changed = co_await std::move(changing);
                       if (!changed) co_return std::unexpected(changed.error());
                       co_return core::current_ip_to_json(*changed);
                   });
               }});
    table.add({"current_ip", Guard::Locked, [](const Args&) -> std::expected<Job, std::string> {
                   return Job([](Context ctx) -> rt::Task<Answer> {
                       auto looking = core::current_ip(ctx.core);
                       co_return core::current_ip_to_json(co_await std::move(looking));
                   });
               }});
    table.add({"get_traffic", Guard::Locked, [](const Args&) -> std::expected<Job, std::string> {
                   return Job([](Context ctx) -> rt::Task<Answer> {
                       auto reading = core::get_traffic(ctx.core, *ctx.runtime);
                       co_return core::traffic_to_json(co_await std::move(reading));
                   });
               }});
    table.add({"get_routing", Guard::Locked, [](const Args&) -> std::expected<Job, std::string> {
                   return Job([](Context ctx) -> rt::Task<Answer> {
                       co_return core::routing_reply_to_json(core::get_routing(*ctx.core));
                   });
               }});
    // Normalising and the file write run on the blocking pool.
    table.add({"save_routing", Guard::Locked, [](const Args& args) -> std::expected<Job, std::string> {
                   auto routing = args.required("routing", model::read_routing);
                   if (!routing) return std::unexpected(routing.error());
                   return Job([routing = std::move(*routing)](Context ctx) -> rt::Task<Answer> {
                       SavedRouting saved;
                       try {
                           auto saving = ctx.runtime->call(save_routing, ctx.core, routing);
                           saved = co_await std::move(saving);
                       } catch (...) {
                           co_return std::unexpected(std::string(kInternalError));
                       }
                       if (!saved) co_return std::unexpected(saved.error());
                       co_return core::routing_reply_to_json(*saved);
                   });
               }});
    table.add(status_command("apply_routing", core::apply_routing));
    // The process listing reads /proc: it runs on the blocking pool.
    table.add({"running_apps", Guard::Locked, [](const Args&) -> std::expected<Job, std::string> {
                   return Job([](Context ctx) -> rt::Task<Answer> {
                       AppNames names;
                       try {
                           auto listing = ctx.runtime->call(list_apps, ctx.core);
                           names = co_await std::move(listing);
                       } catch (...) {
                           co_return std::unexpected(std::string(kInternalError));
                       }
                       if (!names) co_return std::unexpected(names.error());
                       json::Writer w;
                       w.begin_array();
                       for (const auto& n : *names) w.string(n);
                       w.end_array();
                       co_return std::move(w).str();
                   });
               }});
    table.add({"leak_test", Guard::Locked, [](const Args&) -> std::expected<Job, std::string> {
                   return Job([](Context ctx) -> rt::Task<Answer> {
                       auto testing = core::leak_test(ctx.core);
                       co_return core::leak_report_to_json(co_await std::move(testing));
                   });
               }});
}

}  // namespace kavrel::commands
