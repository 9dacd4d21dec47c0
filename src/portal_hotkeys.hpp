#pragma once

#include <gio/gio.h>

#include <string>
#include <vector>

#include "hotkeys.hpp"

// The global hot keys through the desktop portal's GlobalShortcuts (GNOME 48+, Plasma 5.27+, Hyprland, ...):
// one session, the keys bound in it with their preferred triggers, and the portal's Activated signal as the
// press. The desktop may ask the user first; its answer is reported when it comes. Main loop only.
namespace kavrel::shell {

class PortalHotkeys final : public HotkeyBinding {
  public:
    PortalHotkeys(GDBusConnection* bus, Press press, Report report, std::function<bool()> english);
    ~PortalHotkeys() override;
    PortalHotkeys(const PortalHotkeys&) = delete;
    PortalHotkeys& operator=(const PortalHotkeys&) = delete;

    // On: opens a session and binds the keys, unless one is open already (its keys are then reported as the
    // desktop last gave them: the user changes them in the desktop's own settings); off: closes the session.
    void set_enabled(bool on) override;

  private:
    enum class Phase { Closed, Creating, Binding, Bound };

    static void on_signal(GDBusConnection*, const char* sender, const char* path, const char* interface,
                          const char* signal, GVariant* params, gpointer self);
    static void on_call_done(GObject* source, GAsyncResult* result, gpointer data);
    // Calls a portal method whose answer comes as a Request's Response signal named by token.
    void request(const char* method, GVariant* params, const std::string& token);
    void on_response(guint32 code, GVariant* results);
    void on_session(const std::string& session);
    void bind();
    void on_bound(GVariant* shortcuts);
    void close_session();
    void fail_all();
    std::string next_token();

    GDBusConnection* bus_;
    Press press_;
    Report report_;
    std::function<bool()> english_;
    bool wanted_ = false;
    Phase phase_ = Phase::Closed;
    std::string session_;
    std::vector<std::string> failed_;
    unsigned tokens_ = 0;
    guint response_sub_ = 0;
    guint shortcuts_sub_ = 0;  // Activated and ShortcutsChanged of the portal object
    guint closed_sub_ = 0;     // the session's Closed
    GCancellable* cancel_ = g_cancellable_new();
};

}  // namespace kavrel::shell

namespace kavrel::shell {

// Whether org.freedesktop.portal.Desktop on bus offers GlobalShortcuts; the answer comes on the main loop.
void ask_shortcuts_portal(GDBusConnection* bus, std::function<void(bool offered)> answer);

}  // namespace kavrel::shell
