#include "page_focus.hpp"

#include <gtk/gtk.h>

namespace kavrel::shell {

namespace {

// Run in the shell's script world, apart from the page's scripts.
constexpr const char* kShellWorld = "kavrel-shell";

constexpr const char* kRefocusControl = R"((() => {
  const e = document.activeElement;
  if (!(e instanceof HTMLElement) || e === document.body) return;
  if (e.matches('input, textarea, select, [contenteditable]')) return;
  e.blur();
  e.focus({ preventScroll: true });
})())";

gboolean refocus_control(gpointer view) {
    webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(view), kRefocusControl, -1, kShellWorld, nullptr,
                                        nullptr, nullptr, nullptr);
    return G_SOURCE_REMOVE;
}

// After GTK's own report of the view's focus, which comes in an idle of its own.
gboolean on_focus_in(GtkWidget* view, GdkEvent*, gpointer) {
    g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, refocus_control, g_object_ref(view), g_object_unref);
    return FALSE;
}

}  // namespace

void hear_page_focus_again(WebKitWebView* view) {
    g_signal_connect(view, "focus-in-event", G_CALLBACK(on_focus_in), nullptr);
}

}  // namespace kavrel::shell
