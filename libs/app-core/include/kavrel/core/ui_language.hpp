#pragma once

#include <string_view>

namespace kavrel::core {

// Whether the user's desktop speaks Vietnamese: the first of LANGUAGE, LC_ALL, LC_MESSAGES and LANG that is
// set names the language "vi".
bool desktop_language_is_vietnamese();

// The native dialogs (and the tray) speak Vietnamese when the language setting is "vi", or "auto" on a
// Vietnamese desktop.
bool uses_vietnamese(std::string_view language_setting);

}  // namespace kavrel::core
