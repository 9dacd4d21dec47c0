// The global hot keys on a real X server and through a stand-in desktop portal on the private session bus.
// X11: a key another client holds is reported failed, a typed key reaches the handler once (press only), and
// turning them off gives the keys back. Portal: the preferred triggers are asked for, Activated presses the
// key, what the desktop refuses or leaves unassigned reads as failed, and turning off closes the session.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

// After gtest: Xlib's macros (None, Bool) clash with its names.
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <string>
#include <vector>

#include "portal_hotkeys.hpp"
#include "standin.hpp"
#include "x11_hotkeys.hpp"

namespace kavrel::shell {
namespace {

int grab_errors = 0;
int count_error(Display*, XErrorEvent*) {
    ++grab_errors;
    return 0;
}

// Grabs Alt+Shift+key for another client; the number of errors the server answered.
int grab_elsewhere(Display* other, KeySym sym) {
    grab_errors = 0;
    auto old = XSetErrorHandler(count_error);
    XGrabKey(other, XKeysymToKeycode(other, sym), Mod1Mask | ShiftMask, DefaultRootWindow(other), False,
             GrabModeAsync, GrabModeAsync);
    XSync(other, False);
    XSetErrorHandler(old);
    return grab_errors;
}

void run_until_exit(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    GPid pid = 0;
    ASSERT_TRUE(g_spawn_async(nullptr, argv.data(), nullptr,
                              static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD),
                              nullptr, nullptr, &pid, nullptr));
    bool done = false;
    g_child_watch_add(
        pid,
        [](GPid p, gint, gpointer d) {
            *static_cast<bool*>(d) = true;
            g_spawn_close_pid(p);
        },
        &done);
    while (!done) g_main_context_iteration(nullptr, TRUE);
}

TEST(Hotkeys, HeldKeyFailsTypedKeyActsOffReleases) {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "needs a display";
    Display* other = XOpenDisplay(nullptr);
    ASSERT_NE(other, nullptr);
    ASSERT_EQ(grab_elsewhere(other, XK_p), 0);

    std::vector<Hotkey> pressed;
    std::vector<std::vector<std::string>> reports;
    X11Hotkeys keys([&](Hotkey k) { pressed.push_back(k); }, [&](auto failed) { reports.push_back(failed); });
    keys.set_enabled(true);
    keys.set_enabled(true);
    EXPECT_EQ(reports, (std::vector<std::vector<std::string>>{{"Alt+Shift+P"}, {"Alt+Shift+P"}}))
        << "tried again, still held";

    run_until_exit({"xdotool", "key", "alt+shift+n"});
    // The press went to the server before xdotool ended; wait for it to come round.
    guint limit = g_timeout_add_seconds(
        10, [](gpointer) { return G_SOURCE_REMOVE; }, nullptr);
    gint64 end = g_get_monotonic_time() + 10 * G_USEC_PER_SEC;
    while (pressed.empty() && g_get_monotonic_time() < end) g_main_context_iteration(nullptr, TRUE);
    g_source_remove(limit);
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    EXPECT_EQ(pressed, std::vector<Hotkey>{Hotkey::Next}) << "one press, the release ignored";

    EXPECT_NE(grab_elsewhere(other, XK_n), 0) << "ours while on";
    keys.set_enabled(false);
    EXPECT_EQ(grab_elsewhere(other, XK_n), 0) << "given back when off";
    EXPECT_EQ(reports.size(), 2u) << "nothing is reported for off";
    XCloseDisplay(other);
}

using test::serve_until;
using test::StandIn;

using Failed = std::vector<std::string>;
const Failed kNone{};
const Failed kBoth{"Alt+Shift+P", "Alt+Shift+N"};

// The portal's binding with what it reported and pressed.
struct PortalRig {
    StandIn portal;
    std::vector<Failed> reports;
    std::vector<Hotkey> pressed;
    bool english = true;
    std::unique_ptr<HotkeyBinding> keys;

    explicit PortalRig(const std::string& program) : portal(program) {
        EXPECT_EQ(portal.next_line(), "ready");
        bool chosen = false;
        choose_hotkey_binding([this](Hotkey k) { pressed.push_back(k); },
                              [this](Failed failed) { reports.push_back(std::move(failed)); },
                              [this] { return english; },
                              [&](std::unique_ptr<HotkeyBinding> b) {
                                  keys = std::move(b);
                                  chosen = true;
                              });
        EXPECT_TRUE(serve_until([&] { return chosen; }));
    }
    // The next report after a command to the portal, waited for.
    std::optional<Failed> report() {
        const std::size_t seen = reports.size();
        if (!serve_until([&] { return reports.size() > seen; })) return std::nullopt;
        return reports.back();
    }
    // Turns the keys on and waits for the portal to take the binding and answer.
    std::optional<Failed> turn_on() {
        const std::size_t seen = reports.size();
        keys->set_enabled(true);
        std::string line = portal.next_line();
        while (line.starts_with("closed ")) line = portal.next_line();  // the session before
        EXPECT_TRUE(line.starts_with("session ")) << line;
        EXPECT_TRUE(portal.next_line().starts_with("bind toggle "));
        EXPECT_TRUE(portal.next_line().starts_with("bind next "));
        if (!serve_until([&] { return reports.size() > seen; })) return std::nullopt;
        return reports.back();
    }
    void press(const std::string& id, Hotkey want) {
        pressed.clear();
        portal.send("activate " + id);
        EXPECT_TRUE(serve_until([&] { return !pressed.empty(); })) << id;
        serve_until([] { return false; }, 0.2);  // a Deactivated is not a press
        EXPECT_EQ(pressed, std::vector<Hotkey>{want}) << id;
    }
};

TEST(PortalHotkeys, BindsWithTheTriggersAndPressesOnActivated) {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "needs a display";
    auto program = test::standin_path("KAVREL_SHORTCUTS_PORTAL");
    ASSERT_TRUE(program) << "KAVREL_SHORTCUTS_PORTAL names the stand-in portal";
    PortalRig rig(*program);
    ASSERT_NE(dynamic_cast<PortalHotkeys*>(rig.keys.get()), nullptr) << "the portal offers GlobalShortcuts";
    rig.keys->set_enabled(true);
    const std::string session = rig.portal.next_line();
    ASSERT_TRUE(session.starts_with("session /org/freedesktop/portal/desktop/session/")) << session;
    EXPECT_EQ(rig.portal.next_line(), "bind toggle ALT+SHIFT+p Connect or disconnect the proxy");
    EXPECT_EQ(rig.portal.next_line(), "bind next ALT+SHIFT+n Next proxy");
    ASSERT_TRUE(serve_until([&] { return !rig.reports.empty(); }));
    EXPECT_EQ(rig.reports, std::vector<Failed>{kNone});

    // X11 grabs are not taken where the portal binds the keys.
    Display* other = XOpenDisplay(nullptr);
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(grab_elsewhere(other, XK_p), 0);
    XCloseDisplay(other);

    rig.press("toggle", Hotkey::Toggle);
    rig.press("next", Hotkey::Next);
    rig.pressed.clear();
    rig.portal.send("activate unknown");
    serve_until([] { return false; }, 0.3);
    EXPECT_TRUE(rig.pressed.empty()) << "an id of no key";
    // Saving the settings again with the keys on asks nothing more: the binding stands.
    rig.keys->set_enabled(true);
    EXPECT_EQ(rig.reports.back(), kNone);

    rig.keys->set_enabled(false);
    EXPECT_EQ(rig.portal.next_line(), "closed " + session.substr(8)) << "turning off closes the session";
    rig.portal.send("activate toggle");
    rig.pressed.clear();
    serve_until([] { return false; }, 0.3);
    EXPECT_TRUE(rig.pressed.empty()) << "no session, no press";
}

// What the desktop makes of the binding: a key it refuses or leaves without a trigger reads as failed, and so
// does every key when the user cancels; a cancelled binding is asked for again at the next turn on.
TEST(PortalHotkeys, RefusedOrUnassignedKeysReadAsFailed) {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "needs a display";
    auto program = test::standin_path("KAVREL_SHORTCUTS_PORTAL");
    ASSERT_TRUE(program);
    struct Case {
        const char* name;
        std::vector<std::string> commands;
        Failed want;
        Failed next_time;  // after turning off and on again, with the desktop's answers as before
    };
    const Case cases[] = {
        {"refused", {"refuse next"}, {"Alt+Shift+N"}, {"Alt+Shift+N"}},
        {"left unassigned", {"unassign toggle"}, {"Alt+Shift+P"}, {"Alt+Shift+P"}},
        {"both refused", {"refuse toggle", "refuse next"}, kBoth, kBoth},
        {"cancelled by the user", {"cancel"}, kBoth, kNone},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PortalRig rig(*program);
        for (const auto& command : c.commands) rig.portal.send(command);
        EXPECT_EQ(rig.turn_on(), c.want);
        if (c.want != kBoth)
            rig.press(c.want[0] == "Alt+Shift+N" ? "toggle" : "next",
                      c.want[0] == "Alt+Shift+N" ? Hotkey::Toggle : Hotkey::Next);
        rig.keys->set_enabled(false);
        EXPECT_EQ(rig.turn_on(), c.next_time);
    }
}

// The desktop changes its mind later: new triggers are reported as they come, and a session the portal ends
// leaves every key failed until the keys are turned on again.
TEST(PortalHotkeys, FollowsTheDesktopsChanges) {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "needs a display";
    auto program = test::standin_path("KAVREL_SHORTCUTS_PORTAL");
    ASSERT_TRUE(program);
    PortalRig rig(*program);
    EXPECT_EQ(rig.turn_on(), kNone);
    rig.portal.send("unassign next");
    rig.portal.send("change");
    EXPECT_EQ(rig.report(), (Failed{"Alt+Shift+N"}));
    rig.portal.send("close");
    EXPECT_EQ(rig.report(), kBoth);
    EXPECT_EQ(rig.turn_on(), (Failed{"Alt+Shift+N"}));
    rig.press("toggle", Hotkey::Toggle);
}

// Without a portal on the bus the keys are X11 grabs.
TEST(HotkeyChoice, WithoutThePortalX11Grabs) {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "needs a display";
    std::unique_ptr<HotkeyBinding> keys;
    choose_hotkey_binding([](Hotkey) {}, [](Failed) {}, [] { return true; },
                          [&](std::unique_ptr<HotkeyBinding> b) { keys = std::move(b); });
    ASSERT_TRUE(serve_until([&] { return keys != nullptr; }));
    EXPECT_NE(dynamic_cast<X11Hotkeys*>(keys.get()), nullptr);
}

}  // namespace
}  // namespace kavrel::shell
