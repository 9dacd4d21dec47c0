/*
 * Reads, saves and applies the routing rules, and tells whether the live connection still runs
 * with different ones. Replies pair the stored rules with that answer, worked out by
 * routing_needs_reconnect from the connection record.
 */
#include "kavrel/core/connect/routing.hpp"

#include <fmt/format.h>

#include <variant>

#include "kavrel/core/app_core.hpp"
#include "kavrel/model/routing_json.hpp"

namespace kavrel::core {

bool routing_needs_reconnect(AppCore& core, const model::Routing& routing) {
    auto c = core.conn.lock();
    if (std::holds_alternative<std::monostate>(c->engine)) return false;
    if (c->state == ConnState::Disconnected) return false;
    // An engine is up but its rules are unknown, so a reconnect is assumed to be needed.
    if (!c->live_routing) return true;
    return !(*c->live_routing == routing);
}

RoutingReply get_routing(AppCore& core) {
    RoutingReply r;
    r.routing = core.settings.lock()->routing;
    r.needs_reconnect = routing_needs_reconnect(core, r.routing);
    return r;
}

std::expected<RoutingReply, std::string> save_routing(AppCore& core, const model::Routing& routing) {
    auto normal = routing.normalize();
    if (!normal)
        return std::unexpected(fmt::format(fmt::runtime(kRoutingRefused), model::to_text(normal.error())));
    {
        auto installed = core.settings.lock();
        // The change is made on a copy and saved first, so a failed write leaves the settings in
        // memory as they were. The lock is held throughout, which keeps two saves from overwriting
        // each other's changes.
        Settings next = installed->clone();
        next.routing = *normal;
        if (auto saved = next.save(core.paths.settings_file); !saved) return std::unexpected(saved.error());
        *installed = std::move(next);
    }
    RoutingReply r{std::move(*normal), false};
    r.needs_reconnect = routing_needs_reconnect(core, r.routing);
    return r;
}

// Connects again to the proxy of the current status. When disconnected or without a proxy id it
// returns kRoutingNextTime as the error.
rt::Task<StatusResult> apply_routing(std::shared_ptr<AppCore> core) {
    Status st = build_status(*core);
    if (st.state == ConnState::Disconnected || !st.proxy_id)
        co_return std::unexpected(std::string(kRoutingNextTime));
    auto connecting = connect(core, *st.proxy_id);
    co_return co_await std::move(connecting);
}

std::string routing_reply_to_json(const RoutingReply& r) {
    json::Writer w;
    w.begin_object();
    w.key("routing");
    model::write(w, r.routing);
    w.key("needsReconnect").boolean(r.needs_reconnect);
    w.end_object();
    return std::move(w).str();
}

}  // namespace kavrel::core
