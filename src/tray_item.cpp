/*
 * Publishes a tray icon and its menu as two D-Bus objects and keeps the icon registered with the
 * desktop's StatusNotifierWatcher. When the watcher appears the item registers, retrying on
 * failure, then asks whether a host is there; set_state joins both answers and reports a change
 * through on_shown_. Answers arrive asynchronously, so appearance_ and host_turn_ mark which of
 * them still count. In the other direction, hosts read properties and send clicks, which reach
 * get_property and call through the vtable. Changes made by show and set_language are only
 * announced by signals; hosts then fetch the new content.
 */
#include "tray_item.hpp"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "kavrel/commands/identity.hpp"

namespace kavrel::shell {

namespace {

constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
// emit recognises the menu by comparing this pointer, not the text, so menu signals must be sent
// with this constant itself.
constexpr const char* kMenuInterface = "com.canonical.dbusmenu";
// The watcher is told only a bus name, so hosts look for the item at this conventional path.
constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kMenuPath = "/MenuBar";
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr const char* kTitle = commands::kProductName;
constexpr int kCallTimeoutMs = 5000;
// A refused registration is tried again after pauses that double from the first to the longest, for as long
// as a panel that has just started may need to serve its watcher.
constexpr guint kFirstPauseMs = 50;
constexpr guint kLongestPauseMs = 1000;
constexpr std::chrono::milliseconds kRetryFor{10000};

// The constructor takes the interfaces by position: the item first, the menu second. GDBus checks
// incoming calls against these signatures before passing them on, so the formats that call unpacks
// have to match the argument types declared here.
constexpr const char* kIntrospection = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewTitle"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
  <interface name="com.canonical.dbusmenu">
    <property name="Version" type="u" access="read"/>
    <property name="TextDirection" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="IconThemePath" type="as" access="read"/>
    <method name="GetLayout">
      <arg name="parentId" type="i" direction="in"/><arg name="recursionDepth" type="i" direction="in"/>
      <arg name="propertyNames" type="as" direction="in"/>
      <arg name="revision" type="u" direction="out"/><arg name="layout" type="(ia{sv}av)" direction="out"/>
    </method>
    <method name="GetGroupProperties">
      <arg name="ids" type="ai" direction="in"/><arg name="propertyNames" type="as" direction="in"/>
      <arg name="properties" type="a(ia{sv})" direction="out"/>
    </method>
    <method name="GetProperty">
      <arg name="id" type="i" direction="in"/><arg name="name" type="s" direction="in"/>
      <arg name="value" type="v" direction="out"/>
    </method>
    <method name="Event">
      <arg name="id" type="i" direction="in"/><arg name="eventId" type="s" direction="in"/>
      <arg name="data" type="v" direction="in"/><arg name="timestamp" type="u" direction="in"/>
    </method>
    <method name="EventGroup">
      <arg name="events" type="a(isvu)" direction="in"/><arg name="idErrors" type="ai" direction="out"/>
    </method>
    <method name="AboutToShow">
      <arg name="id" type="i" direction="in"/><arg name="needUpdate" type="b" direction="out"/>
    </method>
    <method name="AboutToShowGroup">
      <arg name="ids" type="ai" direction="in"/><arg name="updatesNeeded" type="ai" direction="out"/>
      <arg name="idErrors" type="ai" direction="out"/>
    </method>
    <signal name="ItemsPropertiesUpdated">
      <arg name="updatedProps" type="a(ia{sv})"/><arg name="removedProps" type="a(ias)"/>
    </signal>
    <signal name="LayoutUpdated"><arg name="revision" type="u"/><arg name="parent" type="i"/></signal>
    <signal name="ItemActivationRequested"><arg name="id" type="i"/><arg name="timestamp" type="u"/></signal>
  </interface>
</node>)xml";

// Packs the image as an array with a single (width, height, bytes) entry and returns it as a
// floating reference.
GVariant* pixmaps(const TrayImage& rgba) {
    // SNI wants ARGB32 in network byte order.
    std::vector<std::uint8_t> argb(rgba.size());
    for (std::size_t i = 0; i < rgba.size(); i += 4) {
        // Alpha moves from last to first: the RGBA bytes 25 63 EB FF become FF 25 63 EB. Written
        // byte by byte, the result does not depend on the machine's byte order.
        argb[i] = rgba[i + 3];
        argb[i + 1] = rgba[i];
        argb[i + 2] = rgba[i + 1];
        argb[i + 3] = rgba[i + 2];
    }
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("a(iiay)"));
    // GLib copies the bytes here, so argb may go out of scope on return.
    GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
    g_variant_builder_add(&b, "(ii@ay)", kTrayImageSize, kTrayImageSize, bytes);
    return g_variant_builder_end(&b);
}

void on_method(GDBusConnection*, const char*, const char*, const char* interface, const char* method,
               GVariant* params, GDBusMethodInvocation* invocation, gpointer data) {
    static_cast<StatusNotifierItem*>(data)->call(interface, method, params, invocation);
}

GVariant* on_get(GDBusConnection*, const char*, const char*, const char* interface, const char* name,
                 GError**, gpointer data) {
    return static_cast<StatusNotifierItem*>(data)->get_property(interface, name);
}

// No setter is needed, as every declared property is read-only.
const GDBusInterfaceVTable kVTable{on_method, on_get, nullptr, {}};

// A call on its way: the item, the watcher's appearance it was made for and, for a host question, its turn.
struct Pending {
    // Not owned, and possibly destroyed by the time the call ends. Callbacks must look at what
    // finish returns before they touch it.
    StatusNotifierItem* item;
    std::uint64_t appearance;
    std::uint64_t turn;
};

// The answer of an asynchronous call, or nullopt when the item is gone (its calls were cancelled).
std::optional<GVariant*> finish(GObject* source, GAsyncResult* result) {
    // There are three outcomes: nullopt for a cancelled call, a null reply for one that failed in
    // another way, and otherwise a reply that the caller must unref.
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    const bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
    if (error != nullptr) g_error_free(error);
    if (cancelled) return std::nullopt;
    return reply;
}

}  // namespace

StatusNotifierItem::StatusNotifierItem(GDBusConnection* bus, const TrayHandlers& handlers,
                                       std::function<void(bool)> shown)
    : bus_(G_DBUS_CONNECTION(g_object_ref(bus))), handlers_(handlers), on_shown_(std::move(shown)) {
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
    // The objects are registered before the name is requested and the watcher is watched, so a
    // host that follows up a registration finds them in place.
    objects_[0] = g_dbus_connection_register_object(bus_, kItemPath, node->interfaces[0], &kVTable, this,
                                                    nullptr, nullptr);
    objects_[1] = g_dbus_connection_register_object(bus_, kMenuPath, node->interfaces[1], &kVTable, this,
                                                    nullptr, nullptr);
    // Each registration holds its own reference to its interface description, so the parsed tree
    // can be dropped.
    g_dbus_node_info_unref(node);
    // The process id keeps the names of several running instances apart: process 4242 gets
    // org.kde.StatusNotifierItem-4242-1.
    bus_name_ = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-1";
    name_id_ = g_bus_own_name_on_connection(bus_, bus_name_.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE, nullptr,
                                            nullptr, nullptr, nullptr);
    // A host that registers (all watchers) or leaves (KDE's) says so on the watcher's interface.
    subscriptions_[0] = g_dbus_connection_signal_subscribe(
        bus_, kWatcherName, kWatcherName, nullptr, kWatcherPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        &StatusNotifierItem::on_watcher_signal, this, nullptr);
    // Other watchers forget a host without a word when its name goes away; hosts go by
    // org.kde.StatusNotifierHost-… or org.freedesktop.StatusNotifierHost-….
    subscriptions_[1] = g_dbus_connection_signal_subscribe(
        bus_, "org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged", "/org/freedesktop/DBus",
        "org.kde", G_DBUS_SIGNAL_FLAGS_MATCH_ARG0_NAMESPACE, &StatusNotifierItem::on_name_lost, this,
        nullptr);
    // A namespace match covers one prefix, so the second family of host names needs its own
    // subscription. Both let through many unrelated names, which on_name_lost filters out.
    subscriptions_[2] = g_dbus_connection_signal_subscribe(
        bus_, "org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged", "/org/freedesktop/DBus",
        "org.freedesktop", G_DBUS_SIGNAL_FLAGS_MATCH_ARG0_NAMESPACE, &StatusNotifierItem::on_name_lost, this,
        nullptr);
    // Both callbacks come on the main loop: at once with the watcher's present state, then at each change.
    watch_id_ = g_bus_watch_name_on_connection(bus_, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                               &StatusNotifierItem::on_watcher_appeared,
                                               &StatusNotifierItem::on_watcher_vanished, this, nullptr);
}

StatusNotifierItem::~StatusNotifierItem() {
    // Calls still on their way hold a raw pointer to this item, and their callbacks run later from
    // the main loop. Cancelling makes finish return nullopt there, so they leave without using the
    // pointer.
    g_cancellable_cancel(cancel_);
    if (retry_ != 0) g_source_remove(retry_);
    g_bus_unwatch_name(watch_id_);
    for (guint id : subscriptions_) g_dbus_connection_signal_unsubscribe(bus_, id);
    // An id of 0 means that the registration in the constructor failed and there is nothing to
    // undo.
    for (guint id : objects_)
        if (id != 0) g_dbus_connection_unregister_object(bus_, id);
    g_bus_unown_name(name_id_);
    g_object_unref(cancel_);
    // The connection is released last because the steps above still use it.
    g_object_unref(bus_);
}

void StatusNotifierItem::on_watcher_appeared(GDBusConnection*, const char*, const char*, gpointer data) {
    auto* self = static_cast<StatusNotifierItem*>(data);
    // Answers to calls made for an earlier appearance carry the old number and are dropped.
    ++self->appearance_;
    self->watcher_ = true;
    // Not shown until the watcher answers; the status icon, if any, stays meanwhile.
    self->registered_ = false;
    // These two are written directly, not through set_state, so on_shown_ is not called yet. The
    // answer to the registration or to the host question settles what is reported.
    self->host_ = false;
    self->start_registering();
}

void StatusNotifierItem::on_watcher_vanished(GDBusConnection*, const char*, gpointer data) {
    auto* self = static_cast<StatusNotifierItem*>(data);
    // Counted here as well, so an answer from the watcher that has just left cannot mark the item
    // as registered.
    ++self->appearance_;
    self->watcher_ = false;
    // A pending retry would call a watcher that is gone; the next appearance starts a new round.
    if (self->retry_ != 0) g_source_remove(self->retry_);
    self->retry_ = 0;
    self->set_state(false, false);
}

void StatusNotifierItem::on_watcher_signal(GDBusConnection*, const char*, const char*, const char*,
                                           const char* signal, GVariant*, gpointer data) {
    auto* self = static_cast<StatusNotifierItem*>(data);
    // Without a watcher there is nothing to update; its next appearance starts registration and
    // the host question afresh.
    if (!self->watcher_) return;
    if (g_strcmp0(signal, "StatusNotifierHostRegistered") == 0) {
        // Some watchers take items only while a host is there: register again, and show at once.
        ++self->host_turn_;
        // With the turn moved on, a late "no" to a question asked before this host came can no
        // longer undo this.
        self->host_ = true;
        self->set_state(self->registered_, true);
        self->start_registering();
    } else if (g_strcmp0(signal, "StatusNotifierHostUnregistered") == 0) {
        self->ask_for_host();  // another host may still be there
    }
}

void StatusNotifierItem::on_name_lost(GDBusConnection*, const char*, const char*, const char*, const char*,
                                      GVariant* params, gpointer data) {
    auto* self = static_cast<StatusNotifierItem*>(data);
    const char* name = nullptr;
    const char* owner = nullptr;
    // The arguments are the name, its old owner and its new owner. The strings are borrowed from
    // params and are valid only during this callback.
    g_variant_get(params, "(&s&s&s)", &name, nullptr, &owner);
    // An empty new owner means that the name has left the bus. This matters only while the item
    // counts as shown, and even then it leads to a question, because the watcher may still know
    // another host.
    if (*owner == '\0' && self->registered_ && self->host_ &&
        std::strstr(name, "StatusNotifierHost") != nullptr)
        self->ask_for_host();
}

// Begins a full new round: the shortest pause, a new deadline and no timer left over from the
// round before. Use register_item instead to try again within the current round.
void StatusNotifierItem::start_registering() {
    pause_ms_ = kFirstPauseMs;
    // The monotonic clock counts microseconds, so 10000 ms become 10,000,000. Changes to the wall
    // clock do not move the deadline.
    tries_end_ = g_get_monotonic_time() + kRetryFor.count() * G_TIME_SPAN_MILLISECOND;
    if (retry_ != 0) g_source_remove(retry_);
    retry_ = 0;
    register_item();
}

// Allows one registration call at a time. Requests made while one is out are folded into a single
// flag, which on_registered turns into one further call.
void StatusNotifierItem::register_item() {
    if (calling_) {
        call_again_ = true;
        return;
    }
    calling_ = true;
    // With NO_AUTO_START the call does not make the bus launch a watcher. The reply's type is left
    // open, since only success or failure matters.
    g_dbus_connection_call(bus_, kWatcherName, kWatcherPath, kWatcherName, "RegisterStatusNotifierItem",
                           g_variant_new("(s)", bus_name_.c_str()), nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START,
                           kCallTimeoutMs, cancel_, &StatusNotifierItem::on_registered,
                           new Pending{this, appearance_, 0});
}

void StatusNotifierItem::on_registered(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
    // This comes before any use of pending->item, which is valid only if the call was not
    // cancelled.
    auto reply = finish(source, result);
    if (!reply) return;  // the item is gone
    StatusNotifierItem* self = pending->item;
    self->calling_ = false;
    if (*reply != nullptr) g_variant_unref(*reply);
    // Something changed while the call was out, such as a new watcher or host, so this answer is
    // set aside and the repeated call decides. If the watcher has gone, the request is dropped,
    // since its next appearance registers anyway.
    if (self->call_again_) {
        self->call_again_ = false;
        if (self->watcher_) self->register_item();
        return;
    }
    // The watcher went away or came again meanwhile: that later event decides.
    if (pending->appearance != self->appearance_) return;
    // The reply was released above; here the pointer only tells success from failure. What is
    // known of the host is kept, so a successful retry can show the item at once.
    if (*reply == nullptr) {
        self->set_state(false, self->host_);
        self->retry_later();
        return;
    }
    // Shown once the watcher says a host is there, at once when it has said so already; asking first keeps
    // the status icon from flashing up beside a panel that shows the item.
    self->registered_ = true;
    if (self->host_) self->set_state(true, true);
    // Asked even when host_ is already set, so that the watcher's own answer replaces the
    // assumption.
    self->ask_for_host();
}

// Does nothing if a retry is already waiting or the next one would fall after the deadline. The
// pauses run 50, 100, 200, 400, 800 and then 1000 ms. If each refusal came at once, the last try
// would start about 9.55 seconds into the round, because another 1000 ms would pass the limit of
// 10.
void StatusNotifierItem::retry_later() {
    if (retry_ != 0 || g_get_monotonic_time() + pause_ms_ * G_TIME_SPAN_MILLISECOND > tries_end_) return;
    retry_ = g_timeout_add(pause_ms_, &StatusNotifierItem::on_retry, this);
    pause_ms_ = std::min(pause_ms_ * 2, kLongestPauseMs);
}

gboolean StatusNotifierItem::on_retry(gpointer data) {
    auto* self = static_cast<StatusNotifierItem*>(data);
    // The source ends with this call, so its id is cleared first; otherwise a later
    // g_source_remove would be given a dead id.
    self->retry_ = 0;
    // The watcher may have left, or another call may have succeeded, since the timer was set.
    if (self->watcher_ && !self->registered_) self->register_item();
    return G_SOURCE_REMOVE;
}

void StatusNotifierItem::ask_for_host() {
    // Each question takes the next turn and only the newest answer counts: with turns 4 and 5 both
    // out, the answer to 4 is ignored whichever comes first.
    g_dbus_connection_call(bus_, kWatcherName, kWatcherPath, "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", kWatcherName, "IsStatusNotifierHostRegistered"),
                           G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallTimeoutMs, cancel_,
                           &StatusNotifierItem::on_host_answer, new Pending{this, appearance_, ++host_turn_});
}

void StatusNotifierItem::on_host_answer(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
    auto reply = finish(source, result);
    if (!reply) return;  // the item is gone
    StatusNotifierItem* self = pending->item;
    // A watcher that does not say whether it has a host is taken to have one, as before that question
    // existed.
    bool host = true;
    // A failed call or a value that is not a boolean leaves host at true. The reply is released
    // before the check for stale answers, so an ignored answer does not leak.
    if (*reply != nullptr) {
        GVariant* value = nullptr;
        g_variant_get(*reply, "(v)", &value);
        if (g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN)) host = g_variant_get_boolean(value);
        g_variant_unref(value);
        g_variant_unref(*reply);
    }
    // Stale if the watcher has changed, a newer question was asked, or a host announced itself in
    // the meantime.
    if (pending->appearance != self->appearance_ || pending->turn != self->host_turn_) return;
    self->set_state(self->registered_, host);
}

// Stores both facts but reports only a change of their conjunction: going from registered without
// a host to not registered calls nothing, while gaining the host does. The callback runs last,
// when the fields already hold the new state.
void StatusNotifierItem::set_state(bool registered, bool host) {
    registered_ = registered;
    host_ = host;
    const bool shown = registered && host;
    if (shown == shown_) return;
    shown_ = shown;
    on_shown_(shown);
}

void StatusNotifierItem::emit(const char* interface, const char* signal, GVariant* params) {
    // With no destination the signal goes to all subscribers. The call takes over floating params,
    // so callers do not unref them.
    g_dbus_connection_emit_signal(bus_, nullptr, interface == kMenuInterface ? kMenuPath : kItemPath,
                                  interface, signal, params, nullptr);
}

// The signals carry no content; hosts answer them by reading the properties again. The fields must
// therefore be set before each signal. An unchanged image sends nothing, whereas the tooltip is
// announced on every call.
void StatusNotifierItem::show(const TrayImage& image, std::string tooltip) {
    if (image != image_) {
        image_ = image;
        emit(kItemInterface, "NewIcon", nullptr);
    }
    tooltip_ = std::move(tooltip);
    emit(kItemInterface, "NewToolTip", nullptr);
}

void StatusNotifierItem::set_language(bool english) {
    if (english == english_) return;
    english_ = english;
    // The revision rises before the signal, so the GetLayout that follows returns the number
    // announced. Parent 0 is the root, which tells hosts that the whole menu is out of date.
    ++revision_;
    emit(kMenuInterface, "LayoutUpdated", g_variant_new("(ui)", revision_, 0));
}

// Returns a floating dictionary that the caller must hand to a container or sink. An id without an
// entry gives an empty dictionary, not null. Id 0 is dbusmenu's root, so no menu entry may use it.
GVariant* StatusNotifierItem::item_properties(int id) {
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("a{sv}"));
    const commands::TrayMenuEntry* entry = commands::tray_menu_entry(id);
    if (id == 0) {  // the menu itself
        g_variant_builder_add(&b, "{sv}", "children-display", g_variant_new_string("submenu"));
    } else if (entry != nullptr && !entry->item) {
        g_variant_builder_add(&b, "{sv}", "type", g_variant_new_string("separator"));
    } else if (entry != nullptr) {
        const std::string label(entry->label(english_));
        g_variant_builder_add(&b, "{sv}", "label", g_variant_new_string(label.c_str()));
        g_variant_builder_add(&b, "{sv}", "enabled", g_variant_new_boolean(TRUE));
        g_variant_builder_add(&b, "{sv}", "visible", g_variant_new_boolean(TRUE));
    }
    return g_variant_builder_end(&b);
}

// Builds the root with one level of children. Each child is a full (id, properties, children) node
// with an empty child list, boxed in a variant as the av type requires.
GVariant* StatusNotifierItem::menu_layout() {
    GVariantBuilder children;
    g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
    for (const auto& entry : commands::kTrayMenu) {
        GVariant* child = g_variant_new("(i@a{sv}@av)", entry.id, item_properties(entry.id),
                                        g_variant_new_array(G_VARIANT_TYPE_VARIANT, nullptr, 0));
        g_variant_builder_add(&children, "v", child);
    }
    return g_variant_new("(i@a{sv}@av)", 0, item_properties(0), g_variant_builder_end(&children));
}

// The values are floating and GDBus takes them over. A property added to kIntrospection needs a
// branch here too, or reading it ends in the null return.
GVariant* StatusNotifierItem::get_property(const char* interface, const char* name) {
    const std::string n = name;
    if (g_strcmp0(interface, kMenuInterface) == 0) {
        if (n == "Version") return g_variant_new_uint32(3);
        if (n == "TextDirection") return g_variant_new_string("ltr");
        if (n == "Status") return g_variant_new_string("normal");
        if (n == "IconThemePath") return g_variant_new_strv(nullptr, 0);
        return nullptr;
    }
    if (n == "Category") return g_variant_new_string("ApplicationStatus");
    if (n == "Id") return g_variant_new_string("main");
    if (n == "Title") return g_variant_new_string(kTitle);
    if (n == "Status") return g_variant_new_string("Active");
    if (n == "WindowId") return g_variant_new_int32(0);
    if (n == "IconName") return g_variant_new_string("");
    if (n == "IconPixmap") return pixmaps(image_);
    // Tells hosts that a primary click should call Activate and not open the menu.
    if (n == "ItemIsMenu") return g_variant_new_boolean(FALSE);
    if (n == "Menu") return g_variant_new_object_path(kMenuPath);
    if (n == "ToolTip") {
        return g_variant_new("(s@a(iiay)ss)", "", g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0),
                             kTitle, tooltip_.c_str());
    }
    return nullptr;
}

// Every path answers the invocation exactly once, since returning a value or an error gives it up.
// Handlers run after the answer, so the host does not wait for them.
void StatusNotifierItem::call(const char* interface, const char* method, GVariant* params,
                              GDBusMethodInvocation* invocation) {
    // Copied because the name is still compared after the reply has given up the invocation it
    // came with.
    const std::string m = method;
    if (g_strcmp0(interface, kItemInterface) == 0) {
        // Every item method gets an empty reply, but only Activate has an effect.
        g_dbus_method_invocation_return_value(invocation, nullptr);
        if (m == "Activate") handlers_.activate();
        return;
    }
    if (m == "GetLayout") {
        g_dbus_method_invocation_return_value(invocation,
                                              g_variant_new("(u@(ia{sv}av))", revision_, menu_layout()));
    } else if (m == "GetGroupProperties") {
        GVariantIter* ids = nullptr;
        g_variant_get(params, "(aias)", &ids, nullptr);
        GVariantBuilder b;
        g_variant_builder_init(&b, G_VARIANT_TYPE("a(ia{sv})"));
        gint32 id = 0;
        // Each requested id gets an entry in the answer, in the order asked; an unknown one comes
        // back with no properties.
        while (g_variant_iter_next(ids, "i", &id))
            g_variant_builder_add(&b, "(i@a{sv})", id, item_properties(id));
        g_variant_iter_free(ids);
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(a(ia{sv}))", &b));
    } else if (m == "GetProperty") {
        gint32 id = 0;
        const char* name = nullptr;
        g_variant_get(params, "(i&s)", &id, &name);
        GVariant* props = item_properties(id);
        GVariant* value = g_variant_lookup_value(props, name, nullptr);
        // No container took this dictionary, so its floating reference is sunk first and then
        // dropped. The lookup has to come before this.
        g_variant_unref(g_variant_ref_sink(props));
        if (value == nullptr) value = g_variant_new_string("");
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
    } else if (m == "Event" || m == "EventGroup") {
        // Both forms of the call are gathered into one list. The kinds are copied because they are
        // borrowed from params, while the list is used after the reply.
        std::vector<std::pair<int, std::string>> events;
        if (m == "Event") {
            gint32 id = 0;
            const char* kind = nullptr;
            g_variant_get(params, "(i&svu)", &id, &kind, nullptr, nullptr);
            events.emplace_back(id, kind);
            g_dbus_method_invocation_return_value(invocation, nullptr);
        } else {
            GVariantIter* iter = nullptr;
            g_variant_get(params, "(a(isvu))", &iter);
            gint32 id = 0;
            const char* kind = nullptr;
            while (g_variant_iter_next(iter, "(i&svu)", &id, &kind, nullptr, nullptr))
                events.emplace_back(id, kind);
            g_variant_iter_free(iter);
            // The list of failed ids is always empty, even if the group named an id that has no
            // entry.
            g_dbus_method_invocation_return_value(
                invocation, g_variant_new("(@ai)", g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0)));
        }
        // Other event kinds, separators and unknown ids are passed over without stopping the rest
        // of the group.
        for (const auto& [id, kind] : events) {
            const commands::TrayMenuEntry* entry = commands::tray_menu_entry(id);
            if (kind == "clicked" && entry != nullptr && entry->item) handlers_.clicked(*entry->item);
        }
    } else if (m == "AboutToShow") {
        // No update is needed before showing, since LayoutUpdated already announces changes to the
        // menu.
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", FALSE));
    } else if (m == "AboutToShowGroup") {
        g_dbus_method_invocation_return_value(
            invocation, g_variant_new("(@ai@ai)", g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0),
                                      g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0)));
    } else {
        // A menu method added to kIntrospection without a branch above ends here.
        g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod",
                                                   method);
    }
}

}  // namespace kavrel::shell
