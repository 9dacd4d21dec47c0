#pragma once

#include <gtk/gtk.h>

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "kavrel/commands/tray.hpp"
#include "kavrel/core/state.hpp"

// The tray icon: a StatusNotifierItem with a com.canonical.dbusmenu menu on the session bus, or a
// GtkStatusIcon where no StatusNotifierWatcher runs. Main loop only.
namespace kavrel::shell {

// 32×32 RGBA, rows top to bottom.
using TrayImage = std::vector<std::uint8_t>;
inline constexpr int kTrayImageSize = 32;
// The logo mark with the status dot of the connection state (reconnecting shares the connecting image).
TrayImage tray_image(core::ConnState state);

struct TrayHandlers {
    std::function<void()> activate;                   // a left click
    std::function<void(commands::TrayItem)> clicked;  // a menu item
};

class Tray {
  public:
    explicit Tray(TrayHandlers handlers);
    ~Tray();
    Tray(const Tray&) = delete;
    Tray& operator=(const Tray&) = delete;

    // Registers with the watcher, else shows the status icon; with the disconnected image.
    void start(bool english, std::string tooltip);
    void set_state(core::ConnState state, std::string tooltip);
    void set_language(bool english);
    bool on_bus() const { return bus_ != nullptr; }

    // The D-Bus side, public for the interface tables.
    GVariant* get_property(const char* interface, const char* name);
    void call(const char* interface, const char* method, GVariant* params, GDBusMethodInvocation* invocation);

  private:
    bool start_item();
    void start_status_icon();
    void emit(const char* interface, const char* signal, GVariant* params);
    GVariant* menu_layout();
    GVariant* item_properties(int id);
    const TrayImage& image(core::ConnState state) const { return images_[static_cast<std::size_t>(state)]; }

    TrayHandlers handlers_;
    std::array<TrayImage, 5> images_;  // by ConnState, drawn once
    bool english_ = false;
    std::string tooltip_;
    core::ConnState state_ = core::ConnState::Disconnected;
    std::uint32_t revision_ = 1;
    GDBusConnection* bus_ = nullptr;
    std::string bus_name_;
    guint name_id_ = 0;
    std::array<guint, 2> objects_{};
    GtkStatusIcon* icon_ = nullptr;
    GtkWidget* menu_ = nullptr;
};

}  // namespace kavrel::shell
