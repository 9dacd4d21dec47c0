#pragma once

#include <webkit2/webkit2.h>

// A page's drop-down list (<select>) in a popup of the shell's own. WebKitGTK's stock popup lays out every
// entry on the main loop when it opens (seconds at 10,000 groups); this one is a fixed-height list that lays
// out only the rows in sight, as wide as its longest entries (up to the screen's width), next to the
// drop-down and on the screen. Keys and pointer as the stock popup: arrows, Page Up/Down, Home/End,
// type-ahead, Return, Escape, a click on an entry or outside. A screen reader hears it as a list box named
// after the drop-down, and the drop-down with its value once it closes.
namespace kavrel::shell {

void use_own_option_menu(WebKitWebView* view);

}  // namespace kavrel::shell
