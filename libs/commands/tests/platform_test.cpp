// The platform commands through the real dispatcher.
#include <gtest/gtest.h>

#include "harness.hpp"

namespace kavrel::commands::test {
namespace {

TEST(PlatformCommands, AnswersLockedAndUnlocked) {
    struct Case {
        std::string name;
        bool locked;
        Answer want;
    };
    const Case cases[] = {
        {"platform_info", false, R"({"os":"linux","vpnPermission":true})"},
        {"platform_info", true, R"({"os":"linux","vpnPermission":true})"},
        {"hotkey_status", true, R"({"enabled":false,"failed":[]})"},
        {"open_vpn_settings", false, std::unexpected("Chỉ có trên Android")},
        {"open_vpn_settings", true, std::unexpected("App đang khoá")},
        {"installed_apps", false, std::unexpected("Chỉ có trên Android")},
        {"installed_apps", true, std::unexpected("App đang khoá")},
        {"platform_info", false, R"({"os":"linux","vpnPermission":true})"},
    };
    Harness h;
    for (const auto& c : cases) {
        h.core().lock.locked = c.locked;
        EXPECT_EQ(h.call(c.name, "{}"), c.want) << c.name << (c.locked ? " locked" : "");
        // None takes an argument.
        EXPECT_EQ(
            h.call(c.name, R"({"ignored":1})"),
            Answer(std::unexpected("invalid args for command `" + c.name + "`: no arguments are read")));
    }
}

TEST(PlatformCommands, HotkeyStatusReadsTheShellsRecord) {
    Harness h;
    EXPECT_EQ(h.call("hotkey_status"), Answer(R"({"enabled":false,"failed":[]})")) << "no shell";
    h.shell = std::make_shared<ShellState>();
    EXPECT_EQ(h.call("hotkey_status"), Answer(R"({"enabled":false,"failed":[]})")) << "before registration";
    *h.shell->hotkeys.lock() = HotkeyStatus{true, {"Alt+Shift+P", "Alt+Shift+\"N\""}};
    EXPECT_EQ(h.call("hotkey_status"),
              Answer(R"({"enabled":true,"failed":["Alt+Shift+P","Alt+Shift+\"N\""]})"));
    // A session with no way to bind global keys says so, beside the keys that failed.
    *h.shell->hotkeys.lock() = HotkeyStatus{true, {"Alt+Shift+P", "Alt+Shift+N"}, true};
    EXPECT_EQ(h.call("hotkey_status"),
              Answer(R"({"enabled":true,"failed":["Alt+Shift+P","Alt+Shift+N"],"unavailable":true})"));
    // A tray that shows the icon is told beside the keys, and no more once it has gone.
    h.shell->tray_shown = true;
    *h.shell->hotkeys.lock() = HotkeyStatus{true, {}};
    EXPECT_EQ(h.call("hotkey_status"), Answer(R"({"enabled":true,"failed":[],"tray":true})"));
    h.shell->tray_shown = false;
    EXPECT_EQ(h.call("hotkey_status"), Answer(R"({"enabled":true,"failed":[]})"));
}

}  // namespace
}  // namespace kavrel::commands::test
