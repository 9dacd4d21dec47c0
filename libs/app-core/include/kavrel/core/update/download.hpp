#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>

#include "kavrel/rt/runtime.hpp"
#include "kavrel/update_sign/message.hpp"
#include "kavrel/update_sign/signature.hpp"

namespace kavrel::core {

class AppCore;

namespace update {

// A package downloaded into the data folder's update folder and verified.
struct DownloadedUpdate {
    std::filesystem::path file;
    std::string version;
    std::string sha256;
    update_sign::Signature signature{};
    update_sign::RequiredFiles required_files;  // empty for the full installer
    bool partial = false;
};

// Called with the bytes received so far and the announced size: once at 0, about every hundredth of the
// size (at least 65,536 bytes apart), and at the end.
using Progress = std::function<void(std::uint64_t done, std::uint64_t total)>;

// Makes sure a verified newer release is known, streams its package into the update folder while hashing it,
// and checks size, SHA-256 and signature. One download at a time; on failure the update folder is removed.
rt::Task<std::expected<DownloadedUpdate, std::string>> download_update(AppCore& core, rt::Runtime& runtime,
                                                                       Progress progress);

// The distance between two progress events for a package of this size.
std::uint64_t progress_step(std::uint64_t size);

inline constexpr std::string_view kDownloadBusy = "Đang tải bản cập nhật, hãy chờ";
inline constexpr std::string_view kNothingNewer = "Bạn đang dùng bản mới nhất, không có bản mới để cài";
inline constexpr std::string_view kInstallFilesChanged =
    "Tệp trong thư mục cài đã thay đổi từ lần kiểm trước nên không dùng được gói                             "
    "cập nhật. Hãy kiểm tra lại bản mới rồi cài bằng bộ cài đầy đủ";

}  // namespace update
}  // namespace kavrel::core
