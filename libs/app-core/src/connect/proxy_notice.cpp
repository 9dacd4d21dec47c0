/*
 * Keeps a notice in the connection's error field for as long as the system proxy settings are not
 * the ones this connection set. follow_proxy_notice installs a watch whose callback rechecks the
 * settings through refresh_notice.
 */
#include "kavrel/core/connect/proxy_notice.hpp"

#include "kavrel/core/app_core.hpp"
#include "kavrel/core/connect/connect.hpp"
#include "kavrel/core/connect/status.hpp"
#include "kavrel/core/connect/system_proxy.hpp"

namespace kavrel::core {

namespace {

void refresh_notice(AppCore& core, std::uint64_t generation, const SystemProxyConfig& ours) {
    auto notice = system_proxy_notice(core, ours);
    {
        auto c = core.conn.lock();
        // A late callback from an earlier connection carries an old generation and must not touch
        // the current record.
        if (c->generation != generation || c->state != ConnState::Connected) return;
        // Any other error takes precedence and is neither replaced nor cleared.
        if (c->error && *c->error != kSystemProxyNotInUse) return;
        if (c->error == notice) return;
        c->error = std::move(notice);
    }
    notify_status(core);
}

}  // namespace

std::optional<std::string> system_proxy_notice(AppCore& core, const SystemProxyConfig& ours) {
    if (system_proxy_in_use(core, ours)) return std::nullopt;
    return std::string(kSystemProxyNotInUse);
}

void follow_proxy_notice(AppCore& core, std::uint64_t generation, const SystemProxyConfig& ours) {
    if (!core.platform.system_proxy) return;
    // The watch ends before the core's other members go (proxy_watch comes last), so the core outlives
    // every call.
    auto watch = core.platform.system_proxy->follow_changes(
        [&core, generation, ours] { refresh_notice(core, generation, ours); });
    // The lock is released at the end of this statement, so the old watch is destroyed afterwards,
    // without it held.
    auto replaced = std::exchange(*core.proxy_watch.lock(), std::move(watch));
}

void end_proxy_watch(AppCore& core) {
    auto ended = std::exchange(*core.proxy_watch.lock(), nullptr);
}

}  // namespace kavrel::core
