#include "option_menu.hpp"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kavrel/shell/popup_place.hpp"
#include "option_list.hpp"

namespace kavrel::shell {

namespace {

constexpr int kVisibleRows = 20;
constexpr gint64 kTypeAheadGapUs = 1'000'000;
// The entries measured for the popup's width: the longest by characters. Measuring all would lay out each
// one.
constexpr std::size_t kMeasured = 32;
// The shell reads and focuses the page in a script world of its own, apart from the page's scripts.
constexpr const char* kShellWorld = "kavrel-shell";

// The name of the drop-down being opened: the focused <select>'s label.
constexpr const char* kNameScript = R"((() => {
  const e = document.activeElement;
  if (!(e instanceof HTMLSelectElement)) return '';
  const ids = (e.getAttribute('aria-labelledby') || '').split(/\s+/).filter(Boolean);
  const text = ids.length > 0
    ? ids.map((id) => (document.getElementById(id) || {}).textContent || '').join(' ')
    : e.getAttribute('aria-label') || Array.from(e.labels || [], (l) => l.textContent).join(' ') || e.title;
  return (text || '').replace(/\s+/g, ' ').trim();
})())";

// WebKit tells a screen reader of a page's focus only when it moves: the drop-down, focused all along, is
// focused afresh so that a reader hears it and its value again once its popup is gone.
constexpr const char* kRefocusScript = R"((() => {
  const e = document.activeElement;
  if (e instanceof HTMLSelectElement) {
    e.blur();
    e.focus({ preventScroll: true });
  }
})())";

struct OptionPopup {
    WebKitWebView* view = nullptr;
    WebKitOptionMenu* menu = nullptr;
    GdkEvent* event = nullptr;  // what opened the menu, for the grab
    GdkRectangle rect{};        // the drop-down, in the view
    GCancellable* naming = nullptr;
    GtkWidget* window = nullptr;
    GtkWidget* scroller = nullptr;
    GtkTreeView* tree = nullptr;
    GtkListStore* store = nullptr;
    std::optional<guint> selected;
    int width = 0;                    // what the longest entry needs, with the frame
    std::vector<std::string> folded;  // labels for type-ahead, made on the first key typed
    std::string typed;
    gint64 typed_at = 0;
    bool pressed = false;  // a release picks only after a press inside the list
    bool grabbed = false;
    bool drawn = false;
    int opens = 0;        // grabs asked for, the first one included
    guint reopening = 0;  // the idle source of the next try, while one waits
};

// The popup's seat and GTK grabs let go, when it holds them.
void release_grab(OptionPopup* popup) {
    if (!popup->grabbed) return;
    gtk_grab_remove(popup->window);
    gdk_seat_ungrab(gdk_display_get_default_seat(gtk_widget_get_display(popup->window)));
    popup->grabbed = false;
}

void destroy_popup(OptionPopup* popup) {
    // Nothing of the popup's may call back while it goes (the grab's end, the page's close, the name read).
    if (popup->naming != nullptr) {
        g_cancellable_cancel(popup->naming);
        g_object_unref(popup->naming);
    }
    g_signal_handlers_disconnect_by_data(popup->menu, popup);
    g_signal_handlers_disconnect_by_data(popup->window, popup);
    g_signal_handlers_disconnect_by_data(popup->tree, popup);
    if (popup->reopening != 0) g_source_remove(popup->reopening);
    release_grab(popup);
    gtk_widget_destroy(popup->window);
    g_object_unref(popup->store);
    g_object_unref(popup->menu);
    g_object_unref(popup->view);
    if (popup->event != nullptr) gdk_event_free(popup->event);
    delete popup;
}

gboolean refocus_soon(gpointer view) {
    webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(view), kRefocusScript, -1, kShellWorld, nullptr,
                                        nullptr, nullptr, nullptr);
    return G_SOURCE_REMOVE;
}

// After GTK's own report of the view's focus, which comes in an idle of its own: a reader then hears the
// drop-down last.
void refocus_after_gtk(GtkWidget* view) {
    g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, refocus_soon, g_object_ref(view), g_object_unref);
}

gboolean on_view_focus_in(GtkWidget* view, GdkEvent*, gpointer) {
    g_signal_handlers_disconnect_by_func(view, reinterpret_cast<gpointer>(on_view_focus_in), nullptr);
    refocus_after_gtk(view);
    return FALSE;
}

// Once the page has the keyboard again (its window active again after the popup's grab), the drop-down is
// heard.
void hear_drop_down_again(WebKitWebView* view) {
    GtkWidget* widget = GTK_WIDGET(view);
    g_signal_handlers_disconnect_by_func(widget, reinterpret_cast<gpointer>(on_view_focus_in), nullptr);
    if (gtk_widget_has_focus(widget))
        refocus_after_gtk(widget);
    else
        g_signal_connect(widget, "focus-in-event", G_CALLBACK(on_view_focus_in), nullptr);
}

// Closes the popup, first making the entry at index the chosen one when given.
void finish(OptionPopup* popup, std::optional<guint> index) {
    WebKitOptionMenu* menu = WEBKIT_OPTION_MENU(g_object_ref(popup->menu));
    WebKitWebView* view = WEBKIT_WEB_VIEW(g_object_ref(popup->view));
    destroy_popup(popup);
    if (index) webkit_option_menu_activate_item(menu, *index);
    webkit_option_menu_close(menu);
    g_object_unref(menu);
    hear_drop_down_again(view);
    g_object_unref(view);
}

bool enabled(OptionPopup* popup, GtkTreePath* path) {
    GtkTreeIter iter;
    if (!gtk_tree_model_get_iter(GTK_TREE_MODEL(popup->store), &iter, path)) return false;
    gboolean on = FALSE;
    gtk_tree_model_get(GTK_TREE_MODEL(popup->store), &iter, kOptionEnabled, &on, -1);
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

struct Entries {
    GtkListStore* store = nullptr;
    std::vector<guint> groups;   // rows labelling a group
    std::vector<guint> longest;  // the rows with the most characters, kMeasured at most
    std::optional<guint> selected;
};

Entries fill(WebKitOptionMenu* menu) {
    Entries out;
    out.store = gtk_list_store_new(kOptionColumns, G_TYPE_STRING, G_TYPE_BOOLEAN, G_TYPE_INT);
    const guint n = webkit_option_menu_get_n_items(menu);
    std::vector<std::pair<glong, guint>> lengths;
    lengths.reserve(n);
    for (guint i = 0; i < n; ++i) {
        WebKitOptionMenuItem* item = webkit_option_menu_get_item(menu, i);
        const bool group = webkit_option_menu_item_is_group_label(item) != FALSE;
        const bool on = !group && webkit_option_menu_item_is_enabled(item) != FALSE;
        if (on && webkit_option_menu_item_is_selected(item) != FALSE) out.selected = i;
        if (group) out.groups.push_back(i);
        const char* label = webkit_option_menu_item_get_label(item);
        lengths.emplace_back(g_utf8_strlen(label, -1), i);
        gtk_list_store_insert_with_values(out.store, nullptr, -1, kOptionLabel, label, kOptionEnabled, on,
                                          kOptionWeight, group ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL, -1);
    }
    const auto measured = std::min(lengths.size(), kMeasured);
    std::partial_sort(lengths.begin(), lengths.begin() + static_cast<std::ptrdiff_t>(measured), lengths.end(),
                      [](const auto& a, const auto& b) { return a.first > b.first; });
    for (std::size_t k = 0; k < measured; ++k) out.longest.push_back(lengths[k].second);
    return out;
}

// The popup's width for its longest entries whole: the widest of them, with the frame and a scroll bar that
// takes room.
int needed_width(OptionPopup* popup, WebKitOptionMenu* menu, const Entries& entries) {
    GtkWidget* tree = GTK_WIDGET(popup->tree);
    int text = 1;
    for (guint row : entries.longest) {
        WebKitOptionMenuItem* item = webkit_option_menu_get_item(menu, row);
        text = std::max(text, option_list_row_width(tree, webkit_option_menu_item_get_label(item),
                                                    webkit_option_menu_item_is_group_label(item) != FALSE));
    }
    gtk_widget_set_size_request(tree, text, -1);
    gint width = 0;
    gtk_widget_get_preferred_width(popup->scroller, nullptr, &width);
    gtk_widget_set_size_request(tree, -1, -1);
    return width;
}

int frame_height(GtkWidget* scroller) {
    GtkStyleContext* style = gtk_widget_get_style_context(scroller);
    GtkBorder border{};
    gtk_style_context_get_border(style, gtk_style_context_get_state(style), &border);
    return border.top + border.bottom;
}

// Sizes the popup and puts it next to the drop-down, on the screen.
void place(OptionPopup* popup) {
    GtkWidget* view = GTK_WIDGET(popup->view);
    GtkWidget* toplevel = gtk_widget_get_toplevel(view);
    GdkWindow* top = gtk_widget_get_window(toplevel);
    Box anchor{0, 0, popup->rect.width, popup->rect.height};
    gtk_widget_translate_coordinates(view, toplevel, popup->rect.x, popup->rect.y, &anchor.x, &anchor.y);

    GdkDisplay* display = gtk_widget_get_display(toplevel);
    const bool known_origin = GDK_IS_X11_DISPLAY(display);
    gint x = 0;
    gint y = 0;
    if (known_origin) gdk_window_get_origin(top, &x, &y);
    GdkMonitor* monitor = known_origin
                              ? gdk_display_get_monitor_at_point(display, x + anchor.x + anchor.width / 2,
                                                                 y + anchor.y + anchor.height / 2)
                              : gdk_display_get_monitor_at_window(display, top);
    GdkRectangle area{0, 0, 0, 0};
    if (monitor != nullptr) gdk_monitor_get_workarea(monitor, &area);
    Box bounds;
    int max_width = area.width;
    if (known_origin) {
        // The screen's work area where the drop-down is (the monitor's), in the window's coordinates.
        bounds = {area.x - x, area.y - y, area.width, area.height};
    } else {
        // A Wayland window does not know where it is on the screen: the popup stays over the page, which is
        // on the screen when the window is. A compositor that can still flips or slides it (the hints below).
        gtk_widget_translate_coordinates(view, toplevel, 0, 0, &bounds.x, &bounds.y);
        bounds.width = gtk_widget_get_allocated_width(view);
        bounds.height = gtk_widget_get_allocated_height(view);
        max_width = std::min(max_width > 0 ? max_width : bounds.width, bounds.width);
    }
    const PopupPlace at =
        place_popup({.anchor = anchor,
                     .bounds = bounds,
                     .width = popup->width,
                     .max_width = max_width,
                     .row_height = option_list_row_height(GTK_WIDGET(popup->tree)),
                     .frame = frame_height(popup->scroller),
                     .entries = gtk_tree_model_iter_n_children(GTK_TREE_MODEL(popup->store), nullptr),
                     .most_shown = kVisibleRows});
    gtk_widget_set_size_request(popup->scroller, at.box.width, at.box.height);
    gtk_widget_realize(popup->window);
    const GdkRectangle drop_down{anchor.x, anchor.y, anchor.width, anchor.height};
    gdk_window_move_to_rect(gtk_widget_get_window(popup->window), &drop_down,
                            at.above ? GDK_GRAVITY_NORTH_WEST : GDK_GRAVITY_SOUTH_WEST,
                            at.above ? GDK_GRAVITY_SOUTH_WEST : GDK_GRAVITY_NORTH_WEST,
                            static_cast<GdkAnchorHints>(GDK_ANCHOR_FLIP_Y | GDK_ANCHOR_SLIDE_X),
                            at.box.x - anchor.x, 0);
}

// Shown inside the grab, so that Wayland maps it as a popup of the window that holds the grab.
void show_grabbed(GdkSeat*, GdkWindow*, gpointer data) {
    auto* popup = static_cast<OptionPopup*>(data);
    gtk_widget_show(popup->window);
    gtk_widget_grab_focus(GTK_WIDGET(popup->tree));
}

void grab_and_show(OptionPopup* popup) {
    ++popup->opens;
    GdkDisplay* display = gtk_widget_get_display(popup->window);
    // The grab names the last key or button the window has heard of. A Wayland compositor refuses one older
    // than its own last (the release of the key that opened the drop-down, still unread on a busy machine),
    // and the popup never shows: what the compositor has sent is read first.
    gdk_display_sync(display);
    GdkSeat* seat = gdk_display_get_default_seat(display);
    if (seat == nullptr ||
        gdk_seat_grab(seat, gtk_widget_get_window(popup->window), GDK_SEAT_CAPABILITY_ALL, TRUE, nullptr,
                      popup->event, show_grabbed, popup) != GDK_GRAB_SUCCESS) {
        finish(popup, std::nullopt);
        return;
    }
    popup->grabbed = true;
    gtk_grab_add(popup->window);
}

gboolean reopen(gpointer data) {
    auto* popup = static_cast<OptionPopup*>(data);
    popup->reopening = 0;
    grab_and_show(popup);
    return G_SOURCE_REMOVE;
}

// A Wayland compositor dismisses a popup whose grab names an older input than its newest (a key's release
// that reached it while the grab was on its way), before the popup is ever drawn; GTK only withdraws the
// window, and the drop-down would stay open with nothing shown. It is asked again, a few times. A popup
// dismissed once drawn (a press in another program's window) closes as a press beside it does.
gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
    auto* popup = static_cast<OptionPopup*>(data);
    const bool withdrawn = (event->changed_mask & event->new_window_state & GDK_WINDOW_STATE_WITHDRAWN) != 0;
    if (!withdrawn || popup->reopening != 0) return FALSE;
    constexpr int kOpens = 5;
    if (popup->drawn || popup->opens >= kOpens) {
        finish(popup, std::nullopt);
        return TRUE;
    }
    release_grab(popup);
    popup->reopening = g_idle_add(reopen, popup);
    gtk_widget_hide(popup->window);
    return TRUE;
}

gboolean on_drawn(GtkWidget*, cairo_t*, gpointer data) {
    static_cast<OptionPopup*>(data)->drawn = true;
    return FALSE;
}

// The drop-down's name known: the popup and its list are named after it, and it opens.
void open(OptionPopup* popup, const std::string& name) {
    if (!name.empty()) {
        gtk_window_set_title(GTK_WINDOW(popup->window), name.c_str());
        atk_object_set_name(gtk_widget_get_accessible(GTK_WIDGET(popup->tree)), name.c_str());
    }
    place(popup);
    if (popup->selected) move_to(popup, *popup->selected);
    grab_and_show(popup);
}

void on_named(GObject* view, GAsyncResult* result, gpointer data) {
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
    const bool gone = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
    g_clear_error(&error);
    std::string name;
    if (value != nullptr) {
        if (jsc_value_is_string(value)) {
            gchar* text = jsc_value_to_string(value);
            name = text;
            g_free(text);
        }
        g_object_unref(value);
    }
    if (gone) return;  // the popup went meanwhile
    auto* popup = static_cast<OptionPopup*>(data);
    g_clear_object(&popup->naming);
    open(popup, name);
}

gboolean show_option_menu(WebKitWebView* view, WebKitOptionMenu* menu, GdkEvent* event, GdkRectangle* rect,
                          gpointer) {
    GtkWidget* toplevel = gtk_widget_get_toplevel(GTK_WIDGET(view));
    if (!gtk_widget_is_toplevel(toplevel) || gtk_widget_get_window(toplevel) == nullptr) return FALSE;

    auto* popup = new OptionPopup{};
    popup->view = WEBKIT_WEB_VIEW(g_object_ref(view));
    popup->menu = WEBKIT_OPTION_MENU(g_object_ref(menu));
    popup->event = event != nullptr ? gdk_event_copy(event) : nullptr;
    popup->rect = *rect;
    Entries entries = fill(menu);
    popup->store = entries.store;
    popup->selected = entries.selected;

    GtkWidget* tree = option_list_new(popup->store, std::move(entries.groups));
    popup->tree = GTK_TREE_VIEW(tree);
    gtk_widget_add_events(tree, GDK_POINTER_MOTION_MASK);

    popup->scroller = gtk_scrolled_window_new(nullptr, nullptr);
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(popup->scroller), GTK_POLICY_NEVER,
                                   GTK_POLICY_AUTOMATIC);
    gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(popup->scroller), GTK_SHADOW_IN);
    gtk_container_add(GTK_CONTAINER(popup->scroller), tree);
    gtk_widget_show_all(popup->scroller);  // a hidden widget asks for no room

    popup->window = gtk_window_new(GTK_WINDOW_POPUP);
    gtk_window_set_type_hint(GTK_WINDOW(popup->window), GDK_WINDOW_TYPE_HINT_COMBO);
    gtk_window_set_transient_for(GTK_WINDOW(popup->window), GTK_WINDOW(toplevel));
    gtk_window_set_resizable(GTK_WINDOW(popup->window), FALSE);
    gtk_container_add(GTK_CONTAINER(popup->window), popup->scroller);
    popup->width = needed_width(popup, menu, entries);

    g_signal_connect(popup->window, "key-press-event", G_CALLBACK(on_key), popup);
    g_signal_connect(popup->window, "button-press-event", G_CALLBACK(on_window_press), popup);
    g_signal_connect(popup->window, "grab-broken-event", G_CALLBACK(on_broken_grab), popup);
    g_signal_connect(popup->window, "window-state-event", G_CALLBACK(on_window_state), popup);
    g_signal_connect(popup->window, "draw", G_CALLBACK(on_drawn), popup);
    g_signal_connect(tree, "button-press-event", G_CALLBACK(on_list_press), popup);
    g_signal_connect(tree, "button-release-event", G_CALLBACK(on_list_release), popup);
    g_signal_connect(tree, "motion-notify-event", G_CALLBACK(on_list_motion), popup);
    g_signal_connect(menu, "close", G_CALLBACK(on_menu_close), popup);

    // It opens once the page has said the drop-down's name, which a reader hears first.
    popup->naming = g_cancellable_new();
    webkit_web_view_evaluate_javascript(view, kNameScript, -1, kShellWorld, nullptr, popup->naming, on_named,
                                        popup);
    return TRUE;
}

}  // namespace

void use_own_option_menu(WebKitWebView* view) {
    g_signal_connect(view, "show-option-menu", G_CALLBACK(show_option_menu), nullptr);
}

}  // namespace kavrel::shell
