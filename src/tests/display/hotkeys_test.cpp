// The global hot keys on a real X server: a key another client holds is reported failed, a typed key
// reaches the handler once (press only), and turning them off gives the keys back.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

// After gtest: Xlib's macros (None, Bool) clash with its names.
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <string>
#include <vector>

#include "hotkeys.hpp"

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
    X11Hotkeys keys([&](Hotkey k) { pressed.push_back(k); });
    EXPECT_EQ(keys.set_enabled(true), std::vector<std::string>{"Alt+Shift+P"});
    EXPECT_EQ(keys.set_enabled(true), std::vector<std::string>{"Alt+Shift+P"}) << "tried again, still held";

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
    EXPECT_TRUE(keys.set_enabled(false).empty());
    EXPECT_EQ(grab_elsewhere(other, XK_n), 0) << "given back when off";
    XCloseDisplay(other);
}

}  // namespace
}  // namespace kavrel::shell
