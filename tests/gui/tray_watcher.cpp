// A StatusNotifierWatcher for the end-to-end tests: owns the watcher's name on the session bus, prints
// "ready", then prints the service name of every item that registers. Runs until it is ended.
#include <gio/gio.h>

#include <cstdio>

namespace {

constexpr const char* kXml = R"xml(<node><interface name="org.kde.StatusNotifierWatcher">
  <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
</interface></node>)xml";

void on_call(GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* params,
             GDBusMethodInvocation* invocation, gpointer) {
    const char* service = nullptr;
    g_variant_get(params, "(&s)", &service);
    std::printf("%s\n", service);
    std::fflush(stdout);
    g_dbus_method_invocation_return_value(invocation, nullptr);
}

const GDBusInterfaceVTable kVTable{on_call, nullptr, nullptr, {}};

void on_acquired(GDBusConnection*, const char*, gpointer) {
    std::printf("ready\n");
    std::fflush(stdout);
}

void on_bus(GDBusConnection* bus, const char*, gpointer) {
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kXml, nullptr);
    g_dbus_connection_register_object(bus, "/StatusNotifierWatcher", node->interfaces[0], &kVTable, nullptr,
                                      nullptr, nullptr);
    g_dbus_node_info_unref(node);
}

}  // namespace

int main() {
    g_bus_own_name(G_BUS_TYPE_SESSION, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE, on_bus,
                   on_acquired, nullptr, nullptr, nullptr);
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    g_main_loop_run(loop);
    return 0;
}
