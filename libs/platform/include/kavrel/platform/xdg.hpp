#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace kavrel::platform {

// The application identifier: the last name of the data and configuration folders.
inline constexpr std::string_view kAppId = "vn.telmor.kavrel";

// $XDG_DATA_HOME/vn.telmor.kavrel (default ~/.local/share/...). A relative value is ignored, as the base
// directory rules say. Nothing when neither the variable nor HOME gives an absolute folder.
std::optional<std::filesystem::path> data_dir();
// $XDG_CONFIG_HOME/vn.telmor.kavrel (default ~/.config/...).
std::optional<std::filesystem::path> config_dir();
inline constexpr std::string_view kSealKeyName = "seal.key";

// The sealing key: config_dir()/seal.key.
std::optional<std::filesystem::path> seal_key_file();
// The system proxy's three values: config_dir()/internet-settings.json.
std::optional<std::filesystem::path> system_proxy_values_file();

}  // namespace kavrel::platform
