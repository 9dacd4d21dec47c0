#include "tray.hpp"

#include <unistd.h>

#include <cmath>

namespace kavrel::shell {

namespace {

constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kMenuInterface = "com.canonical.dbusmenu";
constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kMenuPath = "/MenuBar";
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr const char* kTitle = "ZEVRIN Kavrel";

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

// Menu entries by their dbusmenu id: 1 to 6 the items in menu order, 7 the separator before Quit.
constexpr int kSeparatorId = 7;
constexpr int kMenuOrder[] = {1, 2, 3, 4, 5, kSeparatorId, 6};

struct Rgb {
    std::uint8_t r, g, b;
};

Rgb dot_colour(core::ConnState state) {
    switch (state) {
        case core::ConnState::Disconnected:
            return {0x94, 0xA3, 0xB8};
        case core::ConnState::Connecting:
        case core::ConnState::Reconnecting:
            return {0xEA, 0xB3, 0x08};
        case core::ConnState::Connected:
            return {0x16, 0xA3, 0x4A};
        case core::ConnState::Error:
            return {0xDC, 0x26, 0x26};
    }
    return {0, 0, 0};
}

// Coverage of a disc at a pixel, softened over one pixel at its edge.
double disc(double x, double y, double cx, double cy, double r) {
    double d = std::hypot(x + 0.5 - cx, y + 0.5 - cy);
    return std::clamp(r - d + 0.5, 0.0, 1.0);
}

void blend(std::uint8_t* px, Rgb c, double a) {
    if (a <= 0) return;
    double under = px[3] / 255.0;
    double out = a + under * (1 - a);
    auto mix = [&](std::uint8_t top, std::uint8_t bottom) {
        return static_cast<std::uint8_t>(std::lround((top * a + bottom * under * (1 - a)) / out));
    };
    px[0] = mix(c.r, px[0]);
    px[1] = mix(c.g, px[1]);
    px[2] = mix(c.b, px[2]);
    px[3] = static_cast<std::uint8_t>(std::lround(out * 255));
}

GVariant* pixmaps(const TrayImage& rgba) {
    // SNI wants ARGB32 in network byte order.
    std::vector<std::uint8_t> argb(rgba.size());
    for (std::size_t i = 0; i < rgba.size(); i += 4) {
        argb[i] = rgba[i + 3];
        argb[i + 1] = rgba[i];
        argb[i + 2] = rgba[i + 1];
        argb[i + 3] = rgba[i + 2];
    }
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("a(iiay)"));
    GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
    g_variant_builder_add(&b, "(ii@ay)", kTrayImageSize, kTrayImageSize, bytes);
    return g_variant_builder_end(&b);
}

void on_method(GDBusConnection*, const char*, const char*, const char* interface, const char* method,
               GVariant* params, GDBusMethodInvocation* invocation, gpointer data) {
    static_cast<Tray*>(data)->call(interface, method, params, invocation);
}

GVariant* on_get(GDBusConnection*, const char*, const char*, const char* interface, const char* name,
                 GError**, gpointer data) {
    return static_cast<Tray*>(data)->get_property(interface, name);
}

const GDBusInterfaceVTable kVTable{on_method, on_get, nullptr, {}};

void on_status_icon_activate(GtkStatusIcon*, gpointer data) {
    static_cast<TrayHandlers*>(data)->activate();
}

void on_status_icon_menu(GtkStatusIcon*, guint, guint, gpointer data) {
    gtk_menu_popup_at_pointer(GTK_MENU(data), nullptr);
}

}  // namespace

TrayImage tray_image(core::ConnState state) {
    TrayImage img(kTrayImageSize * kTrayImageSize * 4, 0);
    const Rgb mark{0x25, 0x63, 0xEB};
    const Rgb white{0xFF, 0xFF, 0xFF};
    for (int y = 0; y < kTrayImageSize; ++y) {
        for (int x = 0; x < kTrayImageSize; ++x) {
            std::uint8_t* px = &img[(y * kTrayImageSize + x) * 4];
            // The mark: a rounded square with a white chevron, in the upper left.
            double sq = (x >= 1 && x < 23 && y >= 1 && y < 23) ? 1.0 : 0.0;
            if (sq > 0 && (x < 4 || x > 19) && (y < 4 || y > 19)) {
                double cx = x < 4 ? 4.5 : 19.5, cy = y < 4 ? 4.5 : 19.5;
                sq = disc(x, y, cx, cy, 3.5);
            }
            blend(px, mark, sq);
            bool stem = x >= 6 && x < 9 && y >= 6 && y < 18;
            bool arm = std::abs((x - 9) - std::abs(y - 12)) <= 1 && x >= 9 && x < 17 && y >= 5 && y < 19;
            if (sq > 0.5 && (stem || arm)) blend(px, white, 1.0);
            // The status dot, ringed in white, in the lower right quarter.
            blend(px, white, disc(x, y, 24, 24, 8));
            blend(px, dot_colour(state), disc(x, y, 24, 24, 6.5));
        }
    }
    return img;
}

Tray::Tray(TrayHandlers handlers) : handlers_(std::move(handlers)) {
    for (auto state : {core::ConnState::Disconnected, core::ConnState::Connecting, core::ConnState::Connected,
                       core::ConnState::Reconnecting, core::ConnState::Error})
        images_[static_cast<std::size_t>(state)] = tray_image(state);
}

Tray::~Tray() {
    if (bus_ != nullptr) {
        for (guint id : objects_)
            if (id != 0) g_dbus_connection_unregister_object(bus_, id);
        if (name_id_ != 0) g_bus_unown_name(name_id_);
        g_object_unref(bus_);
    }
    if (icon_ != nullptr) g_object_unref(icon_);
    if (menu_ != nullptr) gtk_widget_destroy(menu_);
}

void Tray::start(bool english, std::string tooltip) {
    english_ = english;
    tooltip_ = std::move(tooltip);
    if (!start_item()) start_status_icon();
}

bool Tray::start_item() {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (bus == nullptr) return false;
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
    objects_[0] = g_dbus_connection_register_object(bus, kItemPath, node->interfaces[0], &kVTable, this,
                                                    nullptr, nullptr);
    objects_[1] = g_dbus_connection_register_object(bus, kMenuPath, node->interfaces[1], &kVTable, this,
                                                    nullptr, nullptr);
    g_dbus_node_info_unref(node);
    bus_name_ = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-1";
    name_id_ = g_bus_own_name_on_connection(bus, bus_name_.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE, nullptr,
                                            nullptr, nullptr, nullptr);
    GVariant* reply =
        g_dbus_connection_call_sync(bus, kWatcherName, kWatcherPath, kWatcherName,
                                    "RegisterStatusNotifierItem", g_variant_new("(s)", bus_name_.c_str()),
                                    nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, 5000, nullptr, nullptr);
    bus_ = bus;
    if (reply != nullptr) {
        g_variant_unref(reply);
        return true;
    }
    // No watcher: nobody would show the item.
    for (guint& id : objects_) {
        g_dbus_connection_unregister_object(bus, id);
        id = 0;
    }
    g_bus_unown_name(name_id_);
    name_id_ = 0;
    g_object_unref(bus);
    bus_ = nullptr;
    return false;
}

void Tray::start_status_icon() {
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    icon_ = gtk_status_icon_new();
    menu_ = gtk_menu_new();
    for (int id : kMenuOrder) {
        GtkWidget* entry = nullptr;
        if (id == kSeparatorId) {
            entry = gtk_separator_menu_item_new();
        } else {
            const auto& item = commands::kTrayItems[static_cast<std::size_t>(id - 1)];
            entry = gtk_menu_item_new_with_label(std::string(english_ ? item.en : item.vi).c_str());
            g_object_set_data(G_OBJECT(entry), "kavrel-item", GINT_TO_POINTER(id));
            g_signal_connect(entry, "activate", G_CALLBACK(+[](GtkMenuItem* mi, gpointer data) {
                                 int id = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(mi), "kavrel-item"));
                                 static_cast<TrayHandlers*>(data)->clicked(
                                     commands::kTrayItems[static_cast<std::size_t>(id - 1)].item);
                             }),
                             &handlers_);
        }
        gtk_menu_shell_append(GTK_MENU_SHELL(menu_), entry);
    }
    gtk_widget_show_all(menu_);
    g_signal_connect(icon_, "activate", G_CALLBACK(on_status_icon_activate), &handlers_);
    g_signal_connect(icon_, "popup-menu", G_CALLBACK(on_status_icon_menu), menu_);
    G_GNUC_END_IGNORE_DEPRECATIONS
    set_state(state_, tooltip_);
}

void Tray::emit(const char* interface, const char* signal, GVariant* params) {
    if (bus_ == nullptr) {
        if (params != nullptr) g_variant_unref(g_variant_ref_sink(params));
        return;
    }
    g_dbus_connection_emit_signal(bus_, nullptr, interface == kMenuInterface ? kMenuPath : kItemPath,
                                  interface, signal, params, nullptr);
}

void Tray::set_state(core::ConnState state, std::string tooltip) {
    const bool new_icon = state != state_ || icon_ != nullptr;
    state_ = state;
    tooltip_ = std::move(tooltip);
    if (icon_ != nullptr) {
        const TrayImage& rgba = image(state);
        auto* copy = static_cast<guchar*>(g_memdup2(rgba.data(), rgba.size()));
        GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(
            copy, GDK_COLORSPACE_RGB, TRUE, 8, kTrayImageSize, kTrayImageSize, kTrayImageSize * 4,
            +[](guchar* p, gpointer) { g_free(p); }, nullptr);
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        gtk_status_icon_set_from_pixbuf(icon_, pixbuf);
        gtk_status_icon_set_tooltip_text(icon_, tooltip_.c_str());
        gtk_status_icon_set_visible(icon_, TRUE);
        G_GNUC_END_IGNORE_DEPRECATIONS
        g_object_unref(pixbuf);
        return;
    }
    if (new_icon) emit(kItemInterface, "NewIcon", nullptr);
    emit(kItemInterface, "NewToolTip", nullptr);
}

void Tray::set_language(bool english) {
    if (english == english_) return;
    english_ = english;
    if (menu_ != nullptr) {
        GList* children = gtk_container_get_children(GTK_CONTAINER(menu_));
        for (GList* c = children; c != nullptr; c = c->next) {
            int id = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(c->data), "kavrel-item"));
            if (id == 0) continue;
            const auto& item = commands::kTrayItems[static_cast<std::size_t>(id - 1)];
            gtk_menu_item_set_label(GTK_MENU_ITEM(c->data), std::string(english ? item.en : item.vi).c_str());
        }
        g_list_free(children);
    }
    ++revision_;
    emit(kMenuInterface, "LayoutUpdated", g_variant_new("(ui)", revision_, 0));
}

GVariant* Tray::item_properties(int id) {
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("a{sv}"));
    if (id == 0) {
        g_variant_builder_add(&b, "{sv}", "children-display", g_variant_new_string("submenu"));
    } else if (id == kSeparatorId) {
        g_variant_builder_add(&b, "{sv}", "type", g_variant_new_string("separator"));
    } else if (id >= 1 && id <= 6) {
        const auto& item = commands::kTrayItems[static_cast<std::size_t>(id - 1)];
        std::string label(english_ ? item.en : item.vi);
        g_variant_builder_add(&b, "{sv}", "label", g_variant_new_string(label.c_str()));
        g_variant_builder_add(&b, "{sv}", "enabled", g_variant_new_boolean(TRUE));
        g_variant_builder_add(&b, "{sv}", "visible", g_variant_new_boolean(TRUE));
    }
    return g_variant_builder_end(&b);
}

GVariant* Tray::menu_layout() {
    GVariantBuilder children;
    g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
    for (int id : kMenuOrder) {
        GVariant* child = g_variant_new("(i@a{sv}@av)", id, item_properties(id),
                                        g_variant_new_array(G_VARIANT_TYPE_VARIANT, nullptr, 0));
        g_variant_builder_add(&children, "v", child);
    }
    return g_variant_new("(i@a{sv}@av)", 0, item_properties(0), g_variant_builder_end(&children));
}

GVariant* Tray::get_property(const char* interface, const char* name) {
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
    if (n == "IconPixmap") return pixmaps(image(state_));
    if (n == "ItemIsMenu") return g_variant_new_boolean(FALSE);
    if (n == "Menu") return g_variant_new_object_path(kMenuPath);
    if (n == "ToolTip") {
        return g_variant_new("(s@a(iiay)ss)", "", g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0),
                             kTitle, tooltip_.c_str());
    }
    return nullptr;
}

void Tray::call(const char* interface, const char* method, GVariant* params,
                GDBusMethodInvocation* invocation) {
    const std::string m = method;
    if (g_strcmp0(interface, kItemInterface) == 0) {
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
        g_variant_unref(g_variant_ref_sink(props));
        if (value == nullptr) value = g_variant_new_string("");
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
    } else if (m == "Event" || m == "EventGroup") {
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
            g_dbus_method_invocation_return_value(
                invocation, g_variant_new("(@ai)", g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0)));
        }
        for (const auto& [id, kind] : events)
            if (kind == "clicked" && id >= 1 && id <= 6)
                handlers_.clicked(commands::kTrayItems[static_cast<std::size_t>(id - 1)].item);
    } else if (m == "AboutToShow") {
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", FALSE));
    } else if (m == "AboutToShowGroup") {
        g_dbus_method_invocation_return_value(
            invocation, g_variant_new("(@ai@ai)", g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0),
                                      g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0)));
    } else {
        g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod",
                                                   method);
    }
}

}  // namespace kavrel::shell
