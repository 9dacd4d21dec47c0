/*
 * Shows a GtkStatusIcon with a popup menu built from commands::kTrayMenu. Each menu widget carries
 * the id of its table entry, and both a click and a change of language go back from the widget to
 * the entry through that id. The signal handlers receive plain pointers to the caller's
 * TrayHandlers, to the menu and to embedded_changed_, so the destructor's order matters.
 */
#include "status_icon.hpp"

namespace kavrel::shell {

namespace {

// The id of the menu line a widget draws.
constexpr const char* kEntryKey = "kavrel-menu-entry";

void on_activate(GtkStatusIcon*, gpointer data) {
    static_cast<const TrayHandlers*>(data)->activate();
}

// The null event makes GTK use the event it is handling now, so the button and time arguments are
// not needed.
void on_popup(GtkStatusIcon*, guint, guint, gpointer menu) {
    gtk_menu_popup_at_pointer(GTK_MENU(menu), nullptr);
}

// The menu line a widget draws; null for none.
const commands::TrayMenuEntry* menu_entry(gpointer widget) {
    return commands::tray_menu_entry(GPOINTER_TO_INT(g_object_get_data(G_OBJECT(widget), kEntryKey)));
}

void on_item(GtkMenuItem* widget, gpointer data) {
    const commands::TrayMenuEntry* entry = menu_entry(widget);
    if (entry != nullptr && entry->item) static_cast<const TrayHandlers*>(data)->clicked(*entry->item);
}

void on_embedded(GObject*, GParamSpec*, gpointer data) {
    (*static_cast<std::function<void()>*>(data))();
}

}  // namespace

StatusIcon::StatusIcon(const TrayHandlers& handlers, bool english, std::function<void()> embedded_changed)
    : embedded_changed_(std::move(embedded_changed)) {
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    icon_ = gtk_status_icon_new();
    G_GNUC_END_IGNORE_DEPRECATIONS
    menu_ = gtk_menu_new();
    // A new menu has only a floating reference and no parent to take it; sinking it gives this
    // object the reference that the destructor drops.
    g_object_ref_sink(menu_);
    for (const auto& entry : commands::kTrayMenu) {
        GtkWidget* widget = entry.item
                                ? gtk_menu_item_new_with_label(std::string(entry.label(english)).c_str())
                                : gtk_separator_menu_item_new();
        // The id is stored in the pointer itself, so there is nothing to free with the widget.
        g_object_set_data(G_OBJECT(widget), kEntryKey, GINT_TO_POINTER(entry.id));
        if (entry.item)
            g_signal_connect(widget, "activate", G_CALLBACK(on_item), const_cast<TrayHandlers*>(&handlers));
        gtk_menu_shell_append(GTK_MENU_SHELL(menu_), widget);
    }
    gtk_widget_show_all(menu_);
    g_signal_connect(icon_, "activate", G_CALLBACK(on_activate), const_cast<TrayHandlers*>(&handlers));
    g_signal_connect(icon_, "popup-menu", G_CALLBACK(on_popup), menu_);
    g_signal_connect(icon_, "notify::embedded", G_CALLBACK(on_embedded), &embedded_changed_);
}

StatusIcon::~StatusIcon() {
    // Goes first, because hiding the icon below can change its embedded state, and that would call
    // the owner back in the middle of destruction.
    g_signal_handlers_disconnect_by_data(icon_, &embedded_changed_);
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gtk_status_icon_set_visible(icon_, FALSE);
    G_GNUC_END_IGNORE_DEPRECATIONS
    g_object_unref(icon_);
    // Destroying takes the menu and its items down; the object itself stays valid until our own
    // reference is dropped on the next line.
    gtk_widget_destroy(menu_);
    g_object_unref(menu_);
}

void StatusIcon::show(const TrayImage& image, const std::string& tooltip) {
    // The pixbuf uses the buffer it is given without copying it, and it may outlive image. It
    // therefore gets its own copy, freed by the callback when the pixbuf goes. The layout is RGBA,
    // 8 bits a channel, with rows of kTrayImageSize * 4 bytes and no padding.
    auto* copy = static_cast<guchar*>(g_memdup2(image.data(), image.size()));
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(
        copy, GDK_COLORSPACE_RGB, TRUE, 8, kTrayImageSize, kTrayImageSize, kTrayImageSize * 4,
        +[](guchar* p, gpointer) { g_free(p); }, nullptr);
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gtk_status_icon_set_from_pixbuf(icon_, pixbuf);
    gtk_status_icon_set_tooltip_text(icon_, tooltip.c_str());
    gtk_status_icon_set_visible(icon_, TRUE);
    G_GNUC_END_IGNORE_DEPRECATIONS
    g_object_unref(pixbuf);
}

bool StatusIcon::embedded() const {
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    return gtk_status_icon_is_embedded(icon_) != FALSE;
    G_GNUC_END_IGNORE_DEPRECATIONS
}

// Relabels the existing widgets, so their ids and click handlers stay. Separators have no item and
// are skipped.
void StatusIcon::set_language(bool english) {
    GList* children = gtk_container_get_children(GTK_CONTAINER(menu_));
    for (GList* c = children; c != nullptr; c = c->next) {
        const commands::TrayMenuEntry* entry = menu_entry(c->data);
        if (entry != nullptr && entry->item)
            gtk_menu_item_set_label(GTK_MENU_ITEM(c->data), std::string(entry->label(english)).c_str());
    }
    // Frees the list alone; the widgets in it belong to the menu.
    g_list_free(children);
}

}  // namespace kavrel::shell
