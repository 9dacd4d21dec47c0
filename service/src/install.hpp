#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace kavrel::service {

inline constexpr std::string_view kUnitName = "kavrel-service.service";
inline constexpr std::string_view kDisplayName = "ZEVRIN Kavrel - chế độ toàn máy";

// Runs systemctl with these arguments; the error is its output or the start failure.
using Systemctl = std::function<std::expected<void, std::string>(const std::vector<std::string>& args)>;

// True when the process may change system services (root).
bool has_admin_rights();

// Where install and uninstall act; tests point them at a temporary folder and a recording runner.
struct InstallTarget {
    std::filesystem::path unit_dir = "/etc/systemd/system";
    Systemctl systemctl;
    bool (*is_admin)() = has_admin_rights;
    // False for a unit written under another root (an image or a test root): enabled there, nothing started.
    bool start = true;
};

inline constexpr std::string_view kNeedsAdmin =
    "Không mở được trình quản lý dịch vụ (cần quyền quản trị): {}";

// The real systemctl (argument vector, no shell); with a root it acts on the tree under that folder.
Systemctl real_systemctl(const std::filesystem::path& root = {});

// A path as one systemd command-line word: quoted, with backslash, quote, "%" and "$" escaped.
std::string systemd_quote(const std::string& path);

// The unit text for the service program at exe: restarted on failure (5 s apart, without a start limit, the
// nearest systemd 252 has to 5, 10, then 30 s), readiness by notification.
std::string unit_text(const std::filesystem::path& exe);

// Writes and enables the unit, then (re)starts the service when the target says so.
std::expected<void, std::string> install(const InstallTarget& target, const std::filesystem::path& exe);
// Stops and disables the service and removes the unit; nothing installed is success.
std::expected<void, std::string> uninstall(const InstallTarget& target);

}  // namespace kavrel::service
