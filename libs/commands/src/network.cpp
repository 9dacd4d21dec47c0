#include "kavrel/commands/register.hpp"
#include "kavrel/core/connect/ip_change.hpp"
#include "kavrel/core/connect/leak_test.hpp"
#include "kavrel/core/rotate/rotation.hpp"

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
    table.add({"leak_test", Guard::Locked, [](const Args&) -> std::expected<Job, std::string> {
                   return Job([](Context ctx) -> rt::Task<Answer> {
                       auto testing = core::leak_test(ctx.core);
                       co_return core::leak_report_to_json(co_await std::move(testing));
                   });
               }});
}

}  // namespace kavrel::commands
