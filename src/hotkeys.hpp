#pragma once

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// The two global hot keys and how they are bound: the desktop portal's GlobalShortcuts where the session
// offers it, else X11 key grabs. Main loop only.
namespace kavrel::shell {

enum class Hotkey { Toggle, Next };

struct HotkeyDef {
    Hotkey key;
    std::string_view text;     // the key's name towards the page, such as "Alt+Shift+P"
    unsigned keysym;           // for X11
    std::string_view id;       // the shortcut's id at the portal
    std::string_view trigger;  // the trigger the portal is asked for
    std::string_view vi;       // what the desktop's shortcut settings call it
    std::string_view en;
};

inline constexpr std::array<HotkeyDef, 2> kHotkeys{{
    {Hotkey::Toggle, "Alt+Shift+P", 0x0070 /* XK_p */, "toggle", "ALT+SHIFT+p",
     "Kết nối hoặc ngắt kết nối proxy", "Connect or disconnect the proxy"},
    {Hotkey::Next, "Alt+Shift+N", 0x006e /* XK_n */, "next", "ALT+SHIFT+n", "Proxy kế tiếp", "Next proxy"},
}};

// The texts of every key, in table order.
std::vector<std::string> all_hotkey_texts();

// Binds the keys with the desktop and tells which of them are not bound.
class HotkeyBinding {
  public:
    // The texts of the keys that are not bound, in table order; called whenever that is learnt: at once or
    // when the desktop answers, and again when the desktop changes it.
    using Report = std::function<void(std::vector<std::string> failed)>;
    using Press = std::function<void(Hotkey)>;  // a press, never a release

    virtual ~HotkeyBinding() = default;
    // On: binds the keys not bound yet and reports; off: lets every key go (nothing is reported).
    virtual void set_enabled(bool on) = 0;
    // False where the session offers no way to bind global keys at all (neither the portal nor an X display):
    // every key then fails, and no other program is to blame.
    virtual bool offered() const { return true; }
};

// Settles how this session binds hot keys and gives the binding to chosen, on the main loop: the portal where
// org.freedesktop.portal.Desktop offers GlobalShortcuts (asked for without blocking: the portal may be
// started on demand), else X11 grabs (every key failed without an X display). english gives the language of
// the descriptions the portal shows.
void choose_hotkey_binding(HotkeyBinding::Press press, HotkeyBinding::Report report,
                           std::function<bool()> english,
                           std::function<void(std::unique_ptr<HotkeyBinding>)> chosen);

}  // namespace kavrel::shell
