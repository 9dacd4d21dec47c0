#include <string>

#include "bind.hpp"
#include "kavrel/commands/register.hpp"
#include "kavrel/json/writer.hpp"

namespace kavrel::commands {

namespace {

inline constexpr std::string_view kAndroidOnly = "Chỉ có trên Android";

rt::Task<Answer> platform_info(Context) {
    co_return std::string(R"({"os":"linux","vpnPermission":true})");
}

rt::Task<Answer> hotkey_status(Context ctx) {
    HotkeyStatus status;
    if (ctx.shell) status = *ctx.shell->hotkeys.lock();
    json::Writer w;
    w.begin_object().key("enabled").boolean(status.enabled).key("failed").begin_array();
    for (const auto& key : status.failed) w.string(key);
    w.end_array();
    // Only where it holds, so that the usual answer stays {enabled, failed}.
    if (status.unavailable) w.key("unavailable").boolean(true);
    // A session without a tray has nowhere to hide the program in: the page then speaks of no tray.
    if (ctx.shell && ctx.shell->tray_shown) w.key("tray").boolean(true);
    w.end_object();
    co_return std::move(w).str();
}

rt::Task<Answer> android_only(Context) {
    co_return std::unexpected(std::string(kAndroidOnly));
}

}  // namespace

void register_platform_commands(Table& table) {
    table.add(no_args("platform_info", Guard::Free, platform_info));
    table.add(no_args("hotkey_status", Guard::Free, hotkey_status));
    table.add(no_args("open_vpn_settings", Guard::Locked, android_only));
    table.add(no_args("installed_apps", Guard::Locked, android_only));
}

}  // namespace kavrel::commands
