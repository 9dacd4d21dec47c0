#include "kavrel/core/rotate/rotation.hpp"

#include <vector>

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

bool marked_dead(const store::StoredProxy& row) {
    return row.check && !row.check->alive;
}

std::expected<std::vector<store::StoredProxy>, std::string> list_proxies(AppCore& core,
                                                                         std::optional<std::string> group) {
    store::ProxyFilter filter;
    filter.group = std::move(group);
    auto rows = core.store.lock()->list(filter);
    if (!rows) return std::unexpected(store::to_text(rows.error()));
    return std::move(*rows);
}

// The walk of a sequential choice: the rows after the current one (position n - 1 when it is not listed),
// wrapping to the start, the current position last.
template <class Eligible>
std::optional<std::int64_t> next_in_order(const std::vector<store::StoredProxy>& rows,
                                          std::optional<std::int64_t> current, Eligible eligible) {
    std::size_t n = rows.size();
    if (n == 0) return std::nullopt;
    std::size_t p = n - 1;
    for (std::size_t i = 0; i < n; ++i)
        if (current && rows[i].id == *current) p = i;
    for (std::size_t k = 1; k <= n; ++k) {
        const auto& row = rows[(p + k) % n];
        if (eligible(row)) return row.id;
    }
    return std::nullopt;
}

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

bool holds_connection(const Status& st) {
    return st.proxy_id && (st.state == ConnState::Connected || st.state == ConnState::Reconnecting ||
                           st.state == ConnState::Error);
}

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

rt::Task<TurnResult> rotation_turn(std::shared_ptr<AppCore> core, std::optional<std::uint64_t> turn) {
    Status st = build_status(*core);
    if (!holds_connection(st)) {
        arm_rotation_timer(*core, false);
        co_return fail(kNotConnected);
    }
    Settings s = core->settings_snapshot();

    if (s.rotate_use_ip_link && link_applies(st)) {
        auto link = ip_change_link_of(*core, *st.proxy_id);
        if (!link) co_return fail(link.error());
        if (*link) {
            auto changing = change_ip_via_link(core, **link);
            auto changed = co_await std::move(changing);
            if (!changed) {
                set_rotation_error(*core, changed.error());
                arm_rotation_timer(*core, false);
                co_return fail(changed.error());
            }
            arm_rotation_timer(*core, true);
            co_return TurnResult{};
        }
    }

    auto rows = list_proxies(*core, s.rotate_group);
    if (!rows) co_return fail(rows.error());
    auto eligible = [&](const store::StoredProxy& row) {
        return row.id != *st.proxy_id && !(s.rotate_skip_dead && marked_dead(row));
    };
    std::optional<std::int64_t> chosen;
    if (s.rotate_order == RotateOrder::Random) {
        std::vector<std::int64_t> ids;
        for (const auto& row : *rows)
            if (eligible(row)) ids.push_back(row.id);
        if (!ids.empty()) chosen = ids[std::min(random_index(ids.size()), ids.size() - 1)];
    } else {
        chosen = next_in_order(*rows, st.proxy_id, eligible);
    }
    if (!chosen) {
        std::string text = no_candidate_text(s);
        stop_rotation(*core, text);
        co_return std::unexpected(std::move(text));
    }

    auto connecting = connect_for_turn(core, turn, *chosen);
    auto connected = co_await std::move(connecting);
    if (connected) co_return TurnResult{};
    if (connected.error() == kTurnOverridden) co_return TurnResult{};
    arm_rotation_timer(*core, false);
    co_return std::unexpected(connected.error());
}

rt::Task<StatusResult> connect_first(std::shared_ptr<AppCore> core) {
    auto rows = list_proxies(*core, std::nullopt);
    if (!rows) co_return std::unexpected(rows.error());
    if (rows->empty()) co_return fail(kNoProxies);
    for (const auto& row : *rows) {
        if (marked_dead(row)) continue;
        auto connecting = connect(core, row.id);
        co_return co_await std::move(connecting);
    }
    co_return fail(kAllDead);
}

rt::Task<StatusResult> rotate_now(std::shared_ptr<AppCore> core) {
    if (!core->settings_snapshot().rotate_enabled) co_return fail(kRotationOff);
    auto permit = try_rotation_permit(*core);
    if (!permit) co_return fail(kRotationBusy);
    TurnResult done;
    {
        RotatingFlag flag(*core);
        auto turning = rotation_turn(core, std::nullopt);
        done = co_await std::move(turning);
    }
    if (!done) co_return std::unexpected(done.error());
    co_return build_status(*core);
}

rt::Task<StatusResult> next_proxy(std::shared_ptr<AppCore> core) {
    auto permit = try_rotation_permit(*core);
    if (!permit) co_return fail(kRotationBusy);
    Status st = build_status(*core);
    std::optional<std::int64_t> current =
        st.state == ConnState::Disconnected ? core->settings_snapshot().last_proxy_id : st.proxy_id;
    auto rows = list_proxies(*core, std::nullopt);
    if (!rows) co_return std::unexpected(rows.error());
    if (rows->empty()) co_return fail(kNoProxies);
    auto usable = [&](const store::StoredProxy& row) { return row.id != current && !marked_dead(row); };
    auto chosen = next_in_order(*rows, current, usable);
    if (!chosen) co_return fail(kNoOtherProxy);
    auto connecting = connect(core, *chosen);
    co_return co_await std::move(connecting);
}

}  // namespace kavrel::core
