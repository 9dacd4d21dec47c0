// A session manager for the end-to-end tests, as GtkApplication sees GNOME's: owns org.gnome.SessionManager
// on the session bus, takes the clients' registrations and their log-out inhibitors, and ends a client's
// session on command. Prints "ready", then one line per call it gets: "registered APP", "inhibit APP FLAGS
// REASON", "uninhibit APP", "response APP true|false", "unregistered APP". Reads commands from standard
// input, one a line, each for the client registered as APP: "query APP" (QueryEndSession), "cancel APP"
// (CancelEndSession: the user cancelled the log-out), "end APP" (EndSession), "stop APP" (Stop).
#include <gio/gio.h>

#include <map>
#include <string>
#include <vector>

#include "standin.hpp"

namespace {

// Plays the session manager's side of the bus and turns what clients do into lines on standard
// output. Their calls reach on_manager, which files registrations in clients and inhibitors in a
// map, and gives each registration an object of its own where on_client takes the answers.
// Commands run the other way: standin::serve passes each input line to on_command, and send emits
// the matching signal from that client's object. Both ways meet in clients, so a command has an
// effect only once its app has registered.
constexpr const char* kManagerXml = R"xml(<node><interface name="org.gnome.SessionManager">
  <method name="RegisterClient">
    <arg name="app_id" type="s" direction="in"/><arg name="client_startup_id" type="s" direction="in"/>
    <arg name="client_id" type="o" direction="out"/>
  </method>
  <method name="UnregisterClient"><arg name="client_id" type="o" direction="in"/></method>
  <method name="Inhibit">
    <arg name="app_id" type="s" direction="in"/><arg name="toplevel_xid" type="u" direction="in"/>
    <arg name="reason" type="s" direction="in"/><arg name="flags" type="u" direction="in"/>
    <arg name="inhibit_cookie" type="u" direction="out"/>
  </method>
  <method name="Uninhibit"><arg name="inhibit_cookie" type="u" direction="in"/></method>
  <method name="IsInhibited">
    <arg name="flags" type="u" direction="in"/><arg name="is_inhibited" type="b" direction="out"/>
  </method>
</interface></node>)xml";

// GDBus checks a call's arguments against this description before on_client runs, so on_client can
// unpack them without testing their type.
constexpr const char* kClientXml = R"xml(<node><interface name="org.gnome.SessionManager.ClientPrivate">
  <method name="EndSessionResponse">
    <arg name="is_ok" type="b" direction="in"/><arg name="reason" type="s" direction="in"/>
  </method>
  <signal name="Stop"/>
  <signal name="QueryEndSession"><arg name="flags" type="u"/></signal>
  <signal name="EndSession"><arg name="flags" type="u"/></signal>
  <signal name="CancelEndSession"/>
</interface></node>)xml";

constexpr const char* kClientInterface = "org.gnome.SessionManager.ClientPrivate";

struct Client {
    std::string app;
    std::string sender;  // its unique bus name
    std::string path;
};

GDBusConnection* bus = nullptr;
// Kept for the whole run, since each RegisterClient makes a new object from its interface.
GDBusNodeInfo* client_node = nullptr;
// Only ever appended to: UnregisterClient leaves its entry, and the number in the next path comes
// from the size.
std::vector<Client> clients;
std::map<guint32, std::string> inhibitors;  // cookie to app

// The pointer leads into clients, so it must not be kept across a registration, which may move the
// elements. Null when no client has the path.
const Client* client_at(const std::string& path) {
    for (const auto& c : clients)
        if (c.path == path) return &c;
    return nullptr;
}

using standin::say;

void on_client(GDBusConnection*, const char*, const char* path, const char*, const char*, GVariant* params,
               GDBusMethodInvocation* invocation, gpointer) {
    gboolean ok = FALSE;
    // The nullptr skips the reason; only the yes or no is reported.
    g_variant_get(params, "(b&s)", &ok, nullptr);
    if (const Client* c = client_at(path)) say("response " + c->app + (ok ? " true" : " false"));
    g_dbus_method_invocation_return_value(invocation, nullptr);
}

const GDBusInterfaceVTable kClientVTable{on_client, nullptr, nullptr, {}};

void on_manager(GDBusConnection*, const char* sender, const char*, const char*, const char* method,
                GVariant* params, GDBusMethodInvocation* invocation, gpointer) {
    const std::string m = method;
    if (m == "RegisterClient") {
        const char* app = nullptr;
        g_variant_get(params, "(&s&s)", &app, nullptr);
        // The first client gets a path ending in Client1, the second Client2.
        const std::string path = "/org/gnome/SessionManager/Client" + std::to_string(clients.size() + 1);
        clients.push_back({app, sender, path});
        // The object has to exist before the reply below gives the client its path, as the client
        // may call it at once.
        g_dbus_connection_register_object(bus, path.c_str(), client_node->interfaces[0], &kClientVTable,
                                          nullptr, nullptr, nullptr);
        say(std::string("registered ") + app);
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", path.c_str()));
    } else if (m == "UnregisterClient") {
        const char* path = nullptr;
        g_variant_get(params, "(&o)", &path);
        if (const Client* c = client_at(path)) say("unregistered " + c->app);
        g_dbus_method_invocation_return_value(invocation, nullptr);
    } else if (m == "Inhibit") {
        const char* app = nullptr;
        const char* reason = nullptr;
        guint32 flags = 0;
        g_variant_get(params, "(&su&su)", &app, nullptr, &reason, &flags);
        say(std::string("inhibit ") + app + " " + std::to_string(flags) + " " + reason);
        // Uninhibit keeps its entry in the map, so as long as clients release only cookies they
        // were given, none is handed out twice: after 1 is released, the next is still 2.
        const guint32 cookie = static_cast<guint32>(inhibitors.size() + 1);
        inhibitors[cookie] = app;
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", cookie));
    } else if (m == "Uninhibit") {
        guint32 cookie = 0;
        g_variant_get(params, "(u)", &cookie);
        say("uninhibit " + inhibitors[cookie]);
        g_dbus_method_invocation_return_value(invocation, nullptr);
    } else {
        // This is IsInhibited, as GDBus turns away methods that kManagerXml does not declare. The
        // answer is FALSE whatever inhibitors holds.
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", FALSE));
    }
}

const GDBusInterfaceVTable kManagerVTable{on_manager, nullptr, nullptr, {}};

// Addresses the signal to the first client registered as app, not to the whole bus. Takes over
// params, which is null for a signal without arguments.
void send(const std::string& app, const char* signal, GVariant* params) {
    for (const auto& c : clients) {
        if (c.app != app) continue;
        g_dbus_connection_emit_signal(bus, c.sender.c_str(), c.path.c_str(), kClientInterface, signal, params,
                                      nullptr);
        // Waits until the signal is written out, so that it does not linger in the connection's
        // queue.
        g_dbus_connection_flush_sync(bus, nullptr, nullptr);
        return;
    }
    // Emitting would have consumed the floating reference. With no client to send to, it is sunk
    // and dropped here to free the variant.
    if (params != nullptr) g_variant_unref(g_variant_ref_sink(params));
}

void on_command(const std::string& verb, const std::string& app) {
    if (verb == "query")
        send(app, "QueryEndSession", g_variant_new("(u)", 0u));
    else if (verb == "cancel")
        send(app, "CancelEndSession", nullptr);
    else if (verb == "end")
        send(app, "EndSession", g_variant_new("(u)", 0u));
    else if (verb == "stop")
        send(app, "Stop", nullptr);
}

// Needs bus to be set. The connection takes its own reference to the interface, so the parsed node
// can be released at once.
void register_object(const char* xml, const char* path, const GDBusInterfaceVTable* vtable) {
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(xml, nullptr);
    g_dbus_connection_register_object(bus, path, node->interfaces[0], vtable, nullptr, nullptr, nullptr);
    g_dbus_node_info_unref(node);
}

}  // namespace

int main() {
    bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (bus == nullptr) return 1;
    register_object(kManagerXml, "/org/gnome/SessionManager", &kManagerVTable);
    // Must be ready before serve runs the main loop, because the first RegisterClient reads it.
    client_node = g_dbus_node_info_new_for_xml(kClientXml, nullptr);
    return standin::serve(bus, "org.gnome.SessionManager", on_command);
}
