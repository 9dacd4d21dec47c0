/*
 * Brings the ends of a desktop session to a callback of the caller. EndSignals turns Unix signals
 * into main loop calls, and end_when_the_display_goes hooks Xlib's fatal error path, which runs
 * the callback and then leaves the process. Both hand C code a bare pointer to a std::function, so
 * that object has to stay at its address while the hook is in place. session_manager_present is a
 * separate, blocking question to the session bus, and a failed call counts as no.
 */
#include "session_end.hpp"

#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <gio/gio.h>
#include <glib-unix.h>
#include <unistd.h>

#include <csignal>

namespace kavrel::shell {

EndSignals::EndSignals(std::function<void()> end) : end_(std::move(end)) {
    const int signals[] = {SIGTERM, SIGINT, SIGHUP};
    for (std::size_t i = 0; i < sources_.size(); ++i)
        sources_[i] = g_unix_signal_add(
            signals[i],
            +[](gpointer data) {
                (*static_cast<std::function<void()>*>(data))();
                // Keeps the source installed, so a second signal calls end again and the id stays
                // valid for the destructor to remove.
                return gboolean{G_SOURCE_CONTINUE};
            },
            &end_);
}

EndSignals::~EndSignals() {
    for (guint id : sources_) g_source_remove(id);
}

bool session_manager_present() {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (bus == nullptr) return false;
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
        g_variant_new("(s)", "org.gnome.SessionManager"), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, -1,
        nullptr, nullptr);
    g_object_unref(bus);
    if (reply == nullptr) return false;
    gboolean present = FALSE;
    g_variant_get(reply, "(b)", &present);
    g_variant_unref(reply);
    return present;
}

void end_when_the_display_goes(const std::function<void()>* end) {
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) return;
    // GDK's handler ends the process itself; this one lets Xlib go on to the exit handler below.
    XSetIOErrorHandler([](Display*) { return 0; });
    XSetIOErrorExitHandler(
        GDK_DISPLAY_XDISPLAY(display),
        [](Display*, void* data) {
            (*static_cast<const std::function<void()>*>(data))();
            // Leaves without atexit handlers or static destructors.
            _exit(0);
        },
        const_cast<std::function<void()>*>(end));
}

}  // namespace kavrel::shell
