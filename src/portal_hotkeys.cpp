/*
 * Binds the program's global hot keys through the desktop portal on D-Bus and passes presses and
 * the list of unbound keys to callbacks. Turning on runs two requests in turn, CreateSession and
 * then BindShortcuts; the outcome of each comes as a Response signal, which on_signal hands to
 * on_response. phase_ tells which answer is awaited, wanted_ whether the caller still wants the
 * keys, and session_ names the session that presses must carry. Work is asynchronous, so turning
 * off midway leaves state that a later answer settles.
 */
#include "portal_hotkeys.hpp"

#include <algorithm>
#include <memory>
#include <utility>

namespace kavrel::shell {

namespace {

constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kShortcuts = "org.freedesktop.portal.GlobalShortcuts";
constexpr const char* kRequest = "org.freedesktop.portal.Request";
constexpr const char* kSession = "org.freedesktop.portal.Session";

// Where the portal answers a request made with token: ".../request/1_42/TOKEN" for the caller ":1.42".
std::string request_path(GDBusConnection* bus, const std::string& token) {
    // The + 1 skips the colon that starts a unique name, and the portal's path has underscores for
    // its dots.
    std::string sender = g_dbus_connection_get_unique_name(bus) + 1;
    std::replace(sender.begin(), sender.end(), '.', '_');
    return std::string(kPortalPath) + "/request/" + sender + "/" + token;
}

// A string or object path value of a results dictionary, else empty.
std::string lookup_path(GVariant* dict, const char* key) {
    GVariant* value = g_variant_lookup_value(dict, key, nullptr);
    if (value == nullptr) return {};
    std::string out;
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING) ||
        g_variant_is_of_type(value, G_VARIANT_TYPE_OBJECT_PATH))
        out = g_variant_get_string(value, nullptr);
    g_variant_unref(value);
    return out;
}

// Zero stands for no subscription. Since the id is taken by reference and reset, calling this
// twice on the same field does nothing the second time.
void unsubscribe(GDBusConnection* bus, guint& id) {
    if (id != 0) g_dbus_connection_signal_unsubscribe(bus, id);
    id = 0;
}

}  // namespace

// Asks for the interface's version property and answers later, from the call's callback. A failed
// call, a value that is not a uint32, or version 0 gives false; version 1 or above gives true.
void ask_shortcuts_portal(GDBusConnection* bus, std::function<void(bool)> answer) {
    using Answer = std::function<void(bool)>;
    g_dbus_connection_call(
        bus, kPortalName, kPortalPath, "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", kShortcuts, "version"), G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, -1,
        nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
            // Takes back the heap copy made for the call, so it is freed once the answer has been
            // given, on failure too.
            std::unique_ptr<Answer> answer(static_cast<Answer*>(data));
            GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
            bool offered = false;
            if (reply != nullptr) {
                GVariant* version = nullptr;
                g_variant_get(reply, "(v)", &version);
                offered = g_variant_is_of_type(version, G_VARIANT_TYPE_UINT32) &&
                          g_variant_get_uint32(version) >= 1;
                g_variant_unref(version);
                g_variant_unref(reply);
            }
            (*answer)(offered);
        },
        new Answer(std::move(answer)));
}

PortalHotkeys::PortalHotkeys(GDBusConnection* bus, Press press, Report report, std::function<bool()> english)
    : bus_(G_DBUS_CONNECTION(g_object_ref(bus))),
      press_(std::move(press)),
      report_(std::move(report)),
      english_(std::move(english)) {}

PortalHotkeys::~PortalHotkeys() {
    // Cancelled first, so that a call still in flight finishes as cancelled and on_call_done
    // returns before it touches this object.
    g_cancellable_cancel(cancel_);
    wanted_ = false;
    close_session();
    // close_session keeps this subscription while a session is being made, and its callback holds
    // a bare pointer to this object, so it is dropped here as well.
    unsubscribe(bus_, response_sub_);
    g_object_unref(cancel_);
    g_object_unref(bus_);
}

// The counter moves before use, so 4 gives "kavrel5". A fresh token gives each request a path of
// its own, and a late answer to an earlier one does not match the new subscription.
std::string PortalHotkeys::next_token() {
    return "kavrel" + std::to_string(++tokens_);
}

// Turning on starts a session only from Closed. Off and on again while Creating sends no second
// request: the phase stays, wanted_ is true again, and the session under way is used when its
// answer comes.
void PortalHotkeys::set_enabled(bool on) {
    wanted_ = on;
    if (!on) {
        close_session();
        return;
    }
    switch (phase_) {
        case Phase::Closed: {
            phase_ = Phase::Creating;
            const std::string token = next_token();
            GVariantBuilder options;
            g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
            g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
            g_variant_builder_add(&options, "{sv}", "session_handle_token",
                                  g_variant_new_string(token.c_str()));
            request("CreateSession", g_variant_new("(a{sv})", &options), token);
            return;
        }
        case Phase::Creating:
        case Phase::Binding:
            return;  // the portal's answer reports
        case Phase::Bound:
            // Already bound, so the last outcome is repeated without asking the desktop again.
            report_(failed_);
            return;
    }
}

// Sends one portal method and listens for its Response; token must be the handle_token inside
// params, or the path listened on would not be the one answered. There is one response
// subscription, so a new request replaces the last one's. A floating params is consumed by the
// call.
void PortalHotkeys::request(const char* method, GVariant* params, const std::string& token) {
    // Listening before asking: the answer may come before the call returns.
    unsubscribe(bus_, response_sub_);
    response_sub_ = g_dbus_connection_signal_subscribe(
        bus_, kPortalName, kRequest, "Response", request_path(bus_, token).c_str(), nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE, &PortalHotkeys::on_signal, this, nullptr);
    g_dbus_connection_call(bus_, kPortalName, kPortalPath, kShortcuts, method, params, G_VARIANT_TYPE("(o)"),
                           G_DBUS_CALL_FLAGS_NONE, -1, cancel_, &PortalHotkeys::on_call_done, this);
}

void PortalHotkeys::on_call_done(GObject* source, GAsyncResult* result, gpointer data) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    if (reply != nullptr) {
        g_variant_unref(reply);
        return;  // the answer comes as the request's Response
    }
    const bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
    g_error_free(error);
    if (cancelled) return;  // the binding is gone
    // No such method, or no portal any more: nothing is bound.
    auto* self = static_cast<PortalHotkeys*>(data);
    // Set before close_session, which otherwise takes Creating to mean that an answer is still due
    // and would keep both the phase and the response subscription.
    self->phase_ = Phase::Closed;
    self->close_session();
    self->fail_all();
}

// Serves the three kinds of subscription, told apart by interface: a request's Response, the
// session's Closed, and the shortcut signals. The last are subscribed by interface without a
// signal name, so name and parameter type are checked before unpacking, and the session handle
// before acting.
void PortalHotkeys::on_signal(GDBusConnection*, const char*, const char*, const char* interface,
                              const char* signal, GVariant* params, gpointer data) {
    auto* self = static_cast<PortalHotkeys*>(data);
    const std::string_view name = signal;
    if (g_strcmp0(interface, kRequest) == 0) {
        guint32 code = 0;
        GVariant* results = nullptr;
        g_variant_get(params, "(u@a{sv})", &code, &results);
        self->on_response(code, results);
        g_variant_unref(results);
        return;
    }
    if (g_strcmp0(interface, kSession) == 0) {
        // The desktop ended the session: nothing is bound any more.
        self->session_.clear();
        // With session_ already empty, this drops the subscriptions and resets the phase without
        // sending Close to a session that has ended.
        self->close_session();
        self->fail_all();
        return;
    }
    const char* session = nullptr;
    if (name == "Activated" && g_variant_is_of_type(params, G_VARIANT_TYPE("(osta{sv})"))) {
        const char* id = nullptr;
        // The & formats lend pointers into params, so session and id are not freed and hold only
        // during this call.
        g_variant_get(params, "(&o&sta{sv})", &session, &id, nullptr, nullptr);
        if (self->session_ != session) return;
        for (const auto& def : kHotkeys)
            if (def.id == id) self->press_(def.key);
    } else if (name == "ShortcutsChanged" && g_variant_is_of_type(params, G_VARIANT_TYPE("(oa(sa{sv}))"))) {
        GVariant* shortcuts = nullptr;
        g_variant_get(params, "(&o@a(sa{sv}))", &session, &shortcuts);
        // A change that arrives while still Binding is passed over, as the Response to that
        // request brings the list.
        if (self->session_ == session && self->phase_ == Phase::Bound) self->on_bound(shortcuts);
        g_variant_unref(shortcuts);
    }
}

void PortalHotkeys::on_response(guint32 code, GVariant* results) {
    unsubscribe(bus_, response_sub_);
    if (phase_ == Phase::Creating) {
        const std::string session = code == 0 ? lookup_path(results, "session_handle") : std::string();
        // Must come before close_session below: left at Creating, the phase would stay there with
        // no answer due, and a later turn on would wait for good.
        phase_ = Phase::Closed;
        if (session.empty()) {
            fail_all();
        } else if (!wanted_) {
            // Turned off while the session was being made.
            session_ = session;
            close_session();
        } else {
            on_session(session);
        }
        return;
    }
    if (phase_ != Phase::Binding) return;
    if (code != 0) {
        // Refused or cancelled as a whole: a later turn on asks again in a new session.
        close_session();
        fail_all();
        return;
    }
    // A missing or differently typed list gives null, which on_bound takes as no key bound.
    GVariant* shortcuts = g_variant_lookup_value(results, "shortcuts", G_VARIANT_TYPE("a(sa{sv})"));
    on_bound(shortcuts);
    if (shortcuts != nullptr) g_variant_unref(shortcuts);
}

// Subscribes to the session's signals before binding, so that a press, change or closing that
// follows at once is heard.
void PortalHotkeys::on_session(const std::string& session) {
    session_ = session;
    shortcuts_sub_ = g_dbus_connection_signal_subscribe(bus_, kPortalName, kShortcuts, nullptr, kPortalPath,
                                                        nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                                        &PortalHotkeys::on_signal, this, nullptr);
    closed_sub_ = g_dbus_connection_signal_subscribe(bus_, kPortalName, kSession, "Closed", session_.c_str(),
                                                     nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                                     &PortalHotkeys::on_signal, this, nullptr);
    bind();
}

void PortalHotkeys::bind() {
    phase_ = Phase::Binding;
    // Asked at every bind, so the descriptions follow the language in use when the session is
    // made.
    const bool english = english_();
    GVariantBuilder shortcuts;
    g_variant_builder_init(&shortcuts, G_VARIANT_TYPE("a(sa{sv})"));
    for (const auto& def : kHotkeys) {
        GVariantBuilder props;
        g_variant_builder_init(&props, G_VARIANT_TYPE_VARDICT);
        const std::string description(english ? def.en : def.vi);
        g_variant_builder_add(&props, "{sv}", "description", g_variant_new_string(description.c_str()));
        g_variant_builder_add(&props, "{sv}", "preferred_trigger",
                              g_variant_new_string(std::string(def.trigger).c_str()));
        // Adding the builder by pointer ends it and takes its contents, so props needs no
        // clearing; the same goes for shortcuts and options below.
        g_variant_builder_add(&shortcuts, "(sa{sv})", std::string(def.id).c_str(), &props);
    }
    const std::string token = next_token();
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
    request("BindShortcuts", g_variant_new("(oa(sa{sv})sa{sv})", session_.c_str(), &shortcuts, "", &options),
            token);
}

// A key is bound when the desktop lists it with a trigger; one it lists without a trigger is left unassigned.
void PortalHotkeys::on_bound(GVariant* shortcuts) {
    // Rebuilds the failed list from scratch, so it serves both the first answer and later changes.
    // With two keys listed and a third absent, the third's text alone is reported.
    phase_ = Phase::Bound;
    failed_.clear();
    for (const auto& def : kHotkeys) {
        bool bound = false;
        for (gsize i = 0; shortcuts != nullptr && i < g_variant_n_children(shortcuts); ++i) {
            const char* id = nullptr;
            GVariant* props = nullptr;
            g_variant_get_child(shortcuts, i, "(&s@a{sv})", &id, &props);
            if (def.id == id) {
                const char* trigger = nullptr;
                // An entry with no trigger_description counts as bound; one whose description is
                // an empty string does not. The borrowed trigger is read here, before props is
                // released.
                bound = !g_variant_lookup(props, "trigger_description", "&s", &trigger) || *trigger != '\0';
            }
            g_variant_unref(props);
        }
        if (!bound) failed_.emplace_back(def.text);
    }
    if (wanted_) report_(failed_);
}

// Can be called with no session open: ids of zero and an empty handle are skipped. The Close
// call's reply is not awaited, and local state is reset at once.
void PortalHotkeys::close_session() {
    unsubscribe(bus_, shortcuts_sub_);
    unsubscribe(bus_, closed_sub_);
    if (!session_.empty())
        g_dbus_connection_call(bus_, kPortalName, session_.c_str(), kSession, "Close", nullptr, nullptr,
                               G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
    session_.clear();
    failed_.clear();
    // A session still being made is closed when the portal names it.
    if (phase_ != Phase::Creating) {
        unsubscribe(bus_, response_sub_);
        phase_ = Phase::Closed;
    }
}

// Marks every hot key as unbound, and tells the caller unless the keys were turned off meanwhile.
// It leaves the phase alone, so callers set Closed first, which lets a later turn on try again.
void PortalHotkeys::fail_all() {
    failed_ = all_hotkey_texts();
    if (wanted_) report_(failed_);
}

}  // namespace kavrel::shell
