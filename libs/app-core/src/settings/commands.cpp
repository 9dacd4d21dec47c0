/*
 * Stores new settings, applies the autostart and hotkeys choices to the desktop, and renders
 * settings as JSON for the page. save_settings updates the core first; if the desktop step then
 * fails, the caller gets an error, but nothing here undoes the update.
 */
#include "kavrel/core/settings/commands.hpp"

#include <fmt/format.h>

#include "kavrel/core/app_core.hpp"
#include "kavrel/json/writer.hpp"

namespace kavrel::core {

std::expected<void, std::string> apply_desktop_settings(AppCore& core, const Settings& settings) {
    // A platform without a desktop part has nothing to apply, which counts as success.
    if (!core.platform.desktop) return {};
    return core.platform.desktop->apply_desktop_settings(settings.autostart, settings.hotkeys);
}

std::expected<Settings, std::string> save_settings(AppCore& core, Settings next) {
    auto saved = core.update_settings(std::move(next));
    if (!saved) return saved;
    if (auto applied = apply_desktop_settings(core, *saved); !applied)
        return std::unexpected(fmt::format(fmt::runtime(kAutostartFailed), applied.error()));
    return saved;
}

std::string to_ui_json(const Settings& s) {
    json::Writer w;
    s.write(w);
    return std::move(w).str();
}

}  // namespace kavrel::core
