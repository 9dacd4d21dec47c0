// A StatusNotifierWatcher for the tests: owns the watcher's name on the session bus, prints "ready", then
// prints the service name of every item that registers. Runs until it is ended.
#include <gio/gio.h>

#include "standin.hpp"

namespace {

constexpr const char* kXml = R"xml(<node><interface name="org.kde.StatusNotifierWatcher">
  <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
</interface></node>)xml";

void on_call(GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* params,
             GDBusMethodInvocation* invocation, gpointer) {
    const char* service = nullptr;
    g_variant_get(params, "(&s)", &service);
    standin::say(service);
    g_dbus_method_invocation_return_value(invocation, nullptr);
}

const GDBusInterfaceVTable kVTable{on_call, nullptr, nullptr, {}};

}  // namespace

int main() {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (bus == nullptr) return 1;
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kXml, nullptr);
    g_dbus_connection_register_object(bus, "/StatusNotifierWatcher", node->interfaces[0], &kVTable, nullptr,
                                      nullptr, nullptr);
    g_dbus_node_info_unref(node);
    return standin::serve(bus, "org.kde.StatusNotifierWatcher");
}
