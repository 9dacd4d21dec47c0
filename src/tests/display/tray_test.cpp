// The tray on a private session bus, as a desktop's tray host sees it: without a StatusNotifierWatcher it
// shows the status icon; a watcher that comes later gets the item, which shows its tooltip and image and
// answers Activate and the dbusmenu clicks of every item, and the status icon goes; when the watcher goes and
// comes again (a panel that restarts) the status icon comes back and the item registers again. A watcher
// that owns its name before it serves its object still gets the item, and the status icon stays while the
// watcher says no host shows the item, with the stand-in watcher and with Debian's status-notifier-watcher.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <vector>

#include "standin.hpp"
#include "tray.hpp"

namespace kavrel::shell {
namespace {

using test::serve_until;
using test::StandIn;

// A call from this thread, with the main loop serving the tray meanwhile.
GVariant* call(GDBusConnection* bus, const std::string& dest, const char* path, const char* iface,
               const char* method, GVariant* params) {
    struct Reply {
        GVariant* value = nullptr;
        bool done = false;
    } reply;
    g_dbus_connection_call(
        bus, dest.c_str(), path, iface, method, params, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            auto* r = static_cast<Reply*>(data);
            r->value = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
            r->done = true;
        },
        &reply);
    while (!reply.done) g_main_context_iteration(nullptr, TRUE);
    return reply.value;
}

GVariant* property(GDBusConnection* bus, const std::string& dest, const char* path, const char* iface,
                   const char* name) {
    GVariant* r =
        call(bus, dest, path, "org.freedesktop.DBus.Properties", "Get", g_variant_new("(ss)", iface, name));
    if (r == nullptr) return nullptr;
    GVariant* value = nullptr;
    g_variant_get(r, "(v)", &value);
    g_variant_unref(r);
    return value;
}

std::vector<std::string> labels(GDBusConnection* bus, const std::string& dest) {
    GVariant* r = call(bus, dest, "/MenuBar", "com.canonical.dbusmenu", "GetLayout",
                       g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
    std::vector<std::string> out;
    if (r == nullptr) return out;
    GVariant* layout = g_variant_get_child_value(r, 1);
    GVariant* children = g_variant_get_child_value(layout, 2);
    for (gsize i = 0; i < g_variant_n_children(children); ++i) {
        GVariant* boxed = g_variant_get_child_value(children, i);
        GVariant* child = g_variant_get_variant(boxed);
        GVariant* props = g_variant_get_child_value(child, 1);
        const char* label = nullptr;
        const char* type = nullptr;
        gboolean enabled = TRUE;
        g_variant_lookup(props, "enabled", "b", &enabled);
        if (g_variant_lookup(props, "label", "&s", &label))
            out.push_back((enabled ? "" : "!") + std::string(label));
        else if (g_variant_lookup(props, "type", "&s", &type))
            out.emplace_back(std::string("-") + type);
        g_variant_unref(props);
        g_variant_unref(child);
        g_variant_unref(boxed);
    }
    g_variant_unref(children);
    g_variant_unref(layout);
    g_variant_unref(r);
    return out;
}

// Both menus, top to bottom: a separator as "-separator".
const std::vector<std::string> kVietnameseMenu = {
    "Mở app", "Kết nối lại proxy gần nhất", "Xoay ngay", "Proxy kế tiếp", "Ngắt kết nối", "-separator",
    "Thoát"};
const std::vector<std::string> kEnglishMenu = {
    "Open app", "Reconnect last proxy", "Rotate now", "Next proxy", "Disconnect", "-separator", "Quit"};

// The status icon's menu as its lines read, each item enabled ("!" before a disabled one).
std::vector<std::string> status_icon_labels(GtkMenu* menu) {
    std::vector<std::string> out;
    GList* children = gtk_container_get_children(GTK_CONTAINER(menu));
    for (GList* c = children; c != nullptr; c = c->next) {
        GtkWidget* line = GTK_WIDGET(c->data);
        std::string text = GTK_IS_SEPARATOR_MENU_ITEM(line) ? std::string("-separator")
                                                            : gtk_menu_item_get_label(GTK_MENU_ITEM(line));
        out.push_back((gtk_widget_get_sensitive(line) ? "" : "!") + text);
    }
    g_list_free(children);
    return out;
}

// Another program's connection to the session bus, as the panel's.
GDBusConnection* panel_connection() {
    char* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    g_free(address);
    return bus;
}

TEST(TrayItem, FollowsTheWatcherThroughThePanelsLife) {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "needs a display";
    auto watcher_program = test::standin_path("KAVREL_TRAY_WATCHER");
    ASSERT_TRUE(watcher_program) << "KAVREL_TRAY_WATCHER names the stand-in watcher";
    int activated = 0;
    std::vector<commands::TrayItem> clicked;
    Tray tray(TrayHandlers{[&] { ++activated; }, [&](commands::TrayItem i) { clicked.push_back(i); }});
    tray.start(false, "ZEVRIN Kavrel: Chưa kết nối");
    ASSERT_TRUE(serve_until([&] { return tray.status_icon_shown(); })) << "no watcher: the status icon";
    EXPECT_FALSE(tray.registered());
    const std::string item = tray.item_name();
    EXPECT_EQ(item, "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-1");

    GDBusConnection* bus = panel_connection();
    ASSERT_NE(bus, nullptr);
    auto watcher = std::make_unique<StandIn>(*watcher_program);
    ASSERT_EQ(watcher->next_line(), "ready");
    EXPECT_EQ(watcher->next_line(), item) << "the watcher that came late gets the item";
    ASSERT_TRUE(serve_until([&] { return tray.registered() && !tray.status_icon_shown(); }))
        << "the status icon goes once the item is held";

    GVariant* tip = property(bus, item, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "ToolTip");
    ASSERT_NE(tip, nullptr);
    const char* title = nullptr;
    const char* text = nullptr;
    g_variant_get(tip, "(&s@a(iiay)&s&s)", nullptr, nullptr, &title, &text);
    EXPECT_STREQ(title, "ZEVRIN Kavrel");
    EXPECT_STREQ(text, "ZEVRIN Kavrel: Chưa kết nối");
    g_variant_unref(tip);

    // The status dot's centre pixel in ARGB, for each state.
    auto dot = [&] {
        GVariant* icons =
            property(bus, item, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "IconPixmap");
        EXPECT_EQ(g_variant_n_children(icons), 1u);
        GVariant* first = g_variant_get_child_value(icons, 0);
        gint32 w = 0, h = 0;
        GVariant* bytes = nullptr;
        g_variant_get(first, "(ii@ay)", &w, &h, &bytes);
        gsize n = 0;
        const auto* data = static_cast<const std::uint8_t*>(g_variant_get_fixed_array(bytes, &n, 1));
        EXPECT_EQ(w, 32);
        EXPECT_EQ(h, 32);
        EXPECT_EQ(n, 4096u);
        std::array<std::uint8_t, 4> px{};
        std::copy_n(data + (24 * 32 + 24) * 4, 4, px.begin());
        g_variant_unref(bytes);
        g_variant_unref(first);
        g_variant_unref(icons);
        return px;
    };
    EXPECT_EQ(dot(), (std::array<std::uint8_t, 4>{0xFF, 0x94, 0xA3, 0xB8}));
    tray.set_state(core::ConnState::Connected, "ZEVRIN Kavrel: Đã kết nối: HK 1");
    EXPECT_EQ(dot(), (std::array<std::uint8_t, 4>{0xFF, 0x16, 0xA3, 0x4A}));
    tray.set_state(core::ConnState::Reconnecting, "x");
    EXPECT_EQ(dot(), (std::array<std::uint8_t, 4>{0xFF, 0xEA, 0xB3, 0x08}));
    tray.set_state(core::ConnState::Error, "x");
    EXPECT_EQ(dot(), (std::array<std::uint8_t, 4>{0xFF, 0xDC, 0x26, 0x26}));

    GVariant* r = call(bus, item, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Activate",
                       g_variant_new("(ii)", 0, 0));
    ASSERT_NE(r, nullptr);
    g_variant_unref(r);
    EXPECT_EQ(activated, 1);

    EXPECT_EQ(labels(bus, item), kVietnameseMenu);
    for (int id = 1; id <= 7; ++id) {
        r = call(bus, item, "/MenuBar", "com.canonical.dbusmenu", "Event",
                 g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u));
        ASSERT_NE(r, nullptr);
        g_variant_unref(r);
    }
    using commands::TrayItem;
    EXPECT_EQ(clicked, (std::vector<TrayItem>{TrayItem::Open, TrayItem::Reconnect, TrayItem::Rotate,
                                              TrayItem::Next, TrayItem::Disconnect, TrayItem::Quit}));

    // The panel restarts: the status icon stands in while it is away, and the item registers again.
    watcher.reset();
    ASSERT_TRUE(serve_until([&] { return !tray.registered() && tray.status_icon_shown(); }));
    tray.set_language(true);
    watcher = std::make_unique<StandIn>(*watcher_program);
    ASSERT_EQ(watcher->next_line(), "ready");
    EXPECT_EQ(watcher->next_line(), item);
    ASSERT_TRUE(serve_until([&] { return tray.registered() && !tray.status_icon_shown(); }));
    EXPECT_EQ(labels(bus, item), kEnglishMenu);
    clicked.clear();
    r = call(bus, item, "/MenuBar", "com.canonical.dbusmenu", "Event",
             g_variant_new("(isvu)", 4, "clicked", g_variant_new_int32(0), 0u));
    ASSERT_NE(r, nullptr);
    g_variant_unref(r);
    EXPECT_EQ(clicked, std::vector<TrayItem>{TrayItem::Next}) << "its menu still acts";
    g_object_unref(bus);
}

// Without a StatusNotifierItem host the status icon's menu is the item's menu: the same lines, enabled, in
// both languages, and each item acts.
TEST(StatusIcon, MenuIsTheItemsMenu) {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "needs a display";
    std::vector<commands::TrayItem> clicked;
    Tray tray(TrayHandlers{[] {}, [&](commands::TrayItem i) { clicked.push_back(i); }});
    tray.start(false, "ZEVRIN Kavrel: Chưa kết nối");
    ASSERT_TRUE(serve_until([&] { return tray.status_icon_shown(); }));
    GtkMenu* menu = tray.status_icon_menu();
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(status_icon_labels(menu), kVietnameseMenu);
    GList* children = gtk_container_get_children(GTK_CONTAINER(menu));
    for (GList* c = children; c != nullptr; c = c->next) gtk_menu_item_activate(GTK_MENU_ITEM(c->data));
    g_list_free(children);
    using commands::TrayItem;
    EXPECT_EQ(clicked, (std::vector<TrayItem>{TrayItem::Open, TrayItem::Reconnect, TrayItem::Rotate,
                                              TrayItem::Next, TrayItem::Disconnect, TrayItem::Quit}))
        << "the separator does nothing";
    tray.set_language(true);
    EXPECT_EQ(status_icon_labels(menu), kEnglishMenu);
}

// The next line of the stand-in watcher that is not a refusal.
std::string next_registration(StandIn& watcher) {
    std::string line;
    do line = watcher.next_line(15);
    while (line.starts_with("refused "));
    return line;
}

TEST(TrayItem, WatcherThatServesItsObjectAfterTakingItsName) {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "needs a display";
    auto watcher_program = test::standin_path("KAVREL_TRAY_WATCHER");
    ASSERT_TRUE(watcher_program);
    Tray tray(TrayHandlers{[] {}, [](commands::TrayItem) {}});
    tray.start(true, "ZEVRIN Kavrel: Not connected");
    ASSERT_TRUE(serve_until([&] { return tray.status_icon_shown(); }));
    // The watcher refuses the first tries; the item keeps trying and is taken once the object is served.
    StandIn watcher(*watcher_program, {"--object-later"});
    ASSERT_EQ(watcher.next_line(), "ready");
    EXPECT_EQ(watcher.next_line(), "refused " + tray.item_name());
    EXPECT_EQ(watcher.next_line(), "refused " + tray.item_name()) << "tried again";
    EXPECT_TRUE(tray.status_icon_shown()) << "the status icon stays meanwhile";
    watcher.send("export");
    EXPECT_EQ(next_registration(watcher), tray.item_name());
    EXPECT_TRUE(serve_until([&] { return tray.registered() && !tray.status_icon_shown(); }));
}

TEST(TrayItem, StatusIconStaysWhileTheWatcherHasNoHost) {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "needs a display";
    auto watcher_program = test::standin_path("KAVREL_TRAY_WATCHER");
    ASSERT_TRUE(watcher_program);
    // A watcher left behind by a panel that died: it takes the item, but nothing shows it.
    StandIn watcher(*watcher_program, {"--no-host"});
    ASSERT_EQ(watcher.next_line(), "ready");
    // What the tray tells of being seen, each change once. The test's display has no XEmbed tray, so the
    // status icon shows nowhere.
    std::vector<bool> seen;
    Tray tray(TrayHandlers{[] {}, [](commands::TrayItem) {}}, [&](bool visible) { seen.push_back(visible); });
    tray.start(true, "ZEVRIN Kavrel: Not connected");
    EXPECT_EQ(watcher.next_line(), tray.item_name());
    ASSERT_TRUE(serve_until([&] { return tray.registered() && tray.status_icon_shown(); }));
    EXPECT_FALSE(serve_until([&] { return !tray.status_icon_shown(); }, 0.5)) << "it stays";
    EXPECT_FALSE(tray.visible());
    EXPECT_TRUE(seen.empty());

    // A panel comes back: the item registers again and the status icon goes; KDE's watcher says when the
    // host leaves again.
    watcher.send("host");
    EXPECT_EQ(watcher.next_line(), tray.item_name()) << "registered again when a host is announced";
    EXPECT_TRUE(serve_until([&] { return !tray.status_icon_shown(); }));
    EXPECT_TRUE(tray.visible());
    watcher.send("host-gone");
    EXPECT_TRUE(serve_until([&] { return tray.status_icon_shown(); }));
    EXPECT_TRUE(tray.registered());
    EXPECT_FALSE(tray.visible());
    watcher.send("host");
    EXPECT_TRUE(serve_until([&] { return !tray.status_icon_shown(); }));
    EXPECT_EQ(seen, (std::vector<bool>{true, false, true}));
}

// Debian's status-notifier-watcher: owns its name a moment before it serves its object, says whether a host
// is registered, and forgets a host without a word when the host's name goes away.
class RealWatcher {
  public:
    static std::optional<std::string> program() {
        char* path = g_find_program_in_path("status-notifier-watcher");
        if (path == nullptr) return std::nullopt;
        std::string p = path;
        g_free(path);
        return p;
    }
    explicit RealWatcher(const std::string& program) : process_(program) {}

    // Whether it lists the item as registered.
    static bool holds(GDBusConnection* bus, const std::string& item) {
        GVariant* items = property(bus, "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
                                   "org.kde.StatusNotifierWatcher", "RegisteredStatusNotifierItems");
        if (items == nullptr) return false;
        gsize n = 0;
        const gchar** names = g_variant_get_strv(items, &n);
        const bool found = std::find(names, names + n, item) != names + n;
        g_free(names);
        g_variant_unref(items);
        return found;
    }

  private:
    StandIn process_;
};

bool has_owner(GDBusConnection* bus, const char* name) {
    GVariant* r = call(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                       "NameHasOwner", g_variant_new("(s)", name));
    if (r == nullptr) return false;
    gboolean owned = FALSE;
    g_variant_get(r, "(b)", &owned);
    g_variant_unref(r);
    return owned;
}

TEST(TrayItem, DebiansWatcherStartedLateRestartedAndGivenAHost) {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "needs a display";
    auto program = RealWatcher::program();
    ASSERT_TRUE(program) << "status-notifier-watcher is missing (scripts/setup installs it)";
    std::vector<commands::TrayItem> clicked;
    Tray tray(TrayHandlers{[] {}, [&](commands::TrayItem i) { clicked.push_back(i); }});
    tray.start(true, "ZEVRIN Kavrel: Not connected");
    ASSERT_TRUE(serve_until([&] { return tray.status_icon_shown(); }));
    GDBusConnection* bus = panel_connection();
    ASSERT_NE(bus, nullptr);
    const std::string item = tray.item_name();

    // Each start races the item's registration against the watcher's export of its object.
    for (int start = 0; start < 8; ++start) {
        SCOPED_TRACE("start " + std::to_string(start));
        auto watcher = std::make_unique<RealWatcher>(*program);
        ASSERT_TRUE(serve_until([&] { return RealWatcher::holds(bus, item) && tray.registered(); }, 15))
            << "registered";
        EXPECT_TRUE(tray.status_icon_shown()) << "no host shows the item";
        clicked.clear();
        GVariant* r = call(bus, item, "/MenuBar", "com.canonical.dbusmenu", "Event",
                           g_variant_new("(isvu)", 6, "clicked", g_variant_new_int32(0), 0u));
        ASSERT_NE(r, nullptr);
        g_variant_unref(r);
        EXPECT_EQ(clicked, std::vector<commands::TrayItem>{commands::TrayItem::Quit}) << "its menu acts";
        if (start == 0) {
            // A panel's host registers: the status icon goes; the host's name goes away: it comes back.
            GDBusConnection* host = panel_connection();
            const std::string host_name = "org.kde.StatusNotifierHost-" + std::to_string(getpid());
            g_bus_own_name_on_connection(host, host_name.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE, nullptr,
                                         nullptr, nullptr, nullptr);
            ASSERT_TRUE(serve_until([&] { return has_owner(bus, host_name.c_str()); }));
            r = call(host, "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
                     "org.kde.StatusNotifierWatcher", "RegisterStatusNotifierHost",
                     g_variant_new("(s)", host_name.c_str()));
            ASSERT_NE(r, nullptr);
            g_variant_unref(r);
            EXPECT_TRUE(serve_until([&] { return !tray.status_icon_shown(); })) << "a host shows the item";
            g_dbus_connection_close_sync(host, nullptr, nullptr);
            g_object_unref(host);
            EXPECT_TRUE(serve_until([&] { return tray.status_icon_shown(); })) << "the host went away";
            EXPECT_TRUE(tray.registered());
        }
        watcher.reset();
        ASSERT_TRUE(serve_until([&] { return !has_owner(bus, "org.kde.StatusNotifierWatcher"); }));
        EXPECT_TRUE(serve_until([&] { return !tray.registered() && tray.status_icon_shown(); }));
    }
    g_object_unref(bus);
}

}  // namespace
}  // namespace kavrel::shell
