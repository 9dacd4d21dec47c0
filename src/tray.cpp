#include "tray.hpp"

#include <gdk/gdkx.h>

namespace kavrel::shell {

namespace {

// The status icon is an XEmbed tray icon: X11 only. On another display (Wayland) GtkStatusIcon has no window
// to draw into, and each image given to it fails a GTK assertion.
bool status_icon_possible() {
    GdkDisplay* display = gdk_display_get_default();
    return display != nullptr && GDK_IS_X11_DISPLAY(display);
}

}  // namespace

Tray::Tray(TrayHandlers handlers, std::function<void(bool)> visible_changed)
    : handlers_(std::move(handlers)), visible_changed_(std::move(visible_changed)) {
    for (auto state : {core::ConnState::Disconnected, core::ConnState::Connecting, core::ConnState::Connected,
                       core::ConnState::Reconnecting, core::ConnState::Error})
        images_[static_cast<std::size_t>(state)] = tray_image(state);
}

// The item goes first: its last answers may still reach on_shown.
Tray::~Tray() {
    item_.reset();
    icon_.reset();
}

void Tray::start(bool english, std::string tooltip) {
    english_ = english;
    tooltip_ = std::move(tooltip);
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (bus == nullptr) {
        on_shown(false);
        return;
    }
    // The watcher's state comes on the main loop: the status icon shows once it is known that no host shows
    // the item.
    item_ = std::make_unique<StatusNotifierItem>(bus, handlers_, [this](bool shown) { on_shown(shown); });
    g_object_unref(bus);
    item_->set_language(english_);
    item_->show(image(), tooltip_);
}

void Tray::on_shown(bool shown) {
    item_shown_ = shown;
    if (shown) {
        icon_.reset();
    } else if (icon_ == nullptr && status_icon_possible()) {
        icon_ = std::make_unique<StatusIcon>(handlers_, english_, [this] { check_visible(); });
        icon_->show(image(), tooltip_);
    }
    check_visible();
}

void Tray::check_visible() {
    const bool visible = item_shown_ || (icon_ != nullptr && icon_->embedded());
    if (visible == visible_) return;
    visible_ = visible;
    if (visible_changed_) visible_changed_(visible);
}

void Tray::set_state(core::ConnState state, std::string tooltip) {
    state_ = state;
    tooltip_ = std::move(tooltip);
    if (item_) item_->show(image(), tooltip_);
    if (icon_) icon_->show(image(), tooltip_);
}

void Tray::set_language(bool english) {
    english_ = english;
    if (item_) item_->set_language(english);
    if (icon_) icon_->set_language(english);
}

}  // namespace kavrel::shell
