/*
 * Picks the session's hot key binding and hands it over through chosen. That happens before
 * choose_hotkey_binding() returns when there is no session bus, and otherwise when the portal
 * question is answered, so callers must cope with both.
 */
#include "hotkeys.hpp"

#include "portal_hotkeys.hpp"
#include "x11_hotkeys.hpp"

namespace kavrel::shell {

std::vector<std::string> all_hotkey_texts() {
    std::vector<std::string> texts;
    for (const auto& def : kHotkeys) texts.emplace_back(def.text);
    return texts;
}

void choose_hotkey_binding(HotkeyBinding::Press press, HotkeyBinding::Report report,
                           std::function<bool()> english,
                           std::function<void(std::unique_ptr<HotkeyBinding>)> chosen) {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (bus == nullptr) {
        chosen(std::make_unique<X11Hotkeys>(std::move(press), std::move(report)));
        return;
    }
    ask_shortcuts_portal(
        bus, [bus, press = std::move(press), report = std::move(report), english = std::move(english),
              chosen = std::move(chosen)](bool offered) mutable {
            if (offered)
                chosen(std::make_unique<PortalHotkeys>(bus, std::move(press), std::move(report),
                                                       std::move(english)));
            else
                chosen(std::make_unique<X11Hotkeys>(std::move(press), std::move(report)));
            // Released only now, so that the connection lives through the question and the
            // building of the binding.
            g_object_unref(bus);
        });
}

}  // namespace kavrel::shell
