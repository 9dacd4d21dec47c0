#pragma once

#include <gio/gio.h>

#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "status_icon.hpp"
#include "tray_image.hpp"

// The tray icon as a StatusNotifierItem with a com.canonical.dbusmenu menu on the session bus. The item stays
// on the bus for the program's whole life and registers with org.kde.StatusNotifierWatcher each time that
// name appears: a panel that starts after the program, or restarts, shows it again. Main loop only.
namespace kavrel::shell {

class StatusNotifierItem {
  public:
    // held: true once a watcher has taken the item, false while none has (no watcher, or it went away).
    StatusNotifierItem(GDBusConnection* bus, const TrayHandlers& handlers,
                       std::function<void(bool held)> held);
    ~StatusNotifierItem();
    StatusNotifierItem(const StatusNotifierItem&) = delete;
    StatusNotifierItem& operator=(const StatusNotifierItem&) = delete;

    // What the panel shows; the first call comes before the item can be registered.
    void show(const TrayImage& image, std::string tooltip);
    void set_language(bool english);
    bool held() const { return held_; }
    const std::string& bus_name() const { return bus_name_; }

    // The D-Bus side, public for the interface tables.
    GVariant* get_property(const char* interface, const char* name);
    void call(const char* interface, const char* method, GVariant* params, GDBusMethodInvocation* invocation);

  private:
    static void on_watcher_appeared(GDBusConnection*, const char*, const char*, gpointer self);
    static void on_watcher_vanished(GDBusConnection*, const char*, gpointer self);
    static void on_registered(GObject* source, GAsyncResult* result, gpointer data);
    void set_held(bool held);
    void emit(const char* interface, const char* signal, GVariant* params);
    GVariant* menu_layout();
    GVariant* item_properties(int id);

    GDBusConnection* bus_;
    const TrayHandlers& handlers_;
    std::function<void(bool)> on_held_;
    TrayImage image_;
    std::string tooltip_;
    bool english_ = false;
    bool held_ = false;
    std::uint32_t revision_ = 1;
    // Counts the watcher's appearances, so that the answer to an older registration is not taken for the
    // current one.
    std::uint64_t appearance_ = 0;
    std::string bus_name_;
    guint name_id_ = 0;
    guint watch_id_ = 0;
    std::array<guint, 2> objects_{};
    GCancellable* cancel_ = g_cancellable_new();
};

}  // namespace kavrel::shell
