#include "kavrel/core/check/check.hpp"
#include "kavrel/commands/register.hpp"

namespace kavrel::commands {

void register_check_commands(Table& table) {
    table.add({"check_proxies", Guard::Locked, [](const Args& args) -> std::expected<Job, std::string> {
                   auto ids = args.required("ids", read_i64_list);
                   if (!ids) return std::unexpected(ids.error());
                   return Job([ids = std::move(*ids)](Context ctx) -> rt::Task<Answer> {
                       co_return answer_null(core::check_proxies(ctx.core, ids, *ctx.runtime));
                   });
               }});
    table.add({"cancel_check", Guard::Locked, [](const Args&) -> std::expected<Job, std::string> {
                   return Job([](Context ctx) -> rt::Task<Answer> {
                       core::cancel_running_check(*ctx.core);
                       co_return std::string("null");
                   });
               }});
}

}  // namespace kavrel::commands
