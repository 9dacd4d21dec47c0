#pragma once

#include <array>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kavrel/core/update/download.hpp"
#include "kavrel/rt/runtime.hpp"

namespace kavrel::core {

class AppCore;

namespace update {

// What the hand-off needs of the program around it.
struct InstallHooks {
    Progress progress;               // "update-progress" events
    std::function<void()> exit_app;  // ends the program with code 0 (called 150 ms after the answer)
    // Runs the elevated installer for a verified file (blocking): success or the text to answer.
    std::function<std::expected<void, std::string>(const DownloadedUpdate&)> run_elevated;
};

// Downloads and verifies the package, records the connection for the next start, disconnects, and hands the
// file to the service; when the service path fails for any reason before it refused, runs the elevated
// installer. Success: the program ends shortly after.
rt::Task<std::expected<void, std::string>> install_update(std::shared_ptr<AppCore> core, rt::Runtime& runtime,
                                                          InstallHooks hooks);

// Where pkexec is looked for: places only root can write to, never the user's PATH, since it is handed the
// installation's own program to run as root.
inline constexpr std::array<std::string_view, 2> kPkexecPlaces = {"/usr/bin/pkexec", "/bin/pkexec"};

// The first of the places that holds an executable file.
std::optional<std::filesystem::path> find_pkexec(std::span<const std::string_view> places = kPkexecPlaces);

// The argument vector of the elevated installer: pkexec on our own root-owned service program by absolute
// path, which opens the file with the user's rights, verifies it with its own key and runs it.
std::vector<std::string> elevated_installer_argv(const std::filesystem::path& pkexec,
                                                 const std::filesystem::path& install_dir,
                                                 const DownloadedUpdate& update);

// The elevated installer through the pkexec of the places (blocking), started with no descriptor of ours but
// the standard streams.
std::expected<void, std::string> run_installer_elevated(
    const std::filesystem::path& install_dir, const DownloadedUpdate& update,
    std::span<const std::string_view> pkexec_places = kPkexecPlaces);

inline constexpr std::string_view kServiceDown = "Dịch vụ nền không chạy";
inline constexpr std::string_view kBadInstallerPath = "Đường dẫn tệp cài không hợp lệ";
inline constexpr std::string_view kServiceOddReply = "Dịch vụ nền trả lời không hợp lệ";
// The prompt on Linux is the desktop's authentication dialog that pkexec opens.
inline constexpr std::string_view kElevationRefused =
    "Chưa cài bản mới: cần đồng ý quyền quản trị (hộp thoại xác thực của hệ thống) để cài. Bấm cập nhật lại "
    "khi "
    "sẵn sàng";
inline constexpr std::string_view kElevationFailed = "Không chạy được bộ cài bản mới (mã lỗi {}/{})";
// Standard error only, before the fallback; {} is why the service path failed.
inline constexpr std::string_view kFallbackLine =
    "cập nhật im lặng qua dịch vụ nền không được ({}), dùng bộ cài có xác thực pkexec\n";

}  // namespace update
}  // namespace kavrel::core
