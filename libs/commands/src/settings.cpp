// The settings, app-lock and backup commands. The Argon2 work, the file dialogs, backup files and the
// restore run on the blocking pool.
#include <cctype>
#include <utility>

#include "kavrel/commands/register.hpp"
#include "kavrel/core/backup/operations.hpp"
#include "kavrel/core/lock/commands.hpp"
#include "kavrel/core/settings/commands.hpp"
#include "kavrel/core/text_clean.hpp"
#include "kavrel/core/url_link.hpp"

namespace kavrel::commands {

namespace {

using core::AppCore;

template <class T>
Answer json_answer(const std::expected<T, std::string>& r) {
    if (!r) return std::unexpected(r.error());
    return core::to_json(*r);
}

template <class T>
Answer optional_answer(const std::expected<std::optional<T>, std::string>& r) {
    if (!r) return std::unexpected(r.error());
    if (!*r) return std::string("null");
    return core::to_json(**r);
}

// Commands without arguments.
Command simple(std::string name, Guard guard, Job job) {
    return Command{std::move(name), guard,
                   [job = std::move(job)](const Args&) -> std::expected<Job, std::string> { return job; }};
}

// The IP-change link of a restored entry. Until the shared link check lands, a link is kept only when its
// trimmed text is a plain http(s) address (no blank or control character, at most 2048 characters) and
// dropped otherwise, as the restore drops a refused link.
// A restored entry keeps its IP-change link only when the link passes the same check as when it is set.
std::optional<std::string> restored_link(const std::optional<std::string>& link) {
    auto checked = core::check_ip_change_link(link);
    return checked ? *checked : std::nullopt;
}

rt::Task<Answer> get_settings(Context ctx) {
    co_return core::to_ui_json(ctx.core->settings_snapshot());
}

rt::Task<Answer> lock_status(Context ctx) {
    co_return core::to_json(core::lock_status_snapshot(*ctx.core));
}

rt::Task<Answer> lock_now(Context ctx) {
    co_return json_answer(core::lock_now(*ctx.core));
}

rt::Task<Answer> pick_backup_file(Context ctx) {
    auto work = [core = ctx.core] { return core::pick_backup_task(*core); };
    auto result = co_await ctx.runtime->blocking(std::move(work));
    co_return optional_answer(result);
}

}  // namespace

void register_settings_commands(Table& table) {
    table.add(simple("get_settings", Guard::Locked, get_settings));
    table.add({"save_settings", Guard::Locked, [](const Args& args) -> std::expected<Job, std::string> {
                   auto settings = args.required<core::Settings>("settings", core::Settings::from_json);
                   if (!settings) return std::unexpected(settings.error());
                   return Job([settings = std::move(*settings)](Context ctx) -> rt::Task<Answer> {
                       auto saved = core::save_settings(*ctx.core, settings);
                       if (!saved) co_return std::unexpected(saved.error());
                       co_return core::to_ui_json(*saved);
                   });
               }});

    table.add(simple("lock_status", Guard::Free, lock_status));
    table.add(simple("lock_now", Guard::Free, lock_now));
    table.add({"unlock", Guard::Free, [](const Args& args) -> std::expected<Job, std::string> {
                   auto password = args.required("password", read_string);
                   if (!password) return std::unexpected(password.error());
                   return Job([password = std::move(*password)](Context ctx) mutable -> rt::Task<Answer> {
                       auto work = [core = ctx.core, password = std::move(password)]() mutable {
                           return core::unlock_task(*core, std::move(password));
                       };
                       auto result = co_await ctx.runtime->blocking(std::move(work));
                       co_return core::to_json(result);
                   });
               }});
    table.add({"set_lock_password", Guard::Locked, [](const Args& args) -> std::expected<Job, std::string> {
                   auto current = args.optional("current", read_string);
                   if (!current) return std::unexpected(current.error());
                   auto password = args.required("password", read_string);
                   if (!password) return std::unexpected(password.error());
                   return Job([current = current->value_or(""),
                               password = std::move(*password)](Context ctx) mutable -> rt::Task<Answer> {
                       auto work = [core = ctx.core, current = std::move(current),
                                    password = std::move(password)]() mutable {
                           return core::set_lock_password_task(*core, std::move(current),
                                                               std::move(password));
                       };
                       auto result = co_await ctx.runtime->blocking(std::move(work));
                       co_return json_answer(result);
                   });
               }});
    table.add({"remove_lock", Guard::Locked, [](const Args& args) -> std::expected<Job, std::string> {
                   auto current = args.required("current", read_string);
                   if (!current) return std::unexpected(current.error());
                   return Job([current = std::move(*current)](Context ctx) mutable -> rt::Task<Answer> {
                       auto work = [core = ctx.core, current = std::move(current)]() mutable {
                           return core::remove_lock_task(*core, std::move(current));
                       };
                       auto result = co_await ctx.runtime->blocking(std::move(work));
                       co_return json_answer(result);
                   });
               }});

    table.add({"export_backup", Guard::Locked, [](const Args& args) -> std::expected<Job, std::string> {
                   auto password = args.optional("password", read_string);
                   if (!password) return std::unexpected(password.error());
                   return Job([password = std::move(*password)](Context ctx) mutable -> rt::Task<Answer> {
                       auto work = [core = ctx.core, password = std::move(password)]() mutable {
                           return core::export_backup_task(*core, std::move(password));
                       };
                       auto result = co_await ctx.runtime->blocking(std::move(work));
                       co_return optional_answer(result);
                   });
               }});
    table.add(simple("pick_backup_file", Guard::Locked, pick_backup_file));
    table.add({"restore_backup", Guard::Locked, [](const Args& args) -> std::expected<Job, std::string> {
                   auto password = args.optional("password", read_string);
                   if (!password) return std::unexpected(password.error());
                   auto restore_settings = args.required("restoreSettings", read_bool);
                   if (!restore_settings) return std::unexpected(restore_settings.error());
                   return Job([password = std::move(*password), restore_settings = *restore_settings](
                                  Context ctx) mutable -> rt::Task<Answer> {
                       auto work = [core = ctx.core, password = std::move(password),
                                    restore_settings]() mutable {
                           return core::restore_from_backup(*core, std::move(password), restore_settings,
                                                            restored_link);
                       };
                       auto report = co_await ctx.runtime->blocking(std::move(work));
                       if (!report) co_return std::unexpected(report.error());
                       // The desktop follows restored settings; a failed start-at-log-on switch is dropped
                       // here.
                       if (report->settings_restored)
                           (void)core::apply_desktop_settings(*ctx.core, ctx.core->settings_snapshot());
                       co_return core::to_json(*report);
                   });
               }});
}

}  // namespace kavrel::commands
