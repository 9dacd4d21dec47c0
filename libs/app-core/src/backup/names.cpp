/*
 * Gives the backup operations their dialog language, from a settings snapshot, and a path's last
 * component as UTF-8 text for display.
 */
#include "kavrel/core/app_core.hpp"
#include "kavrel/core/backup/operations.hpp"
#include "kavrel/core/ui_language.hpp"
#include "kavrel/text/utf8.hpp"

namespace kavrel::core {

bool dialog_uses_vietnamese(AppCore& core) {
    return uses_vietnamese(core.settings_snapshot().language);
}

std::string file_name_text(const std::filesystem::path& path) {
    return text::lossy_utf8(path.filename().string());
}

}  // namespace kavrel::core
