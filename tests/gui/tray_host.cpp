// A StatusNotifierHost for the tests, as a panel's: owns org.kde.StatusNotifierHost-PID on the session bus,
// prints "ready", and registers with every StatusNotifierWatcher that appears, printing "registered" each
// time. A watcher that owns its name before it serves its object refuses at first: the host asks again until
// it is served. Runs until standard input ends.
#include <gio/gio.h>
#include <unistd.h>

#include <string>

#include "standin.hpp"

namespace {

constexpr const char* kWatcher = "org.kde.StatusNotifierWatcher";

struct Host {
    GDBusConnection* bus = nullptr;
    std::string name;
    bool watcher_present = false;
};

void register_host(Host* host);

void on_registered(GObject* source, GAsyncResult* result, gpointer data) {
    auto* host = static_cast<Host*>(data);
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    if (reply != nullptr) {
        g_variant_unref(reply);
        standin::say("registered");
        return;
    }
    g_error_free(error);
    // Not served yet: a real host asks again too.
    if (host->watcher_present)
        g_timeout_add(
            100,
            +[](gpointer data) -> gboolean {
                register_host(static_cast<Host*>(data));
                return G_SOURCE_REMOVE;
            },
            host);
}

void register_host(Host* host) {
    if (!host->watcher_present) return;
    g_dbus_connection_call(host->bus, kWatcher, "/StatusNotifierWatcher", kWatcher,
                           "RegisterStatusNotifierHost", g_variant_new("(s)", host->name.c_str()), nullptr,
                           G_DBUS_CALL_FLAGS_NONE, -1, nullptr, on_registered, host);
}

}  // namespace

int main() {
    Host host;
    host.bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (host.bus == nullptr) return 1;
    host.name = "org.kde.StatusNotifierHost-" + std::to_string(getpid());
    g_bus_watch_name_on_connection(
        host.bus, kWatcher, G_BUS_NAME_WATCHER_FLAGS_NONE,
        +[](GDBusConnection*, const char*, const char*, gpointer data) {
            auto* host = static_cast<Host*>(data);
            host->watcher_present = true;
            register_host(host);
        },
        +[](GDBusConnection*, const char*, gpointer data) {
            static_cast<Host*>(data)->watcher_present = false;
        },
        &host, nullptr);
    return standin::serve(host.bus, host.name.c_str(), [](const std::string&, const std::string&) {});
}
