#pragma once

#include <filesystem>
#include <string_view>

// The page's questions to the shell itself, beside the commands: the app version, opening an outside
// address, and whether the program starts at log-on.
namespace kavrel::commands {

// Whether the page may open url: https under the maker's three sites (any path), any tel: link, or the
// maker's one mailto address. The address is parsed, never matched by prefix: user info, another port,
// another scheme or a look-alike host is refused.
bool open_url_allowed(std::string_view url);

// Whether the log-on entry config_home/autostart/vn.telmor.kavrel.desktop exists and is not hidden.
bool autostart_enabled(const std::filesystem::path& config_home);

}  // namespace kavrel::commands
