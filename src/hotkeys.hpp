#pragma once

#include <gtk/gtk.h>

#include <array>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// The global hot keys as X11 key grabs on the root window. Main loop only.
namespace kavrel::shell {

enum class Hotkey { Toggle, Next };

struct HotkeyDef {
    Hotkey key;
    std::string_view text;
    unsigned keysym;
};

inline constexpr std::array<HotkeyDef, 2> kHotkeys{{
    {Hotkey::Toggle, "Alt+Shift+P", 0x0070},  // XK_p
    {Hotkey::Next, "Alt+Shift+N", 0x006e},    // XK_n
}};

class X11Hotkeys {
  public:
    // on_press runs on the main loop for every press (never a release) of a grabbed key.
    explicit X11Hotkeys(std::function<void(Hotkey)> on_press);
    ~X11Hotkeys();
    X11Hotkeys(const X11Hotkeys&) = delete;
    X11Hotkeys& operator=(const X11Hotkeys&) = delete;

    // Grabs the keys not grabbed yet (on) or releases them (off); the texts of the keys that could not be
    // grabbed, in table order. Without X11 (Wayland) every key fails.
    std::vector<std::string> set_enabled(bool on);

  private:
    static GdkFilterReturn filter(GdkXEvent* xevent, GdkEvent* event, gpointer data);
    bool grab(std::size_t index);
    void ungrab(std::size_t index);

    std::function<void(Hotkey)> on_press_;
    GdkDisplay* display_ = nullptr;
    GdkWindow* root_ = nullptr;
    std::array<bool, kHotkeys.size()> grabbed_{};
};

}  // namespace kavrel::shell
