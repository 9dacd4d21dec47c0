#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "kavrel/commands/dispatcher.hpp"
#include "kavrel/core/connect/status.hpp"
#include "kavrel/core/settings.hpp"
#include "kavrel/sync/guarded.hpp"

// What the tray and the global hot keys do, apart from drawing: their texts, the tooltip, and the actions,
// which run the same commands as the page (so a locked app refuses them with the same text).
namespace kavrel::commands {

enum class TrayItem { Open, Reconnect, Rotate, Next, Disconnect, Quit };

// One line of the tray menu: an item with its texts, or the separator (no item, no texts). The id is the
// line's number in the StatusNotifierItem's dbusmenu, where a panel sends it back with a click; it stays the
// same whatever the order or language.
struct TrayMenuEntry {
    int id;
    std::optional<TrayItem> item;
    std::string_view vi;
    std::string_view en;

    std::string_view label(bool english) const { return english ? en : vi; }
};

// The tray menu top to bottom, as both tray icons draw it: every item enabled, the separator before Quit.
inline constexpr std::array<TrayMenuEntry, 7> kTrayMenu{{
    {1, TrayItem::Open, "Mở app", "Open app"},
    {2, TrayItem::Reconnect, "Kết nối lại proxy gần nhất", "Reconnect last proxy"},
    {3, TrayItem::Rotate, "Xoay ngay", "Rotate now"},
    {4, TrayItem::Next, "Proxy kế tiếp", "Next proxy"},
    {5, TrayItem::Disconnect, "Ngắt kết nối", "Disconnect"},
    {7, std::nullopt, "", ""},
    {6, TrayItem::Quit, "Thoát", "Quit"},
}};

// The menu line with this id; null for an id the menu does not hold.
const TrayMenuEntry* tray_menu_entry(int id);

// The desktop's interface language from LANGUAGE, LC_ALL, LC_MESSAGES and LANG (the first one set), e.g.
// "vi_VN.UTF-8"; empty when none is.
std::string desktop_ui_language();
// "vi": Vietnamese; "auto": Vietnamese when the desktop language's primary tag is "vi"; else English.
bool tray_language_is_english(const core::Settings& settings, std::string_view desktop_language);

// "ZEVRIN Kavrel: <state>", at most 120 characters, always ending with the whole exit-IP part when cut.
std::string tray_tooltip_text(const core::Status& status, bool english);

// The connection an exit-IP lookup was last started for.
struct IpLookupKey {
    std::optional<std::int64_t> proxy_id;
    std::optional<std::uint64_t> since;
    bool operator==(const IpLookupKey&) const = default;
};
// True once per new connection that is connected without a known exit IP; records its key.
bool take_ip_lookup(sync::Guarded<std::optional<IpLookupKey>>& last, const core::Status& status);
// The lookup that take_ip_lookup allows: the core's own, which the app lock does not refuse, so a locked app
// still shows the exit IP in the tooltip. A found IP comes back as a status that carries it.
rt::Task<void> tray_ip_lookup(std::shared_ptr<core::AppCore> core);

// What the shell does once an action has finished.
enum class AfterAction { Nothing, ShowWindow, Exit };

// One tray menu item other than Open. Quit shuts the core down and asks for the exit, locked or not.
rt::Task<AfterAction> run_tray_action(const Table& table, Context ctx, TrayItem item);
// Alt+Shift+P: disconnects a connection that is up or coming up, else reconnects the last proxy.
rt::Task<AfterAction> hotkey_toggle(const Table& table, Context ctx);
// Alt+Shift+N: the next proxy.
rt::Task<AfterAction> hotkey_next(const Table& table, Context ctx);

inline constexpr std::size_t kTooltipLimit = 120;

}  // namespace kavrel::commands
