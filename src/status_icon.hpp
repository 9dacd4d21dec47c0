#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <string>

#include "kavrel/commands/tray.hpp"
#include "tray_image.hpp"

// The older XEmbed tray icon (GtkStatusIcon) with its own menu, for desktops without a StatusNotifierItem
// host. Main loop only.
namespace kavrel::shell {

struct TrayHandlers {
    std::function<void()> activate;                   // a left click
    std::function<void(commands::TrayItem)> clicked;  // a menu item
};

class StatusIcon {
  public:
    // handlers must outlive the icon; embedded_changed is called when a tray takes the icon in or lets it go.
    StatusIcon(const TrayHandlers& handlers, bool english, std::function<void()> embedded_changed);
    ~StatusIcon();
    StatusIcon(const StatusIcon&) = delete;
    StatusIcon& operator=(const StatusIcon&) = delete;

    void show(const TrayImage& image, const std::string& tooltip);
    void set_language(bool english);
    GtkMenu* menu() const { return GTK_MENU(menu_); }
    // An XEmbed tray shows the icon.
    bool embedded() const;

  private:
    GtkStatusIcon* icon_ = nullptr;
    GtkWidget* menu_ = nullptr;
    std::function<void()> embedded_changed_;
};

}  // namespace kavrel::shell
