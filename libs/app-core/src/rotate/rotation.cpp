/*
 * Carries out rotation: a turn either changes the address through the current proxy's link or
 * connects to another stored proxy. rotation_turn serves both the timer and rotate_now, and both
 * hold the rotation permit and the rotating flag around it. connect_first and next_proxy run no
 * turn; they pick a row and go through connect_picked straight to connect. Lookups lock the store
 * for a single statement, so the store lock is not held while a connection is being made.
 */
#include "kavrel/core/rotate/rotation.hpp"

#include <optional>

#include "kavrel/core/app_core.hpp"
#include "kavrel/core/connect/ip_change.hpp"
#include "kavrel/core/rotate/timer.hpp"
#include "kavrel/store/error.hpp"

namespace kavrel::core {

namespace {

using TurnResult = std::expected<void, std::string>;

std::unexpected<std::string> fail(std::string_view text) {
    return std::unexpected(std::string(text));
}

using Pick = std::expected<std::optional<std::int64_t>, std::string>;

// Keeps three outcomes apart: a store error becomes text, an empty optional means that no row
// qualified, and otherwise the id is passed on.
Pick picked(std::expected<std::optional<std::int64_t>, store::StoreError> found) {
    if (!found) return std::unexpected(store::to_text(found.error()));
    return *found;
}

// The sequential walk: the first candidate after `from` in id order, wrapping to the first, starting at the
// first when `from` is not a row of the group. Found by the store, which reads a few pages, not the list.
Pick next_in_order(AppCore& core, const store::Candidates& candidates, std::optional<std::int64_t> from) {
    return picked(core.store.lock()->next_candidate(candidates, from));
}

Pick drawn(AppCore& core, const store::Candidates& candidates) {
    return picked(core.store.lock()->random_candidate(candidates, random_index));
}

// Whether the store holds any row at all.
std::expected<bool, std::string> has_rows(AppCore& core) {
    auto first = next_in_order(core, {}, std::nullopt);
    if (!first) return std::unexpected(std::move(first.error()));
    return first->has_value();
}

// Builds the message from the filters that were in force. With the group "eu" and dead proxies
// skipped it is kNoCandidate, kInGroup, the quoted "eu", kDeadSkipped and kRotationStopped, in
// that order.
std::string no_candidate_text(const Settings& s) {
    std::string text(kNoCandidate);
    if (s.rotate_group) {
        text += kInGroup;
        text += '"';
        text += *s.rotate_group;
        text += '"';
    }
    if (s.rotate_skip_dead) text += kDeadSkipped;
    text += kRotationStopped;
    return text;
}

// Error counts as well, as long as a proxy id is present, so rotation can move on from a proxy
// that failed.
bool holds_connection(const Status& st) {
    return st.proxy_id && (st.state == ConnState::Connected || st.state == ConnState::Reconnecting ||
                           st.state == ConnState::Error);
}

// Narrower than holds_connection: in the Error state the link is passed over and the turn picks
// another proxy instead.
bool link_applies(const Status& st) {
    return st.state == ConnState::Connected || st.state == ConnState::Reconnecting;
}

// Holds the rotating flag for a turn by hand: cleared and published however the turn ends.
struct RotatingFlag {
    AppCore& core;
    explicit RotatingFlag(AppCore& c) : core(c) { mark_rotating(core); }
    ~RotatingFlag() { clear_rotating(core); }
    RotatingFlag(const RotatingFlag&) = delete;
    RotatingFlag& operator=(const RotatingFlag&) = delete;
};

}  // namespace

// Runs one turn. `turn` is the timer's number when the timer fired and empty for a turn by hand;
// it is only handed on to connect_for_turn. The caller must already hold the rotation permit, as
// nothing here takes it.
rt::Task<TurnResult> rotation_turn(std::shared_ptr<AppCore> core, std::optional<std::uint64_t> turn) {
    Status st = build_status(*core);
    if (!holds_connection(st)) {
        arm_rotation_timer(*core, false);
        co_return fail(kNotConnected);
    }
    Settings s = core->settings_snapshot();

    if (s.rotate_use_ip_link && link_applies(st)) {
        auto link = ip_change_link_of(*core, *st.proxy_id);
        // The timer is left as it was. After a timer turn the number has not moved, so
        // fire_rotation_timer arms the next interval itself.
        if (!link) co_return fail(link.error());
        // A proxy without a link falls through to the choice of another proxy below.
        if (*link) {
            auto changing = change_ip_via_link(core, **link);
            auto changed = co_await std::move(changing);
            if (!changed) {
                // The error is set before the arming, and the arming is told not to clear it, so
                // the message stays while the next interval runs.
                set_rotation_error(*core, changed.error());
                arm_rotation_timer(*core, false);
                co_return fail(changed.error());
            }
            arm_rotation_timer(*core, true);
            co_return TurnResult{};
        }
    }

    store::Candidates candidates{s.rotate_group, st.proxy_id, s.rotate_skip_dead};
    Pick chosen = s.rotate_order == RotateOrder::Random ? drawn(*core, candidates)
                                                        : next_in_order(*core, candidates, st.proxy_id);
    if (!chosen) co_return fail(chosen.error());
    if (!*chosen) {
        std::string text = no_candidate_text(s);
        // Stopping raises the turn number, which also keeps fire_rotation_timer from arming again
        // once this turn returns.
        stop_rotation(*core, text);
        co_return std::unexpected(std::move(text));
    }

    auto connecting = connect_for_turn(core, turn, **chosen);
    auto connected = co_await std::move(connecting);
    if (connected) co_return TurnResult{};
    // A turn that was overridden counts as done: it reports no failure and leaves the timer alone.
    if (connected.error() == kTurnOverridden) co_return TurnResult{};
    arm_rotation_timer(*core, false);
    co_return std::unexpected(connected.error());
}

namespace {

// Connects to the proxy picked; with none picked, says why: `none_usable` where the store holds rows.
rt::Task<StatusResult> connect_picked(std::shared_ptr<AppCore> core, Pick chosen,
                                      std::string_view none_usable) {
    if (!chosen) co_return std::unexpected(chosen.error());
    if (!*chosen) {
        // Asked only when nothing was picked, to tell an empty store from one whose rows were all
        // filtered out.
        auto any = has_rows(*core);
        if (!any) co_return std::unexpected(any.error());
        co_return fail(*any ? none_usable : kNoProxies);
    }
    auto connecting = connect(core, **chosen);
    co_return co_await std::move(connecting);
}

}  // namespace

// Ignores the rotation settings: no group is given, dead proxies are skipped in any case, and the
// walk starts at the first row.
rt::Task<StatusResult> connect_first(std::shared_ptr<AppCore> core) {
    auto connecting =
        connect_picked(core, next_in_order(*core, store::Candidates{{}, {}, true}, std::nullopt), kAllDead);
    co_return co_await std::move(connecting);
}

rt::Task<StatusResult> rotate_now(std::shared_ptr<AppCore> core) {
    if (!core->settings_snapshot().rotate_enabled) co_return fail(kRotationOff);
    auto permit = try_rotation_permit(*core);
    if (!permit) co_return fail(kRotationBusy);
    TurnResult done;
    {
        // The inner scope clears the flag before the status below is built, so the returned status
        // does not show a turn still running.
        RotatingFlag flag(*core);
        auto turning = rotation_turn(core, std::nullopt);
        done = co_await std::move(turning);
    }
    if (!done) co_return std::unexpected(done.error());
    co_return build_status(*core);
}

// Works without a connection and with rotation switched off. The permit lives until the coroutine
// ends, so a timer turn that comes due during the connect is skipped.
rt::Task<StatusResult> next_proxy(std::shared_ptr<AppCore> core) {
    auto permit = try_rotation_permit(*core);
    if (!permit) co_return fail(kRotationBusy);
    Status st = build_status(*core);
    // When disconnected, the walk continues from the last proxy used, so repeated calls move along
    // the list and do not begin again at the first row.
    std::optional<std::int64_t> current =
        st.state == ConnState::Disconnected ? core->settings_snapshot().last_proxy_id : st.proxy_id;
    auto connecting = connect_picked(
        core, next_in_order(*core, store::Candidates{{}, current, true}, current), kNoOtherProxy);
    co_return co_await std::move(connecting);
}

}  // namespace kavrel::core
