#include "option_menu.hpp"

#include <gtk/gtk.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace kavrel::shell {

namespace {

enum Column : int { kLabel, kEnabled, kWeight, kColumns };

constexpr int kVisibleRows = 20;
constexpr gint64 kTypeAheadGapUs = 1'000'000;

struct OptionPopup {
    WebKitOptionMenu* menu = nullptr;
    GtkWidget* window = nullptr;
    GtkTreeView* tree = nullptr;
    GtkListStore* store = nullptr;
    std::vector<std::string> folded;  // labels for type-ahead, made on the first key typed
    std::string typed;
    gint64 typed_at = 0;
    bool pressed = false;  // a release picks only after a press inside the list
};

void destroy_popup(OptionPopup* popup) {
    // Nothing of the popup's may call back while it goes (the grab's end, the page's close).
    g_signal_handlers_disconnect_by_data(popup->menu, popup);
    g_signal_handlers_disconnect_by_data(popup->window, popup);
    g_signal_handlers_disconnect_by_data(popup->tree, popup);
    gtk_grab_remove(popup->window);
    if (GdkWindow* window = gtk_widget_get_window(popup->window))
        gdk_seat_ungrab(gdk_display_get_default_seat(gdk_window_get_display(window)));
    gtk_widget_destroy(popup->window);
    g_object_unref(popup->store);
    g_object_unref(popup->menu);
    delete popup;
}

// Closes the popup, first making the entry at index the chosen one when given.
void finish(OptionPopup* popup, std::optional<guint> index) {
    WebKitOptionMenu* menu = WEBKIT_OPTION_MENU(g_object_ref(popup->menu));
    destroy_popup(popup);
    if (index) webkit_option_menu_activate_item(menu, *index);
    webkit_option_menu_close(menu);
    g_object_unref(menu);
}

bool enabled(OptionPopup* popup, GtkTreePath* path) {
    GtkTreeIter iter;
    if (!gtk_tree_model_get_iter(GTK_TREE_MODEL(popup->store), &iter, path)) return false;
    gboolean on = FALSE;
    gtk_tree_model_get(GTK_TREE_MODEL(popup->store), &iter, kEnabled, &on, -1);
    return on != FALSE;
}

std::optional<guint> current(OptionPopup* popup) {
    GtkTreePath* path = nullptr;
    gtk_tree_view_get_cursor(popup->tree, &path, nullptr);
    if (path == nullptr) return std::nullopt;
    std::optional<guint> index;
    if (enabled(popup, path)) index = static_cast<guint>(gtk_tree_path_get_indices(path)[0]);
    gtk_tree_path_free(path);
    return index;
}

void move_to(OptionPopup* popup, guint index) {
    GtkTreePath* path = gtk_tree_path_new_from_indices(static_cast<gint>(index), -1);
    gtk_tree_view_set_cursor(popup->tree, path, nullptr, FALSE);
    gtk_tree_view_scroll_to_cell(popup->tree, path, nullptr, FALSE, 0, 0);
    gtk_tree_path_free(path);
}

// Typed letters within a second of each other find the next entry starting with them; one letter typed again
// steps through the entries that start with it.
void type_ahead(OptionPopup* popup, gunichar c) {
    const gint64 now = g_get_monotonic_time();
    if (now - popup->typed_at > kTypeAheadGapUs) popup->typed.clear();
    popup->typed_at = now;
    char utf8[6];
    popup->typed.append(utf8, static_cast<size_t>(g_unichar_to_utf8(c, utf8)));
    gchar* prefix_c = g_utf8_casefold(popup->typed.c_str(), -1);
    std::string prefix = prefix_c;
    g_free(prefix_c);
    gchar* first_c = g_utf8_casefold(utf8, g_unichar_to_utf8(c, nullptr));
    const std::string first = first_c;
    g_free(first_c);
    bool repeated = true;
    for (size_t i = 0; i < prefix.size(); i += first.size())
        if (prefix.compare(i, first.size(), first) != 0) repeated = false;
    if (repeated) prefix = first;

    if (popup->folded.empty()) {
        const guint n = webkit_option_menu_get_n_items(popup->menu);
        popup->folded.reserve(n);
        for (guint i = 0; i < n; ++i) {
            WebKitOptionMenuItem* item = webkit_option_menu_get_item(popup->menu, i);
            gchar* folded = g_utf8_casefold(webkit_option_menu_item_get_label(item), -1);
            popup->folded.emplace_back(folded);
            g_free(folded);
        }
    }
    const size_t n = popup->folded.size();
    if (n == 0) return;
    GtkTreePath* path = nullptr;
    gtk_tree_view_get_cursor(popup->tree, &path, nullptr);
    size_t start = 0;
    if (path != nullptr) {
        start = static_cast<size_t>(gtk_tree_path_get_indices(path)[0]);
        gtk_tree_path_free(path);
    }
    // A new search looks from the current entry on; a repeated letter from the one after it.
    if (repeated) start = (start + 1) % n;
    for (size_t k = 0; k < n; ++k) {
        const size_t i = (start + k) % n;
        GtkTreePath* row = gtk_tree_path_new_from_indices(static_cast<gint>(i), -1);
        const bool on = enabled(popup, row);
        gtk_tree_path_free(row);
        if (on && popup->folded[i].starts_with(prefix)) return move_to(popup, static_cast<guint>(i));
    }
}

gboolean on_key(GtkWidget*, GdkEventKey* event, gpointer data) {
    auto* popup = static_cast<OptionPopup*>(data);
    switch (event->keyval) {
        case GDK_KEY_Escape:
            finish(popup, std::nullopt);
            return TRUE;
        case GDK_KEY_Return:
        case GDK_KEY_KP_Enter:
        case GDK_KEY_ISO_Enter:
            finish(popup, current(popup));
            return TRUE;
        case GDK_KEY_Tab:
        case GDK_KEY_ISO_Left_Tab:
            finish(popup, std::nullopt);
            return TRUE;
        default:
            break;
    }
    const gunichar c = gdk_keyval_to_unicode(event->keyval);
    if ((event->state & (GDK_CONTROL_MASK | GDK_MOD1_MASK)) == 0 && c != 0 && g_unichar_isprint(c)) {
        type_ahead(popup, c);
        return TRUE;
    }
    return FALSE;  // the tree view's own keys: arrows, Page Up/Down, Home/End
}

std::optional<GtkTreePath*> row_at(OptionPopup* popup, GdkEventButton* event) {
    if (event->window != gtk_tree_view_get_bin_window(popup->tree)) return std::nullopt;
    GtkTreePath* path = nullptr;
    if (!gtk_tree_view_get_path_at_pos(popup->tree, static_cast<gint>(event->x), static_cast<gint>(event->y),
                                       &path, nullptr, nullptr, nullptr))
        return std::nullopt;
    return path;
}

gboolean on_list_press(GtkWidget*, GdkEventButton* event, gpointer data) {
    auto* popup = static_cast<OptionPopup*>(data);
    if (event->button != GDK_BUTTON_PRIMARY) return FALSE;
    if (auto path = row_at(popup, event)) {
        popup->pressed = true;
        gtk_tree_path_free(*path);
    }
    return FALSE;
}

gboolean on_list_release(GtkWidget*, GdkEventButton* event, gpointer data) {
    auto* popup = static_cast<OptionPopup*>(data);
    if (event->button != GDK_BUTTON_PRIMARY || !popup->pressed) return FALSE;
    popup->pressed = false;
    auto path = row_at(popup, event);
    if (!path) return FALSE;
    const bool on = enabled(popup, *path);
    const auto index = static_cast<guint>(gtk_tree_path_get_indices(*path)[0]);
    gtk_tree_path_free(*path);
    if (!on) return TRUE;
    finish(popup, index);
    return TRUE;
}

// The pointer moving over the list marks the entry under it, as the stock popup does.
gboolean on_list_motion(GtkWidget*, GdkEventMotion* event, gpointer data) {
    auto* popup = static_cast<OptionPopup*>(data);
    if (event->window != gtk_tree_view_get_bin_window(popup->tree)) return FALSE;
    GtkTreePath* path = nullptr;
    if (gtk_tree_view_get_path_at_pos(popup->tree, static_cast<gint>(event->x), static_cast<gint>(event->y),
                                      &path, nullptr, nullptr, nullptr)) {
        if (enabled(popup, path)) gtk_tree_view_set_cursor(popup->tree, path, nullptr, FALSE);
        gtk_tree_path_free(path);
    }
    return FALSE;
}

// A press anywhere but on the popup closes it without a choice.
gboolean on_window_press(GtkWidget* widget, GdkEventButton* event, gpointer data) {
    auto* popup = static_cast<OptionPopup*>(data);
    GdkWindow* own = gtk_widget_get_window(widget);
    const bool inside = gdk_window_get_toplevel(event->window) == own && event->x >= 0 && event->y >= 0 &&
                        event->x < gdk_window_get_width(own) && event->y < gdk_window_get_height(own);
    if (inside) return FALSE;
    finish(popup, std::nullopt);
    return TRUE;
}

gboolean on_broken_grab(GtkWidget*, GdkEvent*, gpointer data) {
    finish(static_cast<OptionPopup*>(data), std::nullopt);
    return TRUE;
}

// The page closed the list itself (it was removed, the page went away).
void on_menu_close(WebKitOptionMenu*, gpointer data) {
    destroy_popup(static_cast<OptionPopup*>(data));
}

GtkListStore* fill(WebKitOptionMenu* menu, std::optional<guint>* selected) {
    GtkListStore* store = gtk_list_store_new(kColumns, G_TYPE_STRING, G_TYPE_BOOLEAN, G_TYPE_INT);
    const guint n = webkit_option_menu_get_n_items(menu);
    for (guint i = 0; i < n; ++i) {
        WebKitOptionMenuItem* item = webkit_option_menu_get_item(menu, i);
        const bool group = webkit_option_menu_item_is_group_label(item) != FALSE;
        const bool on = !group && webkit_option_menu_item_is_enabled(item) != FALSE;
        if (on && webkit_option_menu_item_is_selected(item) != FALSE) *selected = i;
        gtk_list_store_insert_with_values(store, nullptr, -1, kLabel, webkit_option_menu_item_get_label(item),
                                          kEnabled, on, kWeight,
                                          group ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL, -1);
    }
    return store;
}

gboolean show_option_menu(WebKitWebView* view, WebKitOptionMenu* menu, GdkEvent* event, GdkRectangle* rect,
                          gpointer) {
    GtkWidget* toplevel = gtk_widget_get_toplevel(GTK_WIDGET(view));
    if (!gtk_widget_is_toplevel(toplevel) || gtk_widget_get_window(toplevel) == nullptr) return FALSE;

    auto* popup = new OptionPopup{};
    popup->menu = WEBKIT_OPTION_MENU(g_object_ref(menu));
    std::optional<guint> selected;
    popup->store = fill(menu, &selected);

    GtkCellRenderer* cell = gtk_cell_renderer_text_new();
    g_object_set(cell, "ellipsize", PANGO_ELLIPSIZE_END, nullptr);
    GtkTreeViewColumn* column = gtk_tree_view_column_new_with_attributes(
        "", cell, "text", kLabel, "sensitive", kEnabled, "weight", kWeight, nullptr);
    // Fixed sizing on every column is what lets the view skip measuring each row.
    gtk_tree_view_column_set_sizing(column, GTK_TREE_VIEW_COLUMN_FIXED);
    gtk_tree_view_column_set_expand(column, TRUE);

    GtkWidget* tree = gtk_tree_view_new();
    popup->tree = GTK_TREE_VIEW(tree);
    gtk_tree_view_append_column(popup->tree, column);
    gtk_tree_view_set_headers_visible(popup->tree, FALSE);
    gtk_tree_view_set_enable_search(popup->tree, FALSE);
    gtk_tree_view_set_fixed_height_mode(popup->tree, TRUE);
    gtk_tree_view_set_hover_selection(popup->tree, FALSE);
    gtk_tree_view_set_model(popup->tree, GTK_TREE_MODEL(popup->store));
    gtk_widget_add_events(tree, GDK_POINTER_MOTION_MASK);

    // One row's height, from a sample text in the list's own font.
    g_object_set(cell, "text", "Ág", nullptr);
    gint row = 0;
    gtk_cell_renderer_get_preferred_height(cell, tree, nullptr, &row);
    gint separator = 0;
    gtk_widget_style_get(tree, "vertical-separator", &separator, nullptr);
    row += separator;

    // Where the drop-down is on the screen; the list goes below it, or above when there is more room there,
    // and stays inside the screen sideways.
    gint x = 0;
    gint y = 0;
    gtk_widget_translate_coordinates(GTK_WIDGET(view), toplevel, rect->x, rect->y, &x, &y);
    gint origin_x = 0;
    gint origin_y = 0;
    gdk_window_get_origin(gtk_widget_get_window(toplevel), &origin_x, &origin_y);
    x += origin_x;
    y += origin_y;
    GdkRectangle area{0, 0, 0, 0};
    GdkDisplay* display = gtk_widget_get_display(toplevel);
    if (GdkMonitor* monitor = gdk_display_get_monitor_at_window(display, gtk_widget_get_window(toplevel)))
        gdk_monitor_get_workarea(monitor, &area);
    const gint below = area.y + area.height - (y + rect->height);
    const gint above = y - area.y;
    const gint n = gtk_tree_model_iter_n_children(GTK_TREE_MODEL(popup->store), nullptr);
    const gint frame = 2;
    const gint room = std::max(below, above) - frame;
    const gint shown = std::max(1, std::min({n, kVisibleRows, row > 0 ? room / row : kVisibleRows}));
    const gint height = shown * row + frame;
    const gint top = below >= height || below >= above ? y + rect->height : y - height;
    const gint width = std::max(rect->width, 1);
    const gint left = area.width > 0 ? std::max(area.x, std::min(x, area.x + area.width - width)) : x;

    GtkWidget* scroller = gtk_scrolled_window_new(nullptr, nullptr);
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroller), GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
    gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(scroller), GTK_SHADOW_IN);
    gtk_widget_set_size_request(scroller, width, height);
    gtk_container_add(GTK_CONTAINER(scroller), tree);

    popup->window = gtk_window_new(GTK_WINDOW_POPUP);
    gtk_window_set_type_hint(GTK_WINDOW(popup->window), GDK_WINDOW_TYPE_HINT_COMBO);
    gtk_window_set_transient_for(GTK_WINDOW(popup->window), GTK_WINDOW(toplevel));
    gtk_window_set_resizable(GTK_WINDOW(popup->window), FALSE);
    gtk_container_add(GTK_CONTAINER(popup->window), scroller);
    gtk_window_move(GTK_WINDOW(popup->window), left, top);

    g_signal_connect(popup->window, "key-press-event", G_CALLBACK(on_key), popup);
    g_signal_connect(popup->window, "button-press-event", G_CALLBACK(on_window_press), popup);
    g_signal_connect(popup->window, "grab-broken-event", G_CALLBACK(on_broken_grab), popup);
    g_signal_connect(tree, "button-press-event", G_CALLBACK(on_list_press), popup);
    g_signal_connect(tree, "button-release-event", G_CALLBACK(on_list_release), popup);
    g_signal_connect(tree, "motion-notify-event", G_CALLBACK(on_list_motion), popup);
    g_signal_connect(menu, "close", G_CALLBACK(on_menu_close), popup);

    gtk_widget_show_all(popup->window);
    gtk_widget_grab_focus(tree);
    if (selected) move_to(popup, *selected);

    GdkSeat* seat = gdk_display_get_default_seat(display);
    if (gdk_seat_grab(seat, gtk_widget_get_window(popup->window), GDK_SEAT_CAPABILITY_ALL, TRUE, nullptr,
                      event, nullptr, nullptr) != GDK_GRAB_SUCCESS) {
        finish(popup, std::nullopt);
        return TRUE;
    }
    gtk_grab_add(popup->window);
    return TRUE;
}

}  // namespace

void use_own_option_menu(WebKitWebView* view) {
    g_signal_connect(view, "show-option-menu", G_CALLBACK(show_option_menu), nullptr);
}

}  // namespace kavrel::shell
