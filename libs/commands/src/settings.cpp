// The settings, app-lock and backup commands. The Argon2 work, the file dialogs, backup files and the
// restore run on the blocking pool.
#include <optional>
#include <utility>

#include "bind.hpp"
#include "kavrel/commands/register.hpp"
#include "kavrel/core/backup/operations.hpp"
#include "kavrel/core/lock/commands.hpp"
#include "kavrel/core/settings/commands.hpp"
#include "kavrel/core/url_link.hpp"

namespace kavrel::commands {

namespace {

using core::AppCore;

// Passes the error text on unchanged, or writes the value with the core::to_json overload for T.
template <class T>
Answer json_answer(const std::expected<T, std::string>& r) {
    if (!r) return std::unexpected(r.error());
    return core::to_json(*r);
}

// Keeps three outcomes apart: a failure becomes an error, a success without a value becomes the
// JSON text null, and a value becomes its own JSON.
template <class T>
Answer optional_answer(const std::expected<std::optional<T>, std::string>& r) {
    if (!r) return std::unexpected(r.error());
    if (!*r) return std::string("null");
    return core::to_json(**r);
}

// A restored entry keeps its IP-change link only when the link passes the same check as when it is set.
std::optional<std::string> restored_link(const std::optional<std::string>& link) {
    // A rejected link becomes no link. The return type has no room for an error, so a bad link
    // can't stop the restore from here.
    auto checked = core::check_ip_change_link(link);
    return checked ? *checked : std::nullopt;
}

rt::Task<Answer> get_settings(Context ctx) {
    co_return core::to_ui_json(ctx.core->settings_snapshot());
}

Bound bind_save_settings(const Args& args) {
    KAVREL_READ_ARG(settings, args.required<core::Settings>("settings", core::Settings::from_json));
    // This job is a coroutine that never suspends and isn't wrapped with on_pool, so the save runs
    // wherever the job is run. The reply uses the same to_ui_json form as get_settings.
    return Job([settings = std::move(*settings)](Context ctx) -> rt::Task<Answer> {
        co_return reply(core::save_settings(*ctx.core, settings), core::to_ui_json);
    });
}

rt::Task<Answer> lock_status(Context ctx) {
    co_return core::to_json(core::lock_status_snapshot(*ctx.core));
}

rt::Task<Answer> lock_now(Context ctx) {
    co_return json_answer(core::lock_now(*ctx.core));
}

Bound bind_unlock(const Args& args) {
    KAVREL_READ_ARG(password, args.required("password", read_string));
    // The lambda is mutable so that the password can be moved into the task instead of copied.
    // That empties the job's own string, so a bound job is good for one run only; the other
    // password jobs below follow the same rule.
    return on_pool([password = std::move(*password)](AppCore& c) mutable -> Answer {
        return core::to_json(core::unlock_task(c, std::move(password)));
    });
}

Bound bind_set_lock_password(const Args& args) {
    // The current password may be left out, and is then handed on as an empty string. remove_lock
    // below requires it instead.
    KAVREL_READ_ARG(current, args.optional("current", read_string));
    KAVREL_READ_ARG(password, args.required("password", read_string));
    return on_pool([current = current->value_or(""), password = std::move(*password)](AppCore& c) mutable {
        return json_answer(core::set_lock_password_task(c, std::move(current), std::move(password)));
    });
}

Bound bind_remove_lock(const Args& args) {
    KAVREL_READ_ARG(current, args.required("current", read_string));
    return on_pool([current = std::move(*current)](AppCore& c) mutable {
        return json_answer(core::remove_lock_task(c, std::move(current)));
    });
}

Bound bind_export_backup(const Args& args) {
    KAVREL_READ_ARG(password, args.optional("password", read_string));
    // A missing password stays a missing optional here, so the core can tell it from one that was
    // given.
    return on_pool([password = std::move(*password)](AppCore& c) mutable {
        return optional_answer(core::export_backup_task(c, std::move(password)));
    });
}

Job pick_backup_file() {
    return on_pool([](AppCore& c) { return optional_answer(core::pick_backup_task(c)); });
}

Bound bind_restore_backup(const Args& args) {
    KAVREL_READ_ARG(password, args.optional("password", read_string));
    KAVREL_READ_ARG(restore_settings, args.required("restoreSettings", read_bool));
    return on_pool([password = std::move(*password),
                    restore_settings = *restore_settings](AppCore& c) mutable -> Answer {
        // restored_link is handed over as the check for links. A failed restore returns before the
        // desktop is touched, and a successful one applies the desktop settings from a new
        // snapshot, taken after the restore, so that it sees the restored values.
        auto report = core::restore_from_backup(c, std::move(password), restore_settings, restored_link);
        if (!report) return std::unexpected(report.error());
        // The desktop follows restored settings; a failed start-at-log-on switch is dropped here.
        if (report->settings_restored) (void)core::apply_desktop_settings(c, c.settings_snapshot());
        return core::to_json(*report);
    });
}

}  // namespace

// unlock has to be Guard::Free, since a locked app could otherwise never be opened again. Reading
// the lock state and locking are free too, while changing or removing the password needs an
// unlocked app.
void register_settings_commands(Table& table) {
    table.add(no_args("get_settings", Guard::Locked, get_settings));
    table.add(bounded({"save_settings", Guard::Locked, bind_save_settings}));
    table.add(no_args("lock_status", Guard::Free, lock_status));
    table.add(no_args("lock_now", Guard::Free, lock_now));
    table.add(bounded({"unlock", Guard::Free, bind_unlock}));
    table.add(bounded({"set_lock_password", Guard::Locked, bind_set_lock_password}));
    table.add(bounded({"remove_lock", Guard::Locked, bind_remove_lock}));
    table.add(bounded({"export_backup", Guard::Locked, bind_export_backup}));
    table.add(no_args("pick_backup_file", Guard::Locked, pick_backup_file()));
    table.add(bounded({"restore_backup", Guard::Locked, bind_restore_backup}));
}

}  // namespace kavrel::commands
