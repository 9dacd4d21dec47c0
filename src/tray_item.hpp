#pragma once

#include <gio/gio.h>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "status_icon.hpp"
#include "tray_image.hpp"

// The tray icon as a StatusNotifierItem with a com.canonical.dbusmenu menu on the session bus. The item stays
// on the bus for the program's whole life and registers with org.kde.StatusNotifierWatcher each time that
// name appears: a panel that starts after the program, or restarts, shows it again. A watcher may own its
// name a moment before it serves its object, so a refused registration is tried again for a few seconds,
// and again whenever the watcher announces a host. Main loop only.
namespace kavrel::shell {

class StatusNotifierItem {
  public:
    // shown: true once a watcher holds the item and says a host shows it; false while no watcher holds it
    // (none, it went away, it refused) or its watcher has no host (a panel died and left its watcher).
    StatusNotifierItem(GDBusConnection* bus, const TrayHandlers& handlers,
                       std::function<void(bool shown)> shown);
    ~StatusNotifierItem();
    StatusNotifierItem(const StatusNotifierItem&) = delete;
    StatusNotifierItem& operator=(const StatusNotifierItem&) = delete;

    // What the panel shows; the first call comes before the item can be registered.
    void show(const TrayImage& image, std::string tooltip);
    void set_language(bool english);
    bool registered() const { return registered_; }
    bool shown() const { return shown_.value_or(false); }
    const std::string& bus_name() const { return bus_name_; }

    // The D-Bus side, public for the interface tables.
    GVariant* get_property(const char* interface, const char* name);
    void call(const char* interface, const char* method, GVariant* params, GDBusMethodInvocation* invocation);

  private:
    static void on_watcher_appeared(GDBusConnection*, const char*, const char*, gpointer self);
    static void on_watcher_vanished(GDBusConnection*, const char*, gpointer self);
    static void on_watcher_signal(GDBusConnection*, const char*, const char*, const char*, const char* signal,
                                  GVariant*, gpointer self);
    static void on_name_lost(GDBusConnection*, const char*, const char*, const char*, const char*,
                             GVariant* params, gpointer self);
    static void on_registered(GObject* source, GAsyncResult* result, gpointer data);
    static void on_host_answer(GObject* source, GAsyncResult* result, gpointer data);
    static gboolean on_retry(gpointer self);
    // A new try, from now on with a fresh allowance of retries.
    void start_registering();
    void register_item();
    void retry_later();
    void ask_for_host();
    void set_state(bool registered, bool host);
    void emit(const char* interface, const char* signal, GVariant* params);
    GVariant* menu_layout();
    GVariant* item_properties(int id);

    GDBusConnection* bus_;
    const TrayHandlers& handlers_;
    std::function<void(bool)> on_shown_;
    TrayImage image_;
    std::string tooltip_;
    bool english_ = false;
    bool watcher_ = false;       // the watcher's name has an owner
    bool registered_ = false;    // the watcher took the item
    bool host_ = false;          // the watcher says a host shows its items
    std::optional<bool> shown_;  // unknown until the watcher's state is
    std::uint32_t revision_ = 1;
    // Counts the watcher's appearances, so that an answer for an earlier watcher is not taken for the
    // current one's.
    std::uint64_t appearance_ = 0;
    // Counts the questions about the host, so that only the latest answer counts.
    std::uint64_t host_turn_ = 0;
    bool calling_ = false;     // a registration is on its way
    bool call_again_ = false;  // and another one is wanted once it is answered
    guint retry_ = 0;          // the pause before the next try
    guint pause_ms_ = 0;
    gint64 tries_end_ = 0;  // no retry after this (monotonic microseconds)
    std::string bus_name_;
    guint name_id_ = 0;
    guint watch_id_ = 0;
    std::array<guint, 3> subscriptions_{};
    std::array<guint, 2> objects_{};
    GCancellable* cancel_ = g_cancellable_new();
};

}  // namespace kavrel::shell
