#include "kavrel/commands/register.hpp"
#include "kavrel/core/connect/connect.hpp"

namespace kavrel::commands {

namespace {

Answer status_answer(const core::StatusResult& r) {
    if (!r) return std::unexpected(r.error());
    return core::status_to_json_text(*r);
}

}  // namespace

void register_connection_commands(Table& table) {
    table.add({"connect", Guard::Locked, [](const Args& args) -> std::expected<Job, std::string> {
                   auto id = args.required("id", read_i64);
                   if (!id) return std::unexpected(id.error());
                   return Job([id = *id](Context ctx) -> rt::Task<Answer> {
                       auto connecting = core::connect(ctx.core, id);
                       co_return status_answer(co_await std::move(connecting));
                   });
               }});
    table.add({"disconnect", Guard::Locked, [](const Args&) -> std::expected<Job, std::string> {
                   return Job([](Context ctx) -> rt::Task<Answer> {
                       auto ending = core::disconnect(ctx.core);
                       co_return status_answer(co_await std::move(ending));
                   });
               }});
    // The service manager query may block: it runs on the blocking pool.
    table.add({"get_status", Guard::Free, [](const Args&) -> std::expected<Job, std::string> {
                   return Job([](Context ctx) -> rt::Task<Answer> {
                       auto build = [core = ctx.core] { return core::build_status(*core); };
                       try {
                           auto status = co_await ctx.runtime->blocking(std::move(build));
                           co_return core::status_to_json_text(status);
                       } catch (...) {
                           co_return std::unexpected(std::string(kInternalError));
                       }
                   });
               }});
}

}  // namespace kavrel::commands
