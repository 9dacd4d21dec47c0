/*
 * Carries out the lock commands: unlocking, locking now, and setting or removing the password.
 * Each password test goes through try_unlock, so wrong guesses share one failure count and one
 * block whichever command they come from. The state is split between the record, kept under its
 * own lock and saved to disk, and the locked flag, which only unlocking and locking change here.
 * Passwords arrive by value so that the commands can wipe their copies.
 */
#include "kavrel/core/lock/commands.hpp"

#include <fmt/format.h>

#include "kavrel/core/app_core.hpp"
#include "kavrel/core/check/check.hpp"
#include "kavrel/core/lock/guard.hpp"
#include "kavrel/core/secret.hpp"
#include "kavrel/json/writer.hpp"
#include "kavrel/text/chars.hpp"

namespace kavrel::core {

namespace {

// The record is locked for this one look only, so the callers' later steps lock it again.
bool has_password(AppCore& core) {
    return core.lock.record.lock()->hash.has_value();
}

// The current password of set_lock_password and remove_lock, counted like an unlock attempt.
std::expected<void, std::string> test_current(AppCore& core, std::string_view current) {
    // try_unlock also answers Ok when no password is set, so callers ask has_password first.
    UnlockOutcome outcome = try_unlock(core.lock, current, unix_now());
    if (const auto* wrong = std::get_if<unlock_outcome::Wrong>(&outcome)) {
        // The first four failures in a row carry no wait and say just that the password is wrong.
        // The fifth brings 30 seconds, and the text then names the wait.
        if (wrong->wait_seconds == 0) return std::unexpected(std::string(kCurrentWrong));
        return std::unexpected(fmt::format(fmt::runtime(kTooManyAttempts), wrong->wait_seconds));
    }
    // During a block the given password is not tested at all, and the remaining seconds are
    // reported.
    if (const auto* blocked = std::get_if<unlock_outcome::Blocked>(&outcome))
        return std::unexpected(fmt::format(fmt::runtime(kTooManyAttempts), blocked->wait_seconds));
    return {};
}

// Saves the record and installs it only when the save succeeded.
std::expected<void, std::string> replace_record(AppCore& core, LockFile record) {
    // Held through both the save and the install, so no unlock attempt can change the counters in
    // between.
    auto held = core.lock.record.lock();
    if (auto saved = record.save(core.lock.path); !saved) return saved;
    *held = std::move(record);
    return {};
}

}  // namespace

UnlockResult unlock_task(AppCore& core, std::string password) {
    WipeOnExit wipe_password(password);
    UnlockOutcome outcome = try_unlock(core.lock, password, unix_now());
    if (std::holds_alternative<unlock_outcome::Ok>(outcome)) {
        core.lock.locked.store(false);
        // Success clears the failures, so the full five free attempts are available again.
        return UnlockResult{true, 0, 5};
    }
    if (const auto* wrong = std::get_if<unlock_outcome::Wrong>(&outcome))
        return UnlockResult{false, wrong->wait_seconds, wrong->attempts_left};
    return UnlockResult{false, std::get<unlock_outcome::Blocked>(outcome).wait_seconds, 0};
}

std::expected<LockStatus, std::string> lock_now(AppCore& core) {
    if (!has_password(core)) return std::unexpected(std::string(kNoLockPassword));
    // The flag is set before the check is cancelled, so commands that test it are already refused
    // meanwhile.
    core.lock.locked.store(true);
    cancel_running_check(core);
    // A restore after unlocking needs a new pick.
    core.backup_file.lock()->reset();
    return lock_status_snapshot(core);
}

std::expected<LockStatus, std::string> set_lock_password_task(AppCore& core, std::string current,
                                                              std::string password) {
    WipeOnExit wipe_current(current);
    WipeOnExit wipe_password(password);
    if (core.lock.locked.load()) return std::unexpected(std::string(kAppLocked));
    // Length is tested before the current password, so a new one that is too short or too long
    // costs no attempt. The limits count characters, and both 4 and 256 are accepted.
    std::size_t chars = text::char_count(password);
    if (chars < 4) return std::unexpected(std::string(kPasswordTooShort));
    if (chars > 256) return std::unexpected(std::string(kPasswordTooLong));
    if (has_password(core))
        if (auto right = test_current(core, current); !right) return std::unexpected(right.error());
    // The slow hash is made while the record is unlocked. If it fails, the old password stays in
    // force.
    auto hash = hash_lock_password(password);
    if (!hash) return std::unexpected(hash.error());
    if (auto saved = replace_record(core, LockFile{std::move(*hash), 0, 0}); !saved)
        return std::unexpected(saved.error());
    return lock_status_snapshot(core);
}

std::expected<LockStatus, std::string> remove_lock_task(AppCore& core, std::string current) {
    WipeOnExit wipe_current(current);
    if (core.lock.locked.load()) return std::unexpected(std::string(kAppLocked));
    // With no password there is nothing to remove, so this succeeds without looking at the given
    // text.
    if (!has_password(core)) return lock_status_snapshot(core);
    if (auto right = test_current(core, current); !right) return std::unexpected(right.error());
    if (auto saved = replace_record(core, LockFile{}); !saved) return std::unexpected(saved.error());
    return lock_status_snapshot(core);
}

std::string to_json(const LockStatus& status) {
    json::Writer w;
    w.begin_object()
        .key("enabled")
        .boolean(status.enabled)
        .key("locked")
        .boolean(status.locked)
        .key("waitSeconds")
        .uinteger(status.wait_seconds)
        .key("language")
        .string(status.language)
        .key("theme")
        .string(to_name(status.theme))
        .end_object();
    return std::move(w).str();
}

std::string to_json(const UnlockResult& result) {
    json::Writer w;
    w.begin_object()
        .key("ok")
        .boolean(result.ok)
        .key("waitSeconds")
        .uinteger(result.wait_seconds)
        .key("attemptsLeft")
        .uinteger(result.attempts_left)
        .end_object();
    return std::move(w).str();
}

}  // namespace kavrel::core
