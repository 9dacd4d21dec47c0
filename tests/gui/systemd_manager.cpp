// A user's service manager for the end-to-end tests, as far as kavrel-proxy-guard uses systemd's: owns
// org.freedesktop.systemd1 on the session bus and answers org.freedesktop.systemd1.Manager's
// StartTransientUnit for scope units as systemd documents it, moving the processes of the PIDs property into
// a cgroup of their own, the folder given as the only argument (a cgroup v2 folder made by the test beside
// the one the caller runs in), by writing each to its cgroup.procs. Refuses what systemd refuses here: a name
// that is not a scope's or is already taken, an unknown job mode, an unknown property, a scope without PIDs.
// Prints "ready", then "scope NAME PID..." for each scope made, and "TimeoutStopUSec=N" after the PIDs when
// the scope's stop time-out is given.
#include <gio/gio.h>

#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "standin.hpp"

namespace {

constexpr const char* kManagerXml = R"xml(<node><interface name="org.freedesktop.systemd1.Manager">
  <method name="StartTransientUnit">
    <arg type="s" name="name" direction="in"/><arg type="s" name="mode" direction="in"/>
    <arg type="a(sv)" name="properties" direction="in"/><arg type="a(sa(sv))" name="aux" direction="in"/>
    <arg type="o" name="job" direction="out"/>
  </method>
</interface></node>)xml";

constexpr const char* kInvalidArgs = "org.freedesktop.DBus.Error.InvalidArgs";

std::string cgroup;
std::set<std::string> units;
unsigned jobs = 0;

void refuse(GDBusMethodInvocation* invocation, const char* name, const std::string& message) {
    g_dbus_method_invocation_return_dbus_error(invocation, name, message.c_str());
}

bool move_to_cgroup(guint32 pid) {
    std::ofstream procs(cgroup + "/cgroup.procs");
    procs << pid << std::flush;
    return static_cast<bool>(procs);
}

void on_manager(GDBusConnection*, const char*, const char*, const char*, const char* method, GVariant* params,
                GDBusMethodInvocation* invocation, gpointer) {
    if (std::string(method) != "StartTransientUnit") {
        refuse(invocation, "org.freedesktop.DBus.Error.UnknownMethod", method);
        return;
    }
    const char* name = nullptr;
    const char* mode = nullptr;
    GVariantIter* properties = nullptr;
    g_variant_get(params, "(&s&sa(sv)a(sa(sv)))", &name, &mode, &properties, nullptr);
    const std::string unit = name;
    const std::set<std::string> modes = {"replace",
                                         "fail",
                                         "isolate",
                                         "ignore-dependencies",
                                         "ignore-requirements",
                                         "flush",
                                         "triggering",
                                         "restart-dependencies"};
    std::vector<guint32> pids;
    std::string stop_timeout;
    std::string unknown;
    const char* key = nullptr;
    GVariant* value = nullptr;
    while (g_variant_iter_next(properties, "(&sv)", &key, &value)) {
        if (std::string(key) == "PIDs" && g_variant_is_of_type(value, G_VARIANT_TYPE("au"))) {
            gsize n = 0;
            const guint32* items =
                static_cast<const guint32*>(g_variant_get_fixed_array(value, &n, sizeof(guint32)));
            pids.insert(pids.end(), items, items + n);
        } else if (std::string(key) == "TimeoutStopUSec" &&
                   g_variant_is_of_type(value, G_VARIANT_TYPE_UINT64)) {
            stop_timeout = " TimeoutStopUSec=" + std::to_string(g_variant_get_uint64(value));
        } else if (std::string(key) != "Description" || !g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)) {
            unknown = key;
        }
        g_variant_unref(value);
    }
    g_variant_iter_free(properties);
    if (!unit.ends_with(".scope") || unit.size() == 6)
        return refuse(invocation, kInvalidArgs, "Unit " + unit + " is not a valid transient unit name.");
    if (!modes.contains(mode))
        return refuse(invocation, kInvalidArgs, std::string("Job mode ") + mode + " invalid.");
    if (!unknown.empty())
        return refuse(invocation, "org.freedesktop.DBus.Error.PropertyReadOnly",
                      "Cannot set property " + unknown + ", or unknown property.");
    if (pids.empty()) return refuse(invocation, kInvalidArgs, "Scope has no PIDs. Refusing.");
    if (!units.insert(unit).second)
        return refuse(invocation, "org.freedesktop.systemd1.UnitExists", "Unit " + unit + " already exists.");
    std::string line = "scope " + unit;
    for (guint32 pid : pids) {
        if (!move_to_cgroup(pid))
            return refuse(invocation, "org.freedesktop.DBus.Error.Failed",
                          "Failed to add PID " + std::to_string(pid) + " to the scope.");
        line += " " + std::to_string(pid);
    }
    standin::say(line + stop_timeout);
    const std::string job = "/org/freedesktop/systemd1/job/" + std::to_string(++jobs);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", job.c_str()));
}

const GDBusInterfaceVTable kManagerVTable{on_manager, nullptr, nullptr, {}};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    cgroup = argv[1];
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (bus == nullptr) return 1;
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kManagerXml, nullptr);
    g_dbus_connection_register_object(bus, "/org/freedesktop/systemd1", node->interfaces[0], &kManagerVTable,
                                      nullptr, nullptr, nullptr);
    g_dbus_node_info_unref(node);
    return standin::serve(bus, "org.freedesktop.systemd1");
}
