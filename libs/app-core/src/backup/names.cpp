#include "kavrel/core/app_core.hpp"
#include "kavrel/core/backup/operations.hpp"
#include "kavrel/core/ui_language.hpp"
#include "kavrel/text/utf8.hpp"

namespace kavrel::core {

bool dialog_uses_vietnamese(AppCore& core) {
    return uses_vietnamese(core.settings_snapshot().language);
}

std::string file_name_text(const std::filesystem::path& path) {
    std::string raw = path.filename().string();
    std::string out;
    out.reserve(raw.size());
    for (std::size_t i = 0; i < raw.size();) text::append_utf8(out, text::next_char(raw, i));
    return out;
}

}  // namespace kavrel::core
