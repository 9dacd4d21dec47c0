// The tray's texts and tooltip, the language rule, the exit-IP lookup key, and the tray and hot-key actions
// through the real dispatcher (a locked app only opens and quits).
#include <gtest/gtest.h>

#include "harness.hpp"
#include "kavrel/commands/net_ports.hpp"
#include "kavrel/commands/tray.hpp"
#include "kavrel/testkit/probe_services.hpp"
#include "kavrel/text/chars.hpp"

namespace kavrel::commands::test {
namespace {

using core::ConnState;

// Checks the tray from its texts to its actions. The first tests call plain functions on hand-made
// statuses and settings, for the tooltip wording and its cut, the language choice and the item
// ids. The next two cover the exit-IP lookup: when a status may start one, and that its result
// reaches the built status. The last two run tray items and hot keys against a command table and
// compare the AfterAction they return, first locked and then unlocked. This helper sets only what
// the tooltip needs and leaves other fields to the test.
core::Status status(ConnState state, std::optional<std::string> name = std::nullopt,
                    std::optional<std::string> ip = std::nullopt, bool blocked = false) {
    core::Status s;
    s.state = state;
    s.proxy_name = std::move(name);
    s.exit_ip = std::move(ip);
    s.kill_switch_active = blocked;
    return s;
}

TEST(Tray, TooltipTexts) {
    struct Case {
        core::Status status;
        bool english;
        std::string want;
    };
    // The IP is shown only when connected; a reconnecting status drops it even if it is known. A
    // missing name leaves "Connecting: " with its trailing space, and a blocked network replaces
    // both the name and the plain error text.
    const Case cases[] = {
        {status(ConnState::Disconnected), false, "ZEVRIN Kavrel: Chưa kết nối"},
        {status(ConnState::Disconnected), true, "ZEVRIN Kavrel: Not connected"},
        {status(ConnState::Connecting, "HK 1"), false, "ZEVRIN Kavrel: Đang kết nối: HK 1"},
        {status(ConnState::Connecting), true, "ZEVRIN Kavrel: Connecting: "},
        {status(ConnState::Connected, "HK 1", "203.0.113.5"), true,
         "ZEVRIN Kavrel: Connected: HK 1 · IP 203.0.113.5"},
        {status(ConnState::Connected, "HK 1"), false, "ZEVRIN Kavrel: Đã kết nối: HK 1"},
        {status(ConnState::Reconnecting, "HK 1", "203.0.113.5"), true, "ZEVRIN Kavrel: Reconnecting: HK 1"},
        {status(ConnState::Error, "HK 1", std::nullopt, true), false,
         "ZEVRIN Kavrel: Lỗi, mạng đang bị chặn"},
        {status(ConnState::Error, "HK 1", std::nullopt, true), true,
         "ZEVRIN Kavrel: Error, network is blocked"},
        {status(ConnState::Error), false, "ZEVRIN Kavrel: Lỗi kết nối"},
        {status(ConnState::Error), true, "ZEVRIN Kavrel: Connection error"},
    };
    for (const auto& c : cases) EXPECT_EQ(tray_tooltip_text(c.status, c.english), c.want) << c.want;
}

TEST(Tray, LongTooltipsKeepTheIp) {
    const std::string name(150, 'a');
    // Uncut, this would be 26 characters before the name, 150 of name and 17 for the IP part, 193
    // in all. To fit 120 with the added "…", the name is cut to 76 letters and the IP stays whole.
    auto cut = tray_tooltip_text(status(ConnState::Connected, name, "203.0.113.5"), true);
    EXPECT_EQ(text::char_count(cut), 120u);
    EXPECT_TRUE(cut.ends_with("… · IP 203.0.113.5")) << cut;
    EXPECT_TRUE(cut.starts_with("ZEVRIN Kavrel: Connected: aaa"));

    // With no IP to protect, the text is simply cut at its end: 27 characters of prefix and 93 of
    // the name, without a "…".
    auto plain = tray_tooltip_text(status(ConnState::Connecting, name), true);
    EXPECT_EQ(text::char_count(plain), 120u);
    EXPECT_EQ(plain.find("…"), std::string::npos);

    // Vietnamese letters and emoji count one each.
    const std::string wide = "Máy chủ 🇻🇳 " + std::string(40, 'x') + "ữ😀" + std::string(60, 'y');
    // Counting bytes instead of characters would leave this text shorter than 120 characters.
    auto vi = tray_tooltip_text(status(ConnState::Connected, wide, "2001:db8::1"), false);
    EXPECT_EQ(text::char_count(vi), 120u);
    EXPECT_TRUE(vi.ends_with("… · IP 2001:db8::1")) << vi;
}

TEST(Tray, LanguageRule) {
    struct Case {
        std::string setting;
        std::string desktop;
        bool english;
    };
    // Only "vi" and "auto" can give Vietnamese; other settings mean English, even "VI", because
    // the setting is compared exactly. With "auto" the desktop value decides, ignoring case, and
    // the code has to end after "vi" or go on with "_" or ":", so "vie" is English.
    const Case cases[] = {
        {"vi", "en_US.UTF-8", false}, {"auto", "vi_VN.UTF-8", false},
        {"auto", "vi", false},        {"auto", "vi:en_US", false},
        {"auto", "VI_VN", false},     {"auto", "en_US.UTF-8", true},
        {"auto", "", true},           {"auto", "C", true},
        {"auto", "vie", true},        {"en", "vi_VN", true},
        {"fr", "vi_VN", true},        {"VI", "vi_VN", true},
        {"", "vi_VN", true},
    };
    for (const auto& c : cases) {
        core::Settings s;
        s.language = c.setting;
        EXPECT_EQ(tray_language_is_english(s, c.desktop), c.english) << c.setting << " / " << c.desktop;
    }
    EXPECT_EQ(tray_item_by_id("quit"), TrayItem::Quit);
    EXPECT_EQ(tray_item_by_id("Quit"), std::nullopt);
    EXPECT_EQ(tray_item_text(TrayItem::Reconnect, false), "Kết nối lại proxy gần nhất");
    EXPECT_EQ(tray_item_text(TrayItem::Next, true), "Next proxy");
}

TEST(Tray, OneIpLookupPerConnection) {
    // Remembers the connection last looked up. take_ip_lookup both tests and updates it, so asking
    // twice with the same status gives true and then false.
    sync::Guarded<std::optional<IpLookupKey>> last;
    auto up = status(ConnState::Connected, "A");
    up.proxy_id = 3;
    up.since = 100;
    EXPECT_TRUE(take_ip_lookup(last, up));
    EXPECT_FALSE(take_ip_lookup(last, up)) << "the same connection again";
    auto known = up;
    known.exit_ip = "203.0.113.5";
    EXPECT_FALSE(take_ip_lookup(last, known));
    EXPECT_FALSE(take_ip_lookup(last, status(ConnState::Connecting, "A")));
    up.since = 200;
    EXPECT_TRUE(take_ip_lookup(last, up)) << "a new start time is a new connection";
}

// The lookup a new connection starts runs whether the app is locked or not: the IP reaches the status (and so
// the tooltip) either way. The lookup goes direct here, so the stand-in sees loopback.
TEST(Tray, IpLookupIgnoresTheLock) {
    testkit::ProbeServices web;
    rt::Runtime net_runtime;
    core::CoreConfig config;
    // The addresses must be in place before NetPorts is built from this config inside the loop.
    config.exit_ipinfo_url = web.ipinfo_url();
    config.exit_ip_api_url = web.ip_api_url();
    for (bool locked : {true, false}) {
        SCOPED_TRACE(locked ? "locked" : "unlocked");
        core::CorePlatform platform;
        // The runtime given here is declared outside the loop, so it outlives each harness that
        // uses it.
        platform.net = std::make_shared<NetPorts>(config, net_runtime);
        Harness h(std::move(platform), config);
        h.core().lock.locked = locked;
        {
            // Writes a live connection into the record by hand; the block releases the lock before
            // the lookup needs the record.
            auto conn = h.core().conn.lock();
            conn->state = ConnState::Connected;
            conn->proxy_id = 3;
            conn->since = 100;
        }
        // Runs the lookup to its end, so the status can be checked straight after without waiting.
        h.runtime.block_on(tray_ip_lookup(h.context().core));
        EXPECT_EQ(core::build_status(h.core()).exit_ip, "127.0.0.1");
    }
}

TEST(Tray, LockedAppOnlyOpensAndQuits) {
    Harness h;
    auto table = make_table();
    h.core().lock.locked = true;
    // While locked, each item but Quit just brings up the window, even Disconnect.
    const std::pair<TrayItem, AfterAction> cases[] = {
        {TrayItem::Open, AfterAction::ShowWindow},       {TrayItem::Reconnect, AfterAction::ShowWindow},
        {TrayItem::Rotate, AfterAction::ShowWindow},     {TrayItem::Next, AfterAction::ShowWindow},
        {TrayItem::Disconnect, AfterAction::ShowWindow}, {TrayItem::Quit, AfterAction::Exit},
    };
    for (auto [item, want] : cases)
        EXPECT_EQ(h.runtime.block_on(run_tray_action(table, h.context(), item)), want)
            << static_cast<int>(item);
    EXPECT_EQ(h.runtime.block_on(hotkey_toggle(table, h.context())), AfterAction::ShowWindow);
    EXPECT_EQ(h.runtime.block_on(hotkey_next(table, h.context())), AfterAction::ShowWindow);
    // Neither the items nor the hot keys may have started a connection behind the lock.
    EXPECT_EQ(core::build_status(h.core()).state, ConnState::Disconnected);
}

TEST(Tray, UnlockedActionsReachTheCore) {
    Harness h;
    auto table = make_table();
    // No proxy yet: reconnect asks for the first one, whose failure the tray drops.
    EXPECT_EQ(h.runtime.block_on(run_tray_action(table, h.context(), TrayItem::Reconnect)),
              AfterAction::Nothing);
    EXPECT_EQ(h.runtime.block_on(run_tray_action(table, h.context(), TrayItem::Disconnect)),
              AfterAction::Nothing);
    // A failed rotation shows the window only while automatic rotation is off.
    EXPECT_EQ(h.runtime.block_on(run_tray_action(table, h.context(), TrayItem::Rotate)),
              AfterAction::ShowWindow);
    {
        // Held in its own block so the settings are unlocked again before the next action reads
        // them.
        auto s = h.core().settings.lock();
        s->rotate_enabled = true;
    }
    // The same failing rotation as before, now silent because automatic rotation is on.
    EXPECT_EQ(h.runtime.block_on(run_tray_action(table, h.context(), TrayItem::Rotate)),
              AfterAction::Nothing);
    EXPECT_EQ(h.runtime.block_on(run_tray_action(table, h.context(), TrayItem::Quit)), AfterAction::Exit);
}

}  // namespace
}  // namespace kavrel::commands::test
