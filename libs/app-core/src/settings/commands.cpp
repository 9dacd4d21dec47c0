#include "kavrel/core/settings/commands.hpp"

#include <fmt/format.h>

#include "kavrel/core/app_core.hpp"
#include "kavrel/json/writer.hpp"
#include "kavrel/model/routing_json.hpp"

namespace kavrel::core {

std::expected<void, std::string> apply_desktop_settings(AppCore& core, const Settings& settings) {
    if (!core.platform.desktop) return {};
    return core.platform.desktop->apply_desktop_settings(settings.autostart, settings.hotkeys);
}

std::expected<Settings, std::string> save_settings(AppCore& core, Settings next) {
    auto saved = core.update_settings(std::move(next));
    if (!saved) return saved;
    if (auto applied = apply_desktop_settings(core, *saved); !applied)
        return std::unexpected(fmt::format(fmt::runtime(kAutostartFailed), applied.error()));
    return saved;
}

std::string to_ui_json(const Settings& s) {
    json::Writer w;
    w.begin_object();
    w.key("mode").string(to_name(s.mode));
    w.key("ipv6").string(ipc::to_name(s.ipv6));
    w.key("bypassLan").boolean(s.bypass_lan);
    w.key("dns").string(model::to_name(s.dns));
    w.key("killSwitch").boolean(s.kill_switch);
    w.key("autostart").boolean(s.autostart);
    w.key("autoConnect").boolean(s.auto_connect);
    w.key("lastProxyId").integer_or_null(s.last_proxy_id);
    w.key("theme").string(to_name(s.theme));
    w.key("language").string(s.language);
    w.key("lastSeenVersion").string_or_null(s.last_seen_version);
    w.key("autoCheckUpdate").boolean(s.auto_check_update);
    w.key("rotateEnabled").boolean(s.rotate_enabled);
    w.key("rotateMinutes").uinteger(s.rotate_minutes);
    w.key("rotateGroup").string_or_null(s.rotate_group);
    w.key("rotateOrder").string(to_name(s.rotate_order));
    w.key("rotateSkipDead").boolean(s.rotate_skip_dead);
    w.key("rotateUseIpLink").boolean(s.rotate_use_ip_link);
    w.key("hotkeys").boolean(s.hotkeys);
    w.key("routing");
    model::write(w, s.routing);
    w.end_object();
    return std::move(w).str();
}

}  // namespace kavrel::core
