#pragma once

#include <gtk/gtk.h>

#include <vector>

// The entries of a drop-down's popup: a tree view over a list store that lays out only the rows in sight,
// which a screen reader knows as a list box. The list is named after the drop-down (atk_object_set_name on
// its accessible), each entry is an option with its place among the options ("posinset" and "setsize"), the
// entry under the cursor is the selected one and its active descendant, focused while the list has focus.
// GtkTreeView's own table of cells is never made: it would speak of a nameless table and of cells with no
// place in a list.
namespace kavrel::shell {

enum OptionColumn : int { kOptionLabel, kOptionEnabled, kOptionWeight, kOptionColumns };

// A list over store, whose columns are the OptionColumns: the label, whether the entry can be chosen, and its
// font weight (group labels bold). group_rows are the rows that label a group of options, in order; they are
// no option and count in no place. The store must not change while the list shows it.
GtkWidget* option_list_new(GtkListStore* store, std::vector<guint> group_rows);

// The height of one row and the width a row needs to show label whole, in the list's own font.
int option_list_row_height(GtkWidget* list);
int option_list_row_width(GtkWidget* list, const char* label, bool group);

}  // namespace kavrel::shell
