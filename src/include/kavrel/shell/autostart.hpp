#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

// Start at log-on: an XDG autostart entry that runs the program with "--autostart".
namespace kavrel::shell {

// $XDG_CONFIG_HOME/autostart/vn.telmor.kavrel.desktop for this configuration home.
std::filesystem::path autostart_file(const std::filesystem::path& config_home);

// The entry's whole text for the program at this absolute path.
std::string autostart_entry(const std::filesystem::path& program);

// The path as one argument of an Exec line: quoted, with the Desktop Entry escapes.
std::string exec_argument(std::string_view path);

// On: the file exists and is not hidden.
bool autostart_enabled(const std::filesystem::path& file);

// Writes or removes the entry when the state differs; the error's text for the user.
std::expected<void, std::string> apply_autostart(const std::filesystem::path& file,
                                                 const std::filesystem::path& program, bool wanted);

inline constexpr std::string_view kRemoveFileFailed = "Không xoá được tệp: {}";

}  // namespace kavrel::shell
