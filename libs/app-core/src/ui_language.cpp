#include "kavrel/core/ui_language.hpp"

#include <cstdlib>
#include <string>

namespace kavrel::core {

bool desktop_language_is_vietnamese() {
    for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(name);
        if (value == nullptr || *value == '\0') continue;
        std::string_view v = value;
        // "vi", "vi_VN.UTF-8", "vi_VN@x", or a LANGUAGE list such as "vi:en": the language ends at the first
        // of these marks.
        v = v.substr(0, v.find_first_of("_.@:-"));
        return v == "vi";
    }
    return false;
}

bool uses_vietnamese(std::string_view language_setting) {
    return language_setting == "vi" || (language_setting == "auto" && desktop_language_is_vietnamese());
}

}  // namespace kavrel::core
