/*
 * Takes system-wide key combinations from the X server and turns their presses into callbacks. A
 * filter on the root window is installed at construction, but a press is acted on only after
 * set_enabled(true) has grabbed its combination. The grabbed_ flags link the two sides:
 * set_enabled writes them, and the filter reads them to decide which presses are its own.
 */
#include "x11_hotkeys.hpp"

#include <X11/Xlib.h>
#include <gdk/gdkx.h>

namespace kavrel::shell {

namespace {

constexpr unsigned kModifiers = Mod1Mask | ShiftMask;
// The same keys with CapsLock and NumLock (Mod2) on, which X11 treats as different combinations.
constexpr unsigned kLockVariants[] = {0, LockMask, Mod2Mask, LockMask | Mod2Mask};
// The modifiers that decide the combination; the lock keys and the mouse buttons do not.
constexpr unsigned kSignificant = ShiftMask | ControlMask | Mod1Mask | Mod4Mask;

Display* xdisplay(GdkDisplay* display) {
    return GDK_DISPLAY_XDISPLAY(display);
}

}  // namespace

X11Hotkeys::X11Hotkeys(Press press, Report report) : press_(std::move(press)), report_(std::move(report)) {
    // On a display that is not X11, display_ is left unset, so enabling later grabs nothing and
    // reports the hotkeys as failed.
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) return;
    display_ = display;
    root_ = gdk_get_default_root_window();
    gdk_window_add_filter(root_, &X11Hotkeys::filter, this);
}

X11Hotkeys::~X11Hotkeys() {
    if (display_ == nullptr) return;
    set_enabled(false);
    gdk_window_remove_filter(root_, &X11Hotkeys::filter, this);
}

bool X11Hotkeys::grab(std::size_t index) {
    Display* dpy = xdisplay(display_);
    KeyCode code = XKeysymToKeycode(dpy, kHotkeys[index].keysym);
    // Zero means that no key yields this keysym; passed on to XGrabKey it would be AnyKey and grab
    // the whole keyboard under these modifiers.
    if (code == 0) return false;
    Window root = GDK_WINDOW_XID(root_);
    // Another client's grab shows as BadAccess only once the server has answered.
    gdk_x11_display_error_trap_push(display_);
    for (unsigned lock : kLockVariants)
        XGrabKey(dpy, code, kModifiers | lock, root, False, GrabModeAsync, GrabModeAsync);
    XSync(dpy, False);
    // A hotkey is held with its four lock variants or not at all: if another client owns just the
    // NumLock one, the other three were granted and must be released.
    if (gdk_x11_display_error_trap_pop(display_) == 0) return true;
    gdk_x11_display_error_trap_push(display_);
    for (unsigned lock : kLockVariants) XUngrabKey(dpy, code, kModifiers | lock, root);
    XSync(dpy, False);
    gdk_x11_display_error_trap_pop_ignored(display_);
    return false;
}

void X11Hotkeys::ungrab(std::size_t index) {
    Display* dpy = xdisplay(display_);
    KeyCode code = XKeysymToKeycode(dpy, kHotkeys[index].keysym);
    Window root = GDK_WINDOW_XID(root_);
    gdk_x11_display_error_trap_push(display_);
    for (unsigned lock : kLockVariants) XUngrabKey(dpy, code, kModifiers | lock, root);
    XSync(dpy, False);
    gdk_x11_display_error_trap_pop_ignored(display_);
}

void X11Hotkeys::set_enabled(bool on) {
    std::vector<std::string> failed;
    for (std::size_t i = 0; i < kHotkeys.size(); ++i) {
        if (!on) {
            if (grabbed_[i] && display_ != nullptr) ungrab(i);
            grabbed_[i] = false;
            continue;
        }
        // Enabling again keeps what is held and retries only the rest; the report is sent even
        // when the list is empty.
        if (grabbed_[i]) continue;
        grabbed_[i] = display_ != nullptr && grab(i);
        if (!grabbed_[i]) failed.emplace_back(kHotkeys[i].text);
    }
    if (on) report_(std::move(failed));
}

GdkFilterReturn X11Hotkeys::filter(GdkXEvent* xevent, GdkEvent*, gpointer data) {
    auto& self = *static_cast<X11Hotkeys*>(data);
    const auto* ev = static_cast<const XEvent*>(xevent);
    if (ev->type != KeyPress) return GDK_FILTER_CONTINUE;
    const XKeyEvent& key = ev->xkey;
    // Shift+Mod1 with NumLock on still matches, since Mod2Mask is masked out; with Control added
    // it does not.
    if ((key.state & kSignificant) != kModifiers) return GDK_FILTER_CONTINUE;
    Display* dpy = xdisplay(self.display_);
    for (std::size_t i = 0; i < kHotkeys.size(); ++i) {
        if (!self.grabbed_[i] || key.keycode != XKeysymToKeycode(dpy, kHotkeys[i].keysym)) continue;
        self.press_(kHotkeys[i].key);
        return GDK_FILTER_REMOVE;
    }
    return GDK_FILTER_CONTINUE;
}

}  // namespace kavrel::shell
