/*
 * Arms, stops and fires the rotation timer and publishes the status when the next time or the
 * error changes. Each arming or stop cancels the old token and raises the turn number, so a task
 * that wakes late finds another number and does nothing. When a wait runs out, the turn runs under
 * the permit and the next interval is armed unless that has already happened. rotation_arming is
 * locked before rotation, and notify_status is called after both are released.
 */
#include "kavrel/core/rotate/timer.hpp"

#include <algorithm>

#include "kavrel/core/app_core.hpp"
#include "kavrel/core/connect/status.hpp"
#include "kavrel/core/rotate/rotation.hpp"
#include "kavrel/rt/timeout.hpp"

namespace kavrel::core {

std::chrono::seconds rotation_interval(AppCore& core, std::uint32_t minutes) {
    // Settings accept any 32-bit number, so the limits are applied here: 0 counts as 1 and 5000 as
    // 1440. With a unit of 60 seconds, 30 gives 1800 seconds.
    std::uint32_t m = std::clamp<std::uint32_t>(minutes, 1, 1440);
    return core.config.rotation_unit * m;
}

namespace {

bool holds_connection(ConnState state) {
    return state == ConnState::Connected || state == ConnState::Reconnecting || state == ConnState::Error;
}

std::uint64_t whole_seconds_up(std::chrono::seconds s) {
    return s.count() < 0 ? 0 : static_cast<std::uint64_t>(s.count());
}

// The arming itself, with rotation_arming held; whether the next rotation time or the error changed.
bool rearm(AppCore& core, bool clear) {
    Settings s = core.settings_snapshot();
    ConnState state;
    std::optional<std::int64_t> proxy_id;
    {
        // The connection is copied out and unlocked before rotation is locked, so the two locks
        // are not held together here.
        auto c = core.conn.lock();
        state = c->state;
        proxy_id = c->proxy_id;
    }
    std::chrono::seconds interval = rotation_interval(core, s.rotate_minutes);
    // The timer task keeps the core alive; a core not owned by a shared pointer (or without a runtime) runs
    // no timer.
    std::shared_ptr<AppCore> shared = core.weak_from_this().lock();
    rt::Runtime* runtime = core.platform.runtime;

    bool changed;
    std::optional<rt::CancellationToken> started;
    std::uint64_t turn;
    {
        auto r = core.rotation.lock();
        auto before_next = r->next_at;
        auto before_error = r->error;
        if (r->timer) r->timer->cancel();
        r->timer.reset();
        turn = ++r->turn;
        // An old error survives only if the caller asked to keep it, a proxy is set and rotation
        // is enabled.
        if (!proxy_id || clear || !s.rotate_enabled) r->error.reset();
        if (holds_connection(state) && proxy_id && s.rotate_enabled) {
            rt::CancellationToken token;
            r->timer = token;
            r->next_at = now_unix_secs() + whole_seconds_up(interval);
            started = token;
        } else {
            r->next_at.reset();
        }
        changed = r->next_at != before_next || r->error != before_error;
    }
    // Spawned after the rotation lock is released. The task carries the number drawn under that
    // lock, which it compares when it fires.
    if (started && shared && runtime) runtime->spawn(rotation_timer_task(interval, *started, shared, turn));
    return changed;
}

}  // namespace

void arm_rotation_timer(AppCore& core, bool clear) {
    bool changed;
    {
        auto arming = core.rotation_arming.lock();
        changed = rearm(core, clear);
    }
    if (changed) notify_status(core);
}

// With no error given, a message already shown stays. Raising the number covers a task whose wait
// has ended and which cancelling can no longer reach.
void stop_rotation(AppCore& core, std::optional<std::string> error) {
    bool changed;
    {
        auto arming = core.rotation_arming.lock();
        auto r = core.rotation.lock();
        if (r->timer) r->timer->cancel();
        r->timer.reset();
        ++r->turn;
        changed = r->next_at.has_value();
        r->next_at.reset();
        if (error && r->error != error) {
            r->error = std::move(error);
            changed = true;
        }
    }
    if (changed) notify_status(core);
}

void set_rotation_error(AppCore& core, std::string text) {
    core.rotation.lock()->error = std::move(text);
    notify_status(core);
}

std::uint64_t rotation_turn_number(AppCore& core) {
    return core.rotation.lock()->turn;
}

// Does not wait: an empty result means another turn or a next_proxy call is under way.
std::optional<rt::Semaphore::Permit> try_rotation_permit(AppCore& core) {
    return core.rotation_gate.try_acquire();
}

void clear_rotating(AppCore& core) {
    core.rotation.lock()->rotating = false;
    notify_status(core);
}

rt::Task<void> rotation_timer_task(std::chrono::seconds interval, rt::CancellationToken token,
                                   std::shared_ptr<AppCore> core, std::uint64_t turn) {
    // The meaning is turned round here: a value means the token was cancelled in time, and running
    // into the timeout is the normal way to fire.
    auto waiting = rt::with_timeout(token.cancelled(), interval);
    auto waited = co_await std::move(waiting);
    if (waited) co_return;  // cancelled
    auto firing = fire_rotation_timer(std::move(core), turn);
    co_await std::move(firing);
}

rt::Task<void> fire_rotation_timer(std::shared_ptr<AppCore> core, std::uint64_t turn) {
    if (rotation_turn_number(*core) != turn) co_return;
    if (auto permit = try_rotation_permit(*core)) {
        mark_rotating(*core);
        auto turning = rotation_turn(core, turn);
        (void)co_await std::move(turning);
        clear_rotating(*core);
    }
    // A turn skipped because the permit was taken waits a full interval again.
    if (rotation_turn_number(*core) == turn) arm_rotation_timer(*core, false);
}

}  // namespace kavrel::core
