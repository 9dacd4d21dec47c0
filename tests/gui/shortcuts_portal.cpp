// A desktop portal with GlobalShortcuts for the tests: owns org.freedesktop.portal.Desktop on the session
// bus, answers CreateSession and BindShortcuts through their Request's Response signal, and sends Activated
// on command. Prints "ready", then "session PATH" for each session made, "bind ID TRIGGER DESCRIPTION" for
// each shortcut asked for, and "closed PATH" when a client closes its session. Reads commands from standard
// input, one a line: "activate ID" (Activated, then Deactivated), "refuse ID" (later binds leave it out),
// "unassign ID" (later binds list it without a trigger), "cancel" (the next bind is cancelled by the user),
// "change" (ShortcutsChanged with what a bind would give now), "close" (the portal ends the session).
#include <gio/gio.h>

#include <algorithm>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "standin.hpp"

namespace {

// Plays the portal for one session at a time. on_portal_call answers a client's call at once with
// a request path, then sends the real result as a Response signal from that path. What the client
// asked for stays in asked, while commands change refused, unassigned and cancel_next; bound
// combines them into the list that both a bind and the "change" command send. session_path and
// session_object are set by CreateSession and given up when the client, the portal or a newer
// session ends the current one.
constexpr const char* kPortalXml = R"xml(<node><interface name="org.freedesktop.portal.GlobalShortcuts">
  <method name="CreateSession">
    <arg type="a{sv}" name="options" direction="in"/><arg type="o" name="handle" direction="out"/>
  </method>
  <method name="BindShortcuts">
    <arg type="o" name="session_handle" direction="in"/><arg type="a(sa{sv})" name="shortcuts" direction="in"/>
    <arg type="s" name="parent_window" direction="in"/><arg type="a{sv}" name="options" direction="in"/>
    <arg type="o" name="request_handle" direction="out"/>
  </method>
  <signal name="Activated">
    <arg type="o" name="session_handle"/><arg type="s" name="shortcut_id"/><arg type="t" name="timestamp"/>
    <arg type="a{sv}" name="options"/>
  </signal>
  <signal name="Deactivated">
    <arg type="o" name="session_handle"/><arg type="s" name="shortcut_id"/><arg type="t" name="timestamp"/>
    <arg type="a{sv}" name="options"/>
  </signal>
  <signal name="ShortcutsChanged">
    <arg type="o" name="session_handle"/><arg type="a(sa{sv})" name="shortcuts"/>
  </signal>
  <property name="version" type="u" access="read"/>
</interface></node>)xml";

// Served at the path of the current session only. Close is its one method, so on_session_call does
// not look at the method name.
constexpr const char* kSessionXml = R"xml(<node><interface name="org.freedesktop.portal.Session">
  <method name="Close"/>
  <signal name="Closed"><arg type="a{sv}" name="details"/></signal>
  <property name="version" type="u" access="read"/>
</interface></node>)xml";

constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kShortcuts = "org.freedesktop.portal.GlobalShortcuts";

GDBusConnection* bus = nullptr;
// Kept for the whole run, since each CreateSession makes its object from it.
GDBusNodeInfo* session_node = nullptr;
// Empty when no session is open; session_object means something only while this is set.
std::string session_path;
// The unique bus name of the portal's latest caller, which is where respond sends its answer.
std::string client;
guint session_object = 0;
// The last shortcuts asked for, with their descriptions and preferred triggers.
std::vector<std::pair<std::string, std::string>> asked;  // id, preferred trigger
// Ids are only added to these two sets, so a refusal or a missing trigger lasts for the rest of
// the run.
std::set<std::string> refused;
std::set<std::string> unassigned;
// Holds for a single bind, which clears it again.
bool cancel_next = false;

using standin::say;

// Makes the sender's part of a request or session path as the portal interface defines it: the
// leading colon goes and dots become underscores, so ":1.42" gives "1_42". Needs a unique name,
// since the first character is dropped unseen.
std::string sender_part(const char* sender) {
    std::string s = sender + 1;
    std::replace(s.begin(), s.end(), '.', '_');
    return s;
}

// Falls back to "t" when the key is absent or its value is not a string, so that the path built
// from it still has a last element.
std::string token(GVariant* options, const char* key) {
    const char* value = nullptr;
    return g_variant_lookup(options, key, "&s", &value) ? value : "t";
}

// Sends the outcome to the caller alone. Code 0 means success and 1 that the user cancelled. The
// signal takes over results, so the caller must not release it.
void respond(const std::string& request, guint32 code, GVariant* results) {
    g_dbus_connection_emit_signal(bus, client.c_str(), request.c_str(), "org.freedesktop.portal.Request",
                                  "Response", g_variant_new("(u@a{sv})", code, results), nullptr);
}

// What a bind gives now: every shortcut asked for but the refused ones, each with its trigger.
GVariant* bound() {
    // With "a" and "b" asked for, "a" unassigned and "b" refused, the list holds just "a" with an
    // empty trigger_description. The array type is given up front, so that an empty list can be
    // built too, as before the first bind.
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("a(sa{sv})"));
    for (const auto& [id, trigger] : asked) {
        if (refused.count(id) != 0) continue;
        GVariantBuilder props;
        g_variant_builder_init(&props, G_VARIANT_TYPE_VARDICT);
        // The preferred trigger is handed back unchanged as the description, with no key names
        // made readable.
        const std::string shown = unassigned.count(id) != 0 ? "" : trigger;
        g_variant_builder_add(&props, "{sv}", "trigger_description", g_variant_new_string(shown.c_str()));
        // Adding the tuple also ends props, so it needs no end call of its own.
        g_variant_builder_add(&b, "(sa{sv})", id.c_str(), &props);
    }
    return g_variant_builder_end(&b);
}

void on_session_call(GDBusConnection*, const char*, const char* path, const char*, const char*, GVariant*,
                     GDBusMethodInvocation* invocation, gpointer) {
    say(std::string("closed ") + path);
    g_dbus_method_invocation_return_value(invocation, nullptr);
    // The reply is already queued, so the object can go. Clearing the path makes later "activate",
    // "change" and "close" commands do nothing.
    if (session_path == path) {
        g_dbus_connection_unregister_object(bus, session_object);
        session_path.clear();
    }
}

// Serves both interfaces: version is the only property either declares.
GVariant* on_get(GDBusConnection*, const char*, const char*, const char*, const char*, GError**, gpointer) {
    return g_variant_new_uint32(1);
}

const GDBusInterfaceVTable kSessionVTable{on_session_call, on_get, nullptr, {}};

void on_portal_call(GDBusConnection*, const char* sender, const char*, const char*, const char* method,
                    GVariant* params, GDBusMethodInvocation* invocation, gpointer) {
    const std::string m = method;
    client = sender;
    const std::string base = std::string(kPortalPath);
    if (m == "CreateSession") {
        GVariant* options = g_variant_get_child_value(params, 0);
        // A caller ":1.42" with handle_token "abc" gets a path ending in /request/1_42/abc. As the
        // client can work this out beforehand, it can listen for the Response before it makes the
        // call.
        const std::string request =
            base + "/request/" + sender_part(sender) + "/" + token(options, "handle_token");
        const std::string session =
            base + "/session/" + sender_part(sender) + "/" + token(options, "session_handle_token");
        g_variant_unref(options);
        // The request path goes out before the Response that respond sends below, so the client
        // gets them in that order.
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", request.c_str()));
        // The old object goes first, because a client that repeats its token asks for the same
        // path, and a path can hold an interface only once. The replaced session gets no Closed
        // signal.
        if (!session_path.empty()) g_dbus_connection_unregister_object(bus, session_object);
        session_path = session;
        session_object = g_dbus_connection_register_object(bus, session.c_str(), session_node->interfaces[0],
                                                           &kSessionVTable, nullptr, nullptr, nullptr);
        say("session " + session);
        GVariantBuilder results;
        g_variant_builder_init(&results, G_VARIANT_TYPE_VARDICT);
        g_variant_builder_add(&results, "{sv}", "session_handle", g_variant_new_string(session.c_str()));
        respond(request, 0, g_variant_builder_end(&results));
    } else if (m == "BindShortcuts") {
        const char* session = nullptr;
        GVariantIter* shortcuts = nullptr;
        GVariant* options = nullptr;
        // The iterator and the options are ours to release, while the session handle is borrowed
        // from params. The nullptr skips the parent window.
        g_variant_get(params, "(&oa(sa{sv})&s@a{sv})", &session, &shortcuts, nullptr, &options);
        const std::string request =
            base + "/request/" + sender_part(sender) + "/" + token(options, "handle_token");
        g_variant_unref(options);
        // A bind replaces the earlier list instead of adding to it. It is stored even when the
        // bind is then cancelled, so a later "change" reports it.
        asked.clear();
        const char* id = nullptr;
        GVariant* props = nullptr;
        while (g_variant_iter_next(shortcuts, "(&s@a{sv})", &id, &props)) {
            // These stay empty when the client leaves the key out, as a failed lookup does not
            // touch them.
            const char* trigger = "";
            const char* description = "";
            g_variant_lookup(props, "preferred_trigger", "&s", &trigger);
            g_variant_lookup(props, "description", "&s", &description);
            say(std::string("bind ") + id + " " + trigger + " " + description);
            asked.emplace_back(id, trigger);
            // g_variant_iter_next gives a new reference each round. trigger and description point
            // into props, so they are printed and copied before it is released.
            g_variant_unref(props);
        }
        g_variant_iter_free(shortcuts);
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", request.c_str()));
        GVariantBuilder results;
        g_variant_builder_init(&results, G_VARIANT_TYPE_VARDICT);
        if (cancel_next) {
            cancel_next = false;
            // Nothing was added to the builder, so a cancelled bind carries an empty dictionary.
            respond(request, 1, g_variant_builder_end(&results));
            return;
        }
        g_variant_builder_add(&results, "{sv}", "shortcuts", bound());
        respond(request, 0, g_variant_builder_end(&results));
    } else {
        g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod",
                                                   method);
    }
}

const GDBusInterfaceVTable kPortalVTable{on_portal_call, on_get, nullptr, {}};

// Without a destination the signal is broadcast, unlike respond's, so clients tell their own
// session by the handle or the path.
void to_session(const char* interface, const char* path, const char* signal, GVariant* params) {
    g_dbus_connection_emit_signal(bus, nullptr, path, interface, signal, params, nullptr);
}

void on_command(const std::string& verb, const std::string& arg) {
    if (verb == "activate" && !session_path.empty()) {
        // Microseconds become milliseconds: 5,000,000 gives 5000. Both signals carry the same
        // time.
        const guint64 now = static_cast<guint64>(g_get_real_time() / 1000);
        // The id is sent as typed, without a look at asked or refused, so a test can also activate
        // a shortcut that was never bound.
        for (const char* signal : {"Activated", "Deactivated"})
            to_session(kShortcuts, kPortalPath, signal,
                       g_variant_new("(ost@a{sv})", session_path.c_str(), arg.c_str(), now,
                                     g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0)));
    } else if (verb == "refuse") {
        // Nothing is sent for this or "unassign"; the next bind or "change" shows the effect.
        refused.insert(arg);
    } else if (verb == "unassign") {
        unassigned.insert(arg);
    } else if (verb == "cancel") {
        cancel_next = true;
    } else if (verb == "change" && !session_path.empty()) {
        to_session(kShortcuts, kPortalPath, "ShortcutsChanged",
                   g_variant_new("(o@a(sa{sv}))", session_path.c_str(), bound()));
    } else if (verb == "close" && !session_path.empty()) {
        // The signal comes from the session's own path, so it is sent before the path is cleared.
        // No "closed" line is printed, as that one reports a Close call from the client.
        to_session("org.freedesktop.portal.Session", session_path.c_str(), "Closed",
                   g_variant_new("(@a{sv})", g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0)));
        g_dbus_connection_unregister_object(bus, session_object);
        session_path.clear();
    }
    // Pushes out whatever the command emitted before the next line is read.
    g_dbus_connection_flush_sync(bus, nullptr, nullptr);
}

}  // namespace

int main() {
    bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (bus == nullptr) return 1;
    session_node = g_dbus_node_info_new_for_xml(kSessionXml, nullptr);
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kPortalXml, nullptr);
    // The object is in place before serve asks for the name, so a client that sees the name owned
    // finds the portal there.
    g_dbus_connection_register_object(bus, kPortalPath, node->interfaces[0], &kPortalVTable, nullptr, nullptr,
                                      nullptr);
    g_dbus_node_info_unref(node);
    return standin::serve(bus, "org.freedesktop.portal.Desktop", on_command);
}
