// A StatusNotifierWatcher for the tests: owns the watcher's name on the session bus, prints "ready", then
// prints the service name of every item that registers. Says whether a host is registered
// (IsStatusNotifierHostRegistered, true unless started with --no-host). With --object-later it owns its name
// before it serves its object, as some real watchers do: until told "export" it refuses every call with
// org.freedesktop.DBus.Error.UnknownObject and prints "refused SERVICE". Commands, one a line on standard
// input: "export"; "host" (a host registers: StatusNotifierHostRegistered); "host-gone" (the host leaves:
// StatusNotifierHostUnregistered, as KDE's watcher says it). Runs until standard input ends.
#include <gio/gio.h>

#include <cstring>
#include <string>

#include "standin.hpp"

namespace {

constexpr const char* kXml = R"xml(<node><interface name="org.kde.StatusNotifierWatcher">
  <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
  <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
  <signal name="StatusNotifierHostRegistered"/>
  <signal name="StatusNotifierHostUnregistered"/>
</interface></node>)xml";

constexpr const char* kName = "org.kde.StatusNotifierWatcher";
constexpr const char* kPath = "/StatusNotifierWatcher";

GDBusConnection* bus = nullptr;
bool serving = true;
bool host = true;

void on_call(GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* params,
             GDBusMethodInvocation* invocation, gpointer) {
    const char* service = nullptr;
    g_variant_get(params, "(&s)", &service);
    if (!serving) {
        standin::say(std::string("refused ") + service);
        g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownObject",
                                                   "no object yet");
        return;
    }
    standin::say(service);
    g_dbus_method_invocation_return_value(invocation, nullptr);
}

GVariant* on_get(GDBusConnection*, const char*, const char*, const char*, const char*, GError** error,
                 gpointer) {
    if (!serving) {
        g_set_error_literal(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_OBJECT, "no object yet");
        return nullptr;
    }
    return g_variant_new_boolean(host);
}

const GDBusInterfaceVTable kVTable{on_call, on_get, nullptr, {}};

void emit(const char* signal) {
    g_dbus_connection_emit_signal(bus, nullptr, kPath, kName, signal, nullptr, nullptr);
    g_dbus_connection_flush_sync(bus, nullptr, nullptr);
}

void on_command(const std::string& verb, const std::string&) {
    if (verb == "export") {
        serving = true;
    } else if (verb == "host") {
        host = true;
        emit("StatusNotifierHostRegistered");
    } else if (verb == "host-gone") {
        host = false;
        emit("StatusNotifierHostUnregistered");
    }
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--object-later") == 0) serving = false;
        if (std::strcmp(argv[i], "--no-host") == 0) host = false;
    }
    bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (bus == nullptr) return 1;
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kXml, nullptr);
    g_dbus_connection_register_object(bus, kPath, node->interfaces[0], &kVTable, nullptr, nullptr, nullptr);
    g_dbus_node_info_unref(node);
    return standin::serve(bus, kName, on_command);
}
