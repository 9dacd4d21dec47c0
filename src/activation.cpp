#include "activation.hpp"

#include <gdk/gdkwayland.h>
#include <glib.h>

#include <cstdlib>

namespace kavrel::shell {

namespace {

// The keys of an activation's platform data: GTK 3 reads the startup id, GTK 4 and GLib the activation token.
constexpr const char* kTokenKey = "activation-token";
constexpr const char* kStartupIdKey = "desktop-startup-id";

struct KavrelApplication {
    GtkApplication parent;
    const StartToken* sent;
    const TokenHeard* heard;
};

struct KavrelApplicationClass {
    GtkApplicationClass parent_class;
};

G_DEFINE_TYPE(KavrelApplication, kavrel_application, GTK_TYPE_APPLICATION)

void kavrel_application_init(KavrelApplication* self) {
    self->sent = nullptr;
    self->heard = nullptr;
}

// A second start: GTK 3 would send only a startup id it read while setting up a display, which a second start
// never does, and reads none from XDG_ACTIVATION_TOKEN; the start's own tokens are sent instead.
void add_platform_data(GApplication* application, GVariantBuilder* builder) {
    const StartToken* sent = reinterpret_cast<KavrelApplication*>(application)->sent;
    if (sent == nullptr) return;
    if (!sent->wayland.empty())
        g_variant_builder_add(builder, "{sv}", kTokenKey, g_variant_new_string(sent->wayland.c_str()));
    if (!sent->x11.empty())
        g_variant_builder_add(builder, "{sv}", kStartupIdKey, g_variant_new_string(sent->x11.c_str()));
}

std::string text_of(GVariant* data, const char* key) {
    const char* value = nullptr;
    if (data == nullptr || !g_variant_lookup(data, key, "&s", &value)) return {};
    return value;
}

// The running kavrel, just before it is asked to activate by a second start.
void before_emit(GApplication* application, GVariant* data) {
    G_APPLICATION_CLASS(kavrel_application_parent_class)->before_emit(application, data);
    const TokenHeard* heard = reinterpret_cast<KavrelApplication*>(application)->heard;
    if (heard != nullptr) (*heard)(StartToken{text_of(data, kTokenKey), text_of(data, kStartupIdKey)});
}

void kavrel_application_class_init(KavrelApplicationClass* klass) {
    auto* application = G_APPLICATION_CLASS(klass);
    application->add_platform_data = add_platform_data;
    application->before_emit = before_emit;
}

std::string take_variable(const char* name, bool remove) {
    const char* value = std::getenv(name);
    std::string taken = value != nullptr && g_utf8_validate(value, -1, nullptr) ? value : "";
    if (remove) unsetenv(name);
    return taken;
}

}  // namespace

StartToken take_start_token() {
    return StartToken{take_variable("XDG_ACTIVATION_TOKEN", true),
                      take_variable("DESKTOP_STARTUP_ID", false)};
}

GtkApplication* new_application(const char* app_id, GApplicationFlags flags, const StartToken* sent,
                                const TokenHeard* heard) {
    auto* application = static_cast<KavrelApplication*>(
        g_object_new(kavrel_application_get_type(), "application-id", app_id, "flags", flags, nullptr));
    application->sent = sent;
    application->heard = heard;
    return GTK_APPLICATION(application);
}

bool on_wayland(GtkWidget* widget) {
#ifdef GDK_WINDOWING_WAYLAND
    return GDK_IS_WAYLAND_DISPLAY(gtk_widget_get_display(widget));
#else
    return false;
#endif
}

void use_start_token(GtkWindow* window, const StartToken& token) {
#ifdef GDK_WINDOWING_WAYLAND
    if (on_wayland(GTK_WIDGET(window))) {
        GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
        // A launcher that knows only the startup id gives the Wayland token under that name.
        const std::string& id = token.wayland.empty() ? token.x11 : token.wayland;
        if (!id.empty()) gdk_wayland_display_set_startup_notification_id(display, id.c_str());
        return;
    }
#endif
    if (!token.x11.empty()) gtk_window_set_startup_id(window, token.x11.c_str());
}

}  // namespace kavrel::shell
