#pragma once

#include <webkit2/webkit2.h>

// A page's drop-down list (<select>) in a popup of the shell's own. WebKitGTK's stock popup lays out every
// entry on the main loop when it opens (seconds at 10,000 groups); this one is a fixed-height tree view,
// which lays out only the rows in sight. Keys and pointer as the stock popup: arrows, Page Up/Down, Home/End,
// type-ahead, Return, Escape, a click on an entry or outside.
namespace kavrel::shell {

void use_own_option_menu(WebKitWebView* view);

}  // namespace kavrel::shell
