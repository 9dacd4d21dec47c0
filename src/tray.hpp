#pragma once

#include <array>
#include <memory>
#include <string>

#include "kavrel/core/state.hpp"
#include "status_icon.hpp"
#include "tray_image.hpp"
#include "tray_item.hpp"

// The tray icon: a StatusNotifierItem on the session bus for the program's whole life, and the older
// GtkStatusIcon only while no host shows the item (no StatusNotifierWatcher holds it, or the watcher says no
// host is there) on an X11 display. Main loop only.
namespace kavrel::shell {

class Tray {
  public:
    // visible_changed: whether a tray now shows the icon, told on each change.
    explicit Tray(TrayHandlers handlers, std::function<void(bool)> visible_changed = {});
    ~Tray();
    Tray(const Tray&) = delete;
    Tray& operator=(const Tray&) = delete;

    // With the disconnected image. Without a session bus only the status icon can show.
    void start(bool english, std::string tooltip);
    void set_state(core::ConnState state, std::string tooltip);
    void set_language(bool english);

    // A watcher holds the item.
    bool registered() const { return item_ != nullptr && item_->registered(); }
    bool status_icon_shown() const { return icon_ != nullptr; }
    // A tray shows the icon: a host shows the item, or an XEmbed tray holds the status icon.
    bool visible() const { return visible_; }
    // The item's name on the bus; empty without a bus.
    std::string item_name() const { return item_ ? item_->bus_name() : std::string(); }
    // The status icon's menu while it shows.
    GtkMenu* status_icon_menu() const { return icon_ ? icon_->menu() : nullptr; }

  private:
    void on_shown(bool shown);
    void check_visible();
    const TrayImage& image() const { return images_[static_cast<std::size_t>(state_)]; }

    TrayHandlers handlers_;
    std::function<void(bool)> visible_changed_;
    bool item_shown_ = false;
    bool visible_ = false;
    std::array<TrayImage, 5> images_;  // by ConnState, drawn once
    bool english_ = false;
    std::string tooltip_;
    core::ConnState state_ = core::ConnState::Disconnected;
    std::unique_ptr<StatusNotifierItem> item_;
    std::unique_ptr<StatusIcon> icon_;
};

}  // namespace kavrel::shell
