/*
 * Serves the tray icon and the hotkeys: it words the tooltip, decides when the exit address should
 * be looked up, and turns a menu item or key press into commands. Actions that change the
 * connection first ask ensure_unlocked, then run a named command through dispatch. They report
 * back with an AfterAction that tells the caller to show the window, exit or do nothing. The app
 * can become locked between the check and the command, so a kLocked answer also leads to the
 * window.
 */
#include "kavrel/commands/tray.hpp"

#include <fmt/format.h>

#include <cstdlib>

#include "kavrel/commands/identity.hpp"
#include "kavrel/core/connect/connect.hpp"
#include "kavrel/core/connect/ip_change.hpp"
#include "kavrel/core/lock/guard.hpp"
#include "kavrel/text/ascii.hpp"
#include "kavrel/text/chars.hpp"

namespace kavrel::commands {

namespace {

// Both texts of a pair are formatted with the same arguments, and fmt::runtime skips the
// compile-time check. A translation with more placeholders than its pair's arguments would throw
// when shown.
struct StateText {
    std::string_view vi;
    std::string_view en;
};

constexpr StateText kDisconnected{"Chưa kết nối", "Not connected"};
constexpr StateText kConnecting{"Đang kết nối: {}", "Connecting: {}"};
constexpr StateText kConnected{"Đã kết nối: {}{}", "Connected: {}{}"};
constexpr StateText kReconnecting{"Đang kết nối lại: {}", "Reconnecting: {}"};
constexpr StateText kBlocked{"Lỗi, mạng đang bị chặn", "Error, network is blocked"};
constexpr StateText kFailed{"Lỗi kết nối", "Connection error"};
constexpr std::string_view kIpPart = " · IP {}";

std::string state_text(const core::Status& s, bool english, const std::string& ip_part) {
    auto pick = [english](const StateText& t) { return fmt::runtime(english ? t.en : t.vi); };
    const std::string name = s.proxy_name.value_or("");
    switch (s.state) {
        case core::ConnState::Disconnected:
            return fmt::format(pick(kDisconnected));
        case core::ConnState::Connecting:
            return fmt::format(pick(kConnecting), name);
        case core::ConnState::Connected:
            return fmt::format(pick(kConnected), name, ip_part);
        case core::ConnState::Reconnecting:
            return fmt::format(pick(kReconnecting), name);
        case core::ConnState::Error:
            return fmt::format(pick(s.kill_switch_active ? kBlocked : kFailed));
    }
    return {};
}

// Compares the error text itself, so kLocked must arrive here unaltered.
bool is_locked(const Answer& a) {
    return !a && a.error() == kLocked;
}

// name and args are taken by value so that they live in the coroutine's frame while it waits. The
// table is only referenced and must outlive the task.
rt::Task<Answer> run(const Table& table, Context ctx, std::string name, std::string args = "{}") {
    auto running = dispatch(table, std::move(ctx), std::move(name), std::move(args));
    co_return co_await std::move(running);
}

// The last proxy when it still exists, else the first one as connect_first chooses it.
rt::Task<Answer> reconnect_last(const Table& table, Context ctx) {
    auto last = ctx.core->settings_snapshot().last_proxy_id;
    bool exists = false;
    if (last) {
        // The store's lock is a temporary that ends with this statement, so it isn't held while
        // the connect command is awaited. A failed read counts as a missing proxy and leads to
        // connect_first.
        auto stored = ctx.core->store.lock()->get(*last);
        exists = stored && stored->has_value();
    }
    if (exists) {
        // Doubled braces are fmt's escape for single ones: id 7 gives {"id":7}.
        auto connecting = run(table, ctx, "connect", fmt::format(R"({{"id":{}}})", *last));
        co_return co_await std::move(connecting);
    }
    auto first = run(table, ctx, "connect_first");
    co_return co_await std::move(first);
}

AfterAction shown_when_locked(const Answer& a) {
    return is_locked(a) ? AfterAction::ShowWindow : AfterAction::Nothing;
}

}  // namespace

const TrayMenuEntry* tray_menu_entry(int id) {
    for (const auto& entry : kTrayMenu)
        if (entry.id == id) return &entry;
    return nullptr;
}

// The first variable that is set and not empty wins, in the order gettext uses. The raw value is
// returned, for tray_language_is_english to cut down.
std::string desktop_ui_language() {
    for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0') return value;
    }
    return {};
}

bool tray_language_is_english(const core::Settings& settings, std::string_view desktop_language) {
    if (settings.language == "vi") return false;
    if (settings.language != "auto") return true;
    // "vi", "vi_VN.UTF-8", "vi:en_US": the primary tag of the first entry.
    auto end = desktop_language.find_first_of(":_-.@");
    // For "vi_VN.UTF-8" the separator is at 2, which leaves "vi" and so Vietnamese. Without a
    // separator the whole text is compared, and an empty one gives English.
    auto primary = desktop_language.substr(0, end);
    return !text::iequals(primary, "vi");
}

std::string tray_tooltip_text(const core::Status& status, bool english) {
    const std::string ip_part =
        status.exit_ip ? fmt::format(fmt::runtime(kIpPart), *status.exit_ip) : std::string();
    const std::string full = std::string(kProductName) + ": " + state_text(status, english, ip_part);
    const std::size_t length = text::char_count(full);
    const std::size_t k = text::char_count(ip_part);
    // The address is kept whole and the text before it is shortened. With a limit of 60 and an
    // address part of 15 characters, 44 characters of the start remain, then the ellipsis and the
    // address: 44 + 1 + 15 = 60. Counting characters rather than bytes matters for Vietnamese
    // letters.
    if (length > kTooltipLimit && !ip_part.empty() && k < kTooltipLimit - 1)
        return std::string(text::take_chars(full, kTooltipLimit - 1 - k)) + std::string(text::kEllipsis) +
               ip_part;
    return std::string(text::take_chars(full, kTooltipLimit));
}

bool take_ip_lookup(sync::Guarded<std::optional<IpLookupKey>>& last, const core::Status& status) {
    if (status.state != core::ConnState::Connected || status.exit_ip) return false;
    // The key joins the proxy with the start of the connection, so a new connection through the
    // same proxy gets its own lookup. Comparing and storing under one lock lets only one of
    // several callers get true. The key is stored before any lookup runs, so a failed lookup isn't
    // repeated for that connection.
    IpLookupKey key{status.proxy_id, status.since};
    auto held = last.lock();
    if (*held == key) return false;
    *held = key;
    return true;
}

rt::Task<void> tray_ip_lookup(std::shared_ptr<core::AppCore> core) {
    auto looking = core::current_ip(std::move(core));
    (void)co_await std::move(looking);
}

rt::Task<AfterAction> run_tray_action(const Table& table, Context ctx, TrayItem item) {
    // Read once at the start: a locked app shows its lock screen instead.
    const bool guarded = item != TrayItem::Open && item != TrayItem::Quit;
    // Open and Quit skip this check, so a locked app can still be shown or closed.
    if (guarded && !core::ensure_unlocked(*ctx.core)) co_return AfterAction::ShowWindow;
    switch (item) {
        case TrayItem::Open:
            co_return AfterAction::ShowWindow;
        case TrayItem::Quit: {
            // The shutdown is awaited before Exit is returned, so the caller is told to exit only
            // once it has finished.
            auto ending = core::shutdown(ctx.core);
            co_await std::move(ending);
            co_return AfterAction::Exit;
        }
        case TrayItem::Reconnect: {
            auto connecting = reconnect_last(table, ctx);
            co_return shown_when_locked(co_await std::move(connecting));
        }
        case TrayItem::Rotate: {
            auto rotating = run(table, ctx, "rotate_now");
            Answer a = co_await std::move(rotating);
            if (is_locked(a)) co_return AfterAction::ShowWindow;
            // A failed rotation while rotation is switched off brings up the window. Other
            // failures, apart from the lock, end without any action here.
            if (!a && !ctx.core->settings_snapshot().rotate_enabled) co_return AfterAction::ShowWindow;
            co_return AfterAction::Nothing;
        }
        case TrayItem::Next: {
            auto next = hotkey_next(table, ctx);
            co_return co_await std::move(next);
        }
        case TrayItem::Disconnect: {
            auto ending = run(table, ctx, "disconnect");
            co_return shown_when_locked(co_await std::move(ending));
        }
    }
    co_return AfterAction::Nothing;
}

rt::Task<AfterAction> hotkey_toggle(const Table& table, Context ctx) {
    if (!core::ensure_unlocked(*ctx.core)) co_return AfterAction::ShowWindow;
    auto state = core::build_status(*ctx.core).state;
    // Error counts as down, so the key tries to connect again from there, even when the kill
    // switch is blocking the network.
    const bool up = state == core::ConnState::Connecting || state == core::ConnState::Connected ||
                    state == core::ConnState::Reconnecting;
    if (up) {
        auto ending = run(table, ctx, "disconnect");
        co_return shown_when_locked(co_await std::move(ending));
    }
    auto connecting = reconnect_last(table, ctx);
    co_return shown_when_locked(co_await std::move(connecting));
}

rt::Task<AfterAction> hotkey_next(const Table& table, Context ctx) {
    if (!core::ensure_unlocked(*ctx.core)) co_return AfterAction::ShowWindow;
    auto next = run(table, ctx, "next_proxy");
    co_return shown_when_locked(co_await std::move(next));
}

}  // namespace kavrel::commands
