#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "paths.hpp"

namespace kavrel::service {

inline constexpr std::string_view kNotRootOwned = "{} thuộc người dùng {}, không phải root";
inline constexpr std::string_view kWritableByOthers = "{} cho phép nhóm hoặc người khác ghi (quyền {:o})";
inline constexpr std::string_view kUnreadable = "không kiểm tra được {}: {}";
inline constexpr std::string_view kInstallRefused = "Từ chối cài dịch vụ: {}";
inline constexpr std::string_view kStartRefused = "Từ chối chạy chương trình của thư mục cài đặt: {}";

// A file or folder that only root can change: owned by root and writable by neither group nor others. Links
// are followed, a missing path passes (the folder's own check keeps others from adding it); the reason names
// the path otherwise.
std::expected<void, std::string> check_root_only(const std::filesystem::path& path);

// The installation folder, the service program and sing-box, in that order: the service runs them as root,
// so anyone else who could change them would own the machine. The first refusal.
std::expected<void, std::string> check_installation(const std::filesystem::path& install_dir,
                                                    const std::filesystem::path& program,
                                                    const std::filesystem::path& sing_box);
std::expected<void, std::string> check_installation(const Paths& paths);

}  // namespace kavrel::service
