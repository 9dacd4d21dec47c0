#pragma once

#include <gtk/gtk.h>

#include <array>

#include "hotkeys.hpp"

// The global hot keys as X11 key grabs on the root window, with the CapsLock and NumLock variants. Main loop
// only.
namespace kavrel::shell {

class X11Hotkeys final : public HotkeyBinding {
  public:
    // Without an X display (Wayland) every key fails.
    X11Hotkeys(Press press, Report report);
    ~X11Hotkeys() override;
    X11Hotkeys(const X11Hotkeys&) = delete;
    X11Hotkeys& operator=(const X11Hotkeys&) = delete;

    // On: grabs the keys not grabbed yet and reports those that another client holds.
    void set_enabled(bool on) override;
    bool offered() const override { return display_ != nullptr; }

  private:
    static GdkFilterReturn filter(GdkXEvent* xevent, GdkEvent* event, gpointer data);
    bool grab(std::size_t index);
    void ungrab(std::size_t index);

    Press press_;
    Report report_;
    GdkDisplay* display_ = nullptr;
    GdkWindow* root_ = nullptr;
    std::array<bool, kHotkeys.size()> grabbed_{};
};

}  // namespace kavrel::shell
