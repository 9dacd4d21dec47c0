/*
 * Shows a drop-down's entries in a tree view and answers a screen reader with a flat list of ATK
 * objects in place of the view's own. option_list_new builds the view and asks at once for its
 * accessible, which hooks "cursor-changed"; from then on on_cursor_changed records the active row
 * in ListState and announces it. Entry objects are made on demand and work out states, place and
 * extents from the view when asked. The view owns the list object and the list's state owns a
 * reference to each entry made; destroying the view cuts these ties, and an entry a reader still
 * holds then reports itself defunct.
 */
#include "option_list.hpp"

#include <gtk/gtk-a11y.h>

#include <algorithm>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

namespace kavrel::shell {

namespace {

// --- One entry as a screen reader knows it. Made when a reader asks for it; it reads its state from the
// list.

struct KavrelOptionItem {
    // Has to stay the first member: GObject casts between an instance and its parent by address.
    AtkObject parent;
    AtkObject* list;  // weak: the list holds its entries
    // The row in the store, group labels counted; also the entry's key in ListState::items.
    guint index;
    // A copy taken when the entry is made and freed in item_finalize, so the name can still be
    // read once the view is gone.
    gchar* label;
};

struct KavrelOptionItemClass {
    AtkObjectClass parent_class;
};

// Declared ahead because the type macro below names it.
void item_component_init(AtkComponentIface* iface);

G_DEFINE_TYPE_WITH_CODE(KavrelOptionItem, kavrel_option_item, ATK_TYPE_OBJECT,
                        G_IMPLEMENT_INTERFACE(ATK_TYPE_COMPONENT, item_component_init))

KavrelOptionItem* as_item(gpointer object) {
    return G_TYPE_CHECK_INSTANCE_CAST(object, kavrel_option_item_get_type(), KavrelOptionItem);
}

// --- The list: the tree view's accessible.

struct ListState {
    // Kept sorted ascending: is_group and item_attributes search it by halves.
    std::vector<guint> groups;                    // rows labelling a group, in order
    // Each value holds one reference, given back in drop_items.
    std::unordered_map<guint, AtkObject*> items;  // the entries a reader asked for, held while the list shows
    // The row last announced, which may lag behind the view's cursor until on_cursor_changed has
    // run; empty before the first one and after the widget is unset.
    std::optional<guint> active;                  // the row under the cursor
    // Zero while no handler is connected.
    gulong cursor_handler = 0;
};

struct KavrelOptionListAccessible {
    GtkWidgetAccessible parent;
    // A pointer, since GObject hands out zeroed memory and runs no C++ constructors or
    // destructors: made in the instance init, deleted in list_finalize.
    ListState* state;
};

struct KavrelOptionListAccessibleClass {
    GtkWidgetAccessibleClass parent_class;
};

void list_selection_init(AtkSelectionIface* iface);

G_DEFINE_TYPE_WITH_CODE(KavrelOptionListAccessible, kavrel_option_list_accessible, GTK_TYPE_WIDGET_ACCESSIBLE,
                        G_IMPLEMENT_INTERFACE(ATK_TYPE_SELECTION, list_selection_init))

ListState* state_of(gpointer list) {
    return G_TYPE_CHECK_INSTANCE_CAST(list, kavrel_option_list_accessible_get_type(),
                                      KavrelOptionListAccessible)
        ->state;
}

// The list's tree view; null once it is gone.
GtkTreeView* view_of(AtkObject* list) {
    // An entry that outlived its list arrives here with null, put there by its weak pointer.
    if (list == nullptr) return nullptr;
    GtkWidget* widget = gtk_accessible_get_widget(GTK_ACCESSIBLE(list));
    return widget != nullptr ? GTK_TREE_VIEW(widget) : nullptr;
}

// Top-level rows, which in a list store are all of them, group labels included.
guint rows_of(GtkTreeView* view) {
    return static_cast<guint>(gtk_tree_model_iter_n_children(gtk_tree_view_get_model(view), nullptr));
}

// With groups {0, 4}, row 4 is a group and row 3 is not.
bool is_group(const ListState& state, guint row) {
    return std::binary_search(state.groups.begin(), state.groups.end(), row);
}

// False as well for a row past the end of the store.
bool row_enabled(GtkTreeView* view, guint row) {
    GtkTreeModel* model = gtk_tree_view_get_model(view);
    GtkTreeIter iter;
    if (!gtk_tree_model_iter_nth_child(model, &iter, nullptr, static_cast<gint>(row))) return false;
    gboolean on = FALSE;
    gtk_tree_model_get(model, &iter, kOptionEnabled, &on, -1);
    return on != FALSE;
}

// The model hands out its own copy of the string, so it is freed here; a null label or a row that
// does not exist gives an empty string.
std::string row_label(GtkTreeView* view, guint row) {
    GtkTreeModel* model = gtk_tree_view_get_model(view);
    GtkTreeIter iter;
    if (!gtk_tree_model_iter_nth_child(model, &iter, nullptr, static_cast<gint>(row))) return {};
    gchar* label = nullptr;
    gtk_tree_model_get(model, &iter, kOptionLabel, &label, -1);
    std::string out = label != nullptr ? label : "";
    g_free(label);
    return out;
}

// The entry of row, made on first ask; borrowed.
AtkObject* item_at(AtkObject* list, guint row) {
    ListState& state = *state_of(list);
    // The same row gives the same object while the list shows, so a reader can recognise an entry
    // it met before.
    if (auto found = state.items.find(row); found != state.items.end()) return found->second;
    GtkTreeView* view = view_of(list);
    auto* item = as_item(g_object_new(kavrel_option_item_get_type(), nullptr));
    item->list = list;
    // A reader may keep the entry longer than the list lives; GObject then sets item->list to null
    // instead of leaving it dangling.
    g_object_add_weak_pointer(G_OBJECT(list), reinterpret_cast<gpointer*>(&item->list));
    item->index = row;
    item->label = g_strdup(view != nullptr ? row_label(view, row).c_str() : "");
    // The role is settled here once, so the group rows must be in the state before the first entry
    // is made.
    ATK_OBJECT(item)->role = is_group(state, row) ? ATK_ROLE_LABEL : ATK_ROLE_LIST_ITEM;
    // The reference from g_object_new passes to the map; a caller that gives the entry away has to
    // add one.
    state.items.emplace(row, ATK_OBJECT(item));
    return ATK_OBJECT(item);
}

// Looks without making: an entry that was never made has no listener to tell of a change.
AtkObject* peek_item(AtkObject* list, std::optional<guint> row) {
    if (!row) return nullptr;
    const ListState& state = *state_of(list);
    auto found = state.items.find(*row);
    return found != state.items.end() ? found->second : nullptr;
}

// The rows have no children, so the path's first index is the row. The path is the caller's to
// free.
std::optional<guint> cursor_row(GtkTreeView* view) {
    GtkTreePath* path = nullptr;
    gtk_tree_view_get_cursor(view, &path, nullptr);
    if (path == nullptr) return std::nullopt;
    const auto row = static_cast<guint>(gtk_tree_path_get_indices(path)[0]);
    gtk_tree_path_free(path);
    return row;
}

// The object GTK reports focused in place of a widget's own accessible while the widget has focus; GTK's own
// key for it.
constexpr const char* kFocusObject = "gail-focus-object";

// The cursor moved: the entry under it is the list's active descendant, selected, and the object focused
// while the list has focus (a reader hears the entry, within the list).
void on_cursor_changed(GtkTreeView* view, gpointer data) {
    auto* list = ATK_OBJECT(data);
    ListState& state = *state_of(list);
    const std::optional<guint> row = cursor_row(view);
    // Setting the cursor on the same row again announces nothing.
    if (row == state.active) return;
    // Looked up before state.active is overwritten, or the entry being left would be lost.
    AtkObject* old = peek_item(list, state.active);
    // Changed before any signal goes out: a reader that asks back from within one gets states and
    // selection worked out from this value. Moving from row 2 to row 5, entry 2 loses its focused
    // and selected states, entry 5 becomes the active descendant and selected, and
    // "selection-changed" comes last.
    state.active = row;
    // Stored as a borrowed pointer; the reference in state.items keeps the entry alive behind it.
    g_object_set_data(G_OBJECT(list), kFocusObject, row ? item_at(list, *row) : nullptr);
    if (old != nullptr) {
        atk_object_notify_state_change(old, ATK_STATE_FOCUSED, FALSE);
        atk_object_notify_state_change(old, ATK_STATE_SELECTED, FALSE);
    }
    if (row) {
        AtkObject* item = item_at(list, *row);
        g_signal_emit_by_name(list, "active-descendant-changed", item);
        atk_object_notify_state_change(item, ATK_STATE_SELECTED, TRUE);
        if (gtk_widget_has_focus(GTK_WIDGET(view)))
            atk_object_notify_state_change(item, ATK_STATE_FOCUSED, TRUE);
    }
    g_signal_emit_by_name(list, "selection-changed");
}

// Only the list's references go; an entry a reader still holds lives on. The map is emptied, so a
// second call does nothing.
void drop_items(ListState& state) {
    for (auto& [row, item] : state.items) g_object_unref(item);
    state.items.clear();
}

// --- The list's AtkObject.

void list_initialize(AtkObject* object, gpointer widget) {
    ATK_OBJECT_CLASS(kavrel_option_list_accessible_parent_class)->initialize(object, widget);
    // Set after the parent's initialize, so that no role set there replaces it.
    object->role = ATK_ROLE_LIST;
    // The handler gets this object without a reference, so list_widget_unset must disconnect it
    // before the object goes.
    state_of(object)->cursor_handler =
        g_signal_connect(widget, "cursor-changed", G_CALLBACK(on_cursor_changed), object);
}

// Group labels count as children, which keeps a child's index equal to its row.
gint list_n_children(AtkObject* object) {
    GtkTreeView* view = view_of(object);
    return view != nullptr ? static_cast<gint>(rows_of(view)) : 0;
}

AtkObject* list_ref_child(AtkObject* object, gint i) {
    GtkTreeView* view = view_of(object);
    if (view == nullptr || i < 0 || static_cast<guint>(i) >= rows_of(view)) return nullptr;
    // The caller gets a reference of its own, as ATK expects of ref_child; the one in the map
    // stays. The sign was checked above, before the cast to unsigned.
    return ATK_OBJECT(g_object_ref(item_at(object, static_cast<guint>(i))));
}

AtkStateSet* list_ref_state_set(AtkObject* object) {
    AtkStateSet* set = ATK_OBJECT_CLASS(kavrel_option_list_accessible_parent_class)->ref_state_set(object);
    // Tells a reader to follow the active descendant instead of keeping hold of the children.
    if (view_of(object) != nullptr) atk_state_set_add_state(set, ATK_STATE_MANAGES_DESCENDANTS);
    return set;
}

// Runs while the accessible still knows its widget, as GTK clears the pointer only afterwards;
// that is what lets the handler be disconnected here.
void list_widget_unset(GtkAccessible* accessible) {
    ListState& state = *state_of(accessible);
    if (GtkWidget* widget = gtk_accessible_get_widget(accessible);
        widget != nullptr && state.cursor_handler != 0)
        g_signal_handler_disconnect(widget, state.cursor_handler);
    state.cursor_handler = 0;
    state.active.reset();
    // Cleared before drop_items, which may free the entry this key points to.
    g_object_set_data(G_OBJECT(accessible), kFocusObject, nullptr);
    drop_items(state);
    GTK_ACCESSIBLE_CLASS(kavrel_option_list_accessible_parent_class)->widget_unset(accessible);
}

void list_finalize(GObject* object) {
    ListState* state = state_of(object);
    // Finds an empty map when the widget was unset first.
    drop_items(*state);
    delete state;
    G_OBJECT_CLASS(kavrel_option_list_accessible_parent_class)->finalize(object);
}

void kavrel_option_list_accessible_init(KavrelOptionListAccessible* self) {
    // Runs during construction, before list_initialize writes the handler's id into the state.
    self->state = new ListState();
}

// Slots not set here keep GtkWidgetAccessible's behaviour.
void kavrel_option_list_accessible_class_init(KavrelOptionListAccessibleClass* klass) {
    G_OBJECT_CLASS(klass)->finalize = list_finalize;
    AtkObjectClass* atk = ATK_OBJECT_CLASS(klass);
    atk->initialize = list_initialize;
    atk->get_n_children = list_n_children;
    atk->ref_child = list_ref_child;
    atk->ref_state_set = list_ref_state_set;
    GTK_ACCESSIBLE_CLASS(klass)->widget_unset = list_widget_unset;
}

// --- The list's selection: the entry under the cursor.

gboolean list_add_selection(AtkSelection* selection, gint i) {
    // Moves the cursor to the row, as an arrow key would, without choosing the entry for the page.
    // A row out of range or not enabled is refused.
    GtkTreeView* view = view_of(ATK_OBJECT(selection));
    if (view == nullptr || i < 0 || static_cast<guint>(i) >= rows_of(view) ||
        !row_enabled(view, static_cast<guint>(i)))
        return FALSE;
    GtkTreePath* path = gtk_tree_path_new_from_indices(i, -1);
    // This emits "cursor-changed", so on_cursor_changed updates the active row and tells the
    // reader; nothing is announced from here.
    gtk_tree_view_set_cursor(view, path, nullptr, FALSE);
    gtk_tree_view_scroll_to_cell(view, path, nullptr, FALSE, 0, 0);
    gtk_tree_path_free(path);
    return TRUE;
}

gboolean list_clear_selection(AtkSelection*) {
    return FALSE;  // a drop-down always has its entry
}

AtkObject* list_ref_selection(AtkSelection* selection, gint i) {
    AtkObject* list = ATK_OBJECT(selection);
    const std::optional<guint> active = state_of(list)->active;
    // Here i counts within the selection, not among the rows: with one entry selected at most,
    // only 0 has an answer.
    if (i != 0 || !active || view_of(list) == nullptr) return nullptr;
    return ATK_OBJECT(g_object_ref(item_at(list, *active)));
}

gint list_selection_count(AtkSelection* selection) {
    return state_of(selection)->active ? 1 : 0;
}

gboolean list_is_child_selected(AtkSelection* selection, gint i) {
    const std::optional<guint> active = state_of(selection)->active;
    // The sign is tested before the cast, which would turn -1 into a huge row number.
    return active && i >= 0 && *active == static_cast<guint>(i);
}

void list_selection_init(AtkSelectionIface* iface) {
    iface->add_selection = list_add_selection;
    iface->clear_selection = list_clear_selection;
    iface->ref_selection = list_ref_selection;
    iface->get_selection_count = list_selection_count;
    iface->is_child_selected = list_is_child_selected;
}

// --- The entry's AtkObject.

const gchar* item_name(AtkObject* object) {
    // Borrowed: the entry keeps the string.
    return as_item(object)->label;
}

AtkObject* item_parent(AtkObject* object) {
    // Borrowed too, and null once the list is gone.
    return as_item(object)->list;
}

gint item_index(AtkObject* object) {
    // Counts group labels, unlike "posinset" below, so that it matches list_ref_child.
    return static_cast<gint>(as_item(object)->index);
}

// Worked out afresh on each call, so nothing has to be kept in step as the list scrolls or the
// cursor moves.
AtkStateSet* item_ref_state_set(AtkObject* object) {
    AtkStateSet* set = ATK_OBJECT_CLASS(kavrel_option_item_parent_class)->ref_state_set(object);
    KavrelOptionItem* item = as_item(object);
    GtkTreeView* view = view_of(item->list);
    if (view == nullptr) {
        atk_state_set_add_state(set, ATK_STATE_DEFUNCT);
        return set;
    }
    const ListState& state = *state_of(item->list);
    // Group labels are stored as not enabled by the popup's fill, so they are offered neither as
    // selectable nor as focusable.
    if (row_enabled(view, item->index)) {
        for (AtkStateType s :
             {ATK_STATE_ENABLED, ATK_STATE_SENSITIVE, ATK_STATE_SELECTABLE, ATK_STATE_FOCUSABLE})
            atk_state_set_add_state(set, s);
    }
    // Visible is given to rows scrolled away too; showing, below, only to those in sight. With
    // rows 10 to 29 in view, entry 29 is showing and entry 30 is not.
    atk_state_set_add_state(set, ATK_STATE_VISIBLE);
    GtkTreePath* first = nullptr;
    GtkTreePath* last = nullptr;
    // The paths are filled in only when the call succeeds, so they are read and freed only inside
    // this branch.
    if (gtk_widget_get_mapped(GTK_WIDGET(view)) && gtk_tree_view_get_visible_range(view, &first, &last)) {
        const auto from = static_cast<guint>(gtk_tree_path_get_indices(first)[0]);
        const auto to = static_cast<guint>(gtk_tree_path_get_indices(last)[0]);
        if (item->index >= from && item->index <= to) atk_state_set_add_state(set, ATK_STATE_SHOWING);
        gtk_tree_path_free(first);
        gtk_tree_path_free(last);
    }
    // With no active row the optional is empty and equals no index.
    if (state.active == item->index) {
        atk_state_set_add_state(set, ATK_STATE_SELECTED);
        if (gtk_widget_has_focus(GTK_WIDGET(view))) atk_state_set_add_state(set, ATK_STATE_FOCUSED);
    }
    return set;
}

// Allocated with GLib throughout, as whoever receives the set frees it with ATK's own function.
AtkAttribute* attribute(const char* name, guint value) {
    auto* a = g_new(AtkAttribute, 1);
    a->name = g_strdup(name);
    a->value = g_strdup_printf("%u", value);
    return a;
}

// An option's place among the options: "posinset" of "setsize", as a reader says "3 of 10".
AtkAttributeSet* item_attributes(AtkObject* object) {
    KavrelOptionItem* item = as_item(object);
    GtkTreeView* view = view_of(item->list);
    if (view == nullptr) return nullptr;
    const ListState& state = *state_of(item->list);
    if (is_group(state, item->index)) return nullptr;
    // How many group labels stand before this row.
    const auto groups_before = static_cast<guint>(
        std::lower_bound(state.groups.begin(), state.groups.end(), item->index) - state.groups.begin());
    AtkAttributeSet* set = nullptr;
    // With ten rows and groups {0, 4}, row 6 has two groups before it: 6 + 1 - 2 makes it option
    // 5, after rows 1, 2, 3 and 5, of 10 - 2 = 8.
    set = g_slist_append(set, attribute("posinset", item->index + 1 - groups_before));
    set = g_slist_append(set, attribute("setsize", rows_of(view) - static_cast<guint>(state.groups.size())));
    return set;
}

void item_finalize(GObject* object) {
    KavrelOptionItem* item = as_item(object);
    // Without this the list, on going away, would write null into freed memory. When the list went
    // first, the pointer is already null and nothing is registered.
    if (item->list != nullptr)
        g_object_remove_weak_pointer(G_OBJECT(item->list), reinterpret_cast<gpointer*>(&item->list));
    g_free(item->label);
    G_OBJECT_CLASS(kavrel_option_item_parent_class)->finalize(object);
}

// Nothing to set: GObject zeroes the instance, and item_at fills it in.
void kavrel_option_item_init(KavrelOptionItem*) {}

void kavrel_option_item_class_init(KavrelOptionItemClass* klass) {
    G_OBJECT_CLASS(klass)->finalize = item_finalize;
    AtkObjectClass* atk = ATK_OBJECT_CLASS(klass);
    atk->get_name = item_name;
    atk->get_parent = item_parent;
    atk->get_index_in_parent = item_index;
    atk->ref_state_set = item_ref_state_set;
    atk->get_attributes = item_attributes;
}

// Where the entry's row is, on the screen, in its window or in the list.
void item_extents(AtkComponent* component, gint* x, gint* y, gint* width, gint* height, AtkCoordType type) {
    *x = *y = *width = *height = 0;
    KavrelOptionItem* item = as_item(component);
    GtkTreeView* view = view_of(item->list);
    // The results were zeroed first, so an entry without a view reports an empty rectangle.
    if (view == nullptr) return;
    GtkTreePath* path = gtk_tree_path_new_from_indices(static_cast<gint>(item->index), -1);
    GdkRectangle row;
    gtk_tree_view_get_background_area(view, path, nullptr, &row);
    gtk_tree_path_free(path);
    gint wx = 0;
    gint wy = 0;
    // The row's position is relative to the window the rows are drawn in; the steps below need it
    // relative to the widget.
    gtk_tree_view_convert_bin_window_to_widget_coords(view, row.x, row.y, &wx, &wy);
    *width = row.width;
    *height = row.height;
    if (type == ATK_XY_PARENT) {
        *x = wx;
        *y = wy;
        return;
    }
    // From the widget to its toplevel, then for the screen by the toplevel's origin. A row at (0,
    // 44) in a list at (1, 1) of the popup is at (1, 45) in the window, and with the popup at
    // (300, 200) at (301, 245) on the screen.
    GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view));
    gtk_widget_translate_coordinates(GTK_WIDGET(view), top, wx, wy, x, y);
    if (type == ATK_XY_SCREEN) {
        if (GdkWindow* window = gtk_widget_get_window(top)) {
            gint ox = 0;
            gint oy = 0;
            gdk_window_get_origin(window, &ox, &oy);
            *x += ox;
            *y += oy;
        }
    }
}

void item_component_init(AtkComponentIface* iface) {
    // ATK answers position and size from the extents, so this one slot serves them too.
    iface->get_extents = item_extents;
}

// --- The tree view, with the list above as its accessible in place of GtkTreeView's table. It never
// registers that accessible as the widget's own, so GtkTreeView's internal updates of its table find none and
// do nothing.

struct KavrelOptionList {
    GtkTreeView parent;
    // An owned reference, null until first asked for and dropped in view_finalize.
    AtkObject* accessible;
};

struct KavrelOptionListClass {
    GtkTreeViewClass parent_class;
};

G_DEFINE_TYPE(KavrelOptionList, kavrel_option_list, GTK_TYPE_TREE_VIEW)

KavrelOptionList* as_list(gpointer object) {
    return G_TYPE_CHECK_INSTANCE_CAST(object, kavrel_option_list_get_type(), KavrelOptionList);
}

// Returns a borrowed object, the same one each time. After view_destroy it is still returned, but
// without a widget.
AtkObject* view_accessible(GtkWidget* widget) {
    KavrelOptionList* self = as_list(widget);
    if (self->accessible == nullptr) {
        self->accessible =
            ATK_OBJECT(g_object_new(kavrel_option_list_accessible_get_type(), "widget", widget, nullptr));
        // Leads to list_initialize, which connects the cursor handler; the member is already set,
        // so a request for the accessible made meanwhile finds this object.
        atk_object_initialize(self->accessible, widget);
    }
    return self->accessible;
}

void view_destroy(GtkWidget* widget) {
    if (AtkObject* accessible = as_list(widget)->accessible)
        gtk_accessible_set_widget(GTK_ACCESSIBLE(accessible), nullptr);
    GTK_WIDGET_CLASS(kavrel_option_list_parent_class)->destroy(widget);
}

void view_finalize(GObject* object) {
    // Drops only the view's reference: a reader may keep the list object, which no longer points
    // at the view.
    g_clear_object(&as_list(object)->accessible);
    G_OBJECT_CLASS(kavrel_option_list_parent_class)->finalize(object);
}

void kavrel_option_list_init(KavrelOptionList*) {}

void kavrel_option_list_class_init(KavrelOptionListClass* klass) {
    G_OBJECT_CLASS(klass)->finalize = view_finalize;
    GTK_WIDGET_CLASS(klass)->get_accessible = view_accessible;
    GTK_WIDGET_CLASS(klass)->destroy = view_destroy;
}

// Expects a list from option_list_new, with its one column and one cell. The GList is the caller's
// to free, the cell stays the column's.
GtkCellRenderer* label_cell(GtkWidget* list) {
    GtkTreeViewColumn* column = gtk_tree_view_get_column(GTK_TREE_VIEW(list), 0);
    GList* cells = gtk_cell_layout_get_cells(GTK_CELL_LAYOUT(column));
    auto* cell = GTK_CELL_RENDERER(cells->data);
    g_list_free(cells);
    return cell;
}

}  // namespace

// The view takes its own reference to store, so the caller keeps and releases the one it has. The
// widget comes back floating, for the container it is added to.
GtkWidget* option_list_new(GtkListStore* store, std::vector<guint> group_rows) {
    GtkCellRenderer* cell = gtk_cell_renderer_text_new();
    // A label wider than the popup may become is cut with dots at its end.
    g_object_set(cell, "ellipsize", PANGO_ELLIPSIZE_END, nullptr);
    GtkTreeViewColumn* column = gtk_tree_view_column_new_with_attributes(
        "", cell, "text", kOptionLabel, "sensitive", kOptionEnabled, "weight", kOptionWeight, nullptr);
    // Fixed sizing on every column is what lets the view skip measuring each row.
    gtk_tree_view_column_set_sizing(column, GTK_TREE_VIEW_COLUMN_FIXED);
    gtk_tree_view_column_set_expand(column, TRUE);

    auto* view = GTK_TREE_VIEW(g_object_new(kavrel_option_list_get_type(), nullptr));
    gtk_tree_view_append_column(view, column);
    gtk_tree_view_set_headers_visible(view, FALSE);
    // GtkTreeView's search box would take the typed letters, which the popup handles itself in
    // type_ahead.
    gtk_tree_view_set_enable_search(view, FALSE);
    // Holds only while all rows are equally tall; the column must already have its fixed sizing.
    gtk_tree_view_set_fixed_height_mode(view, TRUE);
    // The popup moves the cursor under the pointer itself and passes over entries that are not
    // enabled.
    gtk_tree_view_set_hover_selection(view, FALSE);
    gtk_tree_view_set_model(view, GTK_TREE_MODEL(store));
    // Sorted here whatever order the caller used, since the searches in the state rely on it.
    std::sort(group_rows.begin(), group_rows.end());
    // Made now, so that it follows the cursor from the first entry marked.
    state_of(gtk_widget_get_accessible(GTK_WIDGET(view)))->groups = std::move(group_rows);
    return GTK_WIDGET(view);
}

int option_list_row_height(GtkWidget* list) {
    GtkCellRenderer* cell = label_cell(list);
    // An accent above and a descender below make the sample take the full height of a line. The
    // text stays in the shared cell, but the store's values replace it before a row is drawn.
    g_object_set(cell, "text", "Ág", nullptr);
    gint row = 0;
    gtk_cell_renderer_get_preferred_height(cell, list, nullptr, &row);
    gint separator = 0;
    gtk_widget_style_get(list, "vertical-separator", &separator, nullptr);
    // The view adds this spacing to each row: a cell of 20 pixels with a separator of 2 makes a
    // row of 22.
    return row + separator;
}

int option_list_row_width(GtkWidget* list, const char* label, bool group) {
    GtkCellRenderer* cell = label_cell(list);
    // The weight has to match the one the row is drawn with, as bold text is usually wider.
    g_object_set(cell, "text", label, "weight", group ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL, nullptr);
    gint natural = 0;
    // The natural width is the whole label's; the minimum is of no use here, since a cell that may
    // cut its text asks for very little.
    gtk_cell_renderer_get_preferred_width(cell, list, nullptr, &natural);
    gint separator = 0;
    gtk_widget_style_get(list, "horizontal-separator", &separator, nullptr);
    return natural + separator;
}

}  // namespace kavrel::shell
