#pragma once

#include <webkit2/webkit2.h>

// WebKit tells a screen reader of a page's focus only when it moves. When the view takes the keyboard again
// (its window active again after a file chooser, or after a global hot key's grab), GTK reports the view
// itself, a nameless filler, and a reader stays there: the page's focused control is then focused afresh, so
// that a reader hears it last. Not a text field, whose leaving and coming back the page would take as the
// person's own; not a drop-down, which its popup refocuses itself.
namespace kavrel::shell {

void hear_page_focus_again(WebKitWebView* view);

}  // namespace kavrel::shell
