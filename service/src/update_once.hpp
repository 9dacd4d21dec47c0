#pragma once

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "kavrel/ipc/protocol.hpp"
#include "kavrel/platform/peer_cred.hpp"

// The one-shot elevated mode: pkexec runs "kavrel-service install-update FILE VERSION SHA256 SIGNATURE
// full|partial [NAME=SHA256 ...]" as root for a user whose service is not reachable.
namespace kavrel::service {

inline constexpr std::string_view kOnceBadArgs =
    "Cách dùng: kavrel-service install-update TỆP PHIÊN-BẢN SHA256 CHỮ-KÝ full|partial [TÊN=SHA256 ...]";
inline constexpr std::string_view kOnceNotRoot =
    "Lệnh install-update phải chạy với quyền quản trị (qua pkexec).";
inline constexpr std::string_view kOnceNoUser =
    "Không xác định được người dùng yêu cầu cập nhật (thiếu PKEXEC_UID).";
inline constexpr std::string_view kOnceUnknownUser = "Không tìm thấy người dùng {} yêu cầu cập nhật.";
inline constexpr std::string_view kOnceStarted = "Đã chạy bộ cài bản cập nhật.";

// The order the arguments after "install-update" describe.
std::expected<ipc::UpdateRequest, std::string> parse_update_args(const std::vector<std::string>& args);

// The user pkexec acted for, from the value of PKEXEC_UID: that user's ids (passwd's group) and the session
// of this process, which pkexec keeps.
std::expected<platform::PeerCred, std::string> elevated_requester(const char* pkexec_uid);

// Installs as the service would for that user's order: 0 once the installer started, otherwise the refusal on
// standard error and 1 (2 for bad use).
int install_update_once(const std::vector<std::string>& args, const std::filesystem::path& state_root,
                        const std::string& verify_key);

}  // namespace kavrel::service
