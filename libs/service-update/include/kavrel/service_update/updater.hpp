#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "kavrel/ipc/protocol.hpp"
#include "kavrel/platform/peer_cred.hpp"
#include "kavrel/service_update/config.hpp"
#include "kavrel/service_update/system.hpp"
#include "kavrel/sync/guarded.hpp"
#include "kavrel/update_sign/message.hpp"
#include "kavrel/update_sign/signature.hpp"

namespace kavrel::service_update {

namespace msg {
inline constexpr std::string_view kNoSession =
    "Không xác định được phiên đăng nhập của app, không cập nhật im lặng được.";
inline constexpr std::string_view kNotNewer = "Bản cập nhật không mới hơn bản đang cài ({}), không cài.";
inline constexpr std::string_view kBadSha256 = "Mã SHA-256 của tệp cài không hợp lệ.";
inline constexpr std::string_view kBadSignatureText = "Chữ ký bản cập nhật không hợp lệ.";
inline constexpr std::string_view kBadRequires = "Danh sách tệp yêu cầu của gói cập nhật không hợp lệ.";
inline constexpr std::string_view kBadPath = "Đường dẫn tệp cài không hợp lệ.";
inline constexpr std::string_view kBusy = "Đang cài bản cập nhật, hãy chờ.";
inline constexpr std::string_view kUnreadable =
    "Không đọc được tệp cài đã tải (tệp không có, là liên kết hoặc không phải tệp thường).";
inline constexpr std::string_view kTooLarge = "Tệp cài quá lớn, không cài.";
inline constexpr std::string_view kCopyFailed = "Không chép được tệp cài vào thư mục của dịch vụ.";
inline constexpr std::string_view kHashMismatch = "Tệp cài sai mã SHA-256, đã dừng.";
inline constexpr std::string_view kBadKey = "Khoá kiểm chữ ký trong dịch vụ bị hỏng, hãy cài lại app.";
inline constexpr std::string_view kNotGenuine = "Bản cập nhật không có chữ ký hợp lệ của ZEVRIN, đã dừng.";
inline constexpr std::string_view kFilesMismatch =
    "Tệp trong thư mục cài không khớp gói cập nhật, hãy cài bằng bộ cài đầy đủ.";
inline constexpr std::string_view kMarkerFailed = "Không ghi được tệp đánh dấu cập nhật.";
inline constexpr std::string_view kLaunchFailed = "Không chạy được bộ cài bản cập nhật.";
}  // namespace msg

inline constexpr std::uint64_t kMaxInstallerBytes = 314572800;  // 300 MiB
inline constexpr std::uint64_t kBusySeconds = 600;

// The source path as the client named it: absolute, not "//"-prefixed, no ".." component.
std::expected<std::filesystem::path, std::string> check_source_path(std::string_view file);

struct Copy {
    std::filesystem::path path;
    std::string sha256;
};

// Checks an update order from scratch, verifies its signature over the hash it names, copies the installer
// into the service's own folder while hashing it, syncs the copy once that hash matches and starts it. Shared
// by every connection. An order is refused as busy only while an accepted one (genuinely signed, its copy
// matching) is being installed, or for ten minutes after an installer started; an order that can never be
// installed takes no turn, opens no file and starts no process.
class Updater {
  public:
    Updater(UpdateConfig config, UpdateSystem& system) : config_(std::move(config)), system_(system) {}

    // session: the client's session id, if known; client: its credentials, used to open the file as the
    // client.
    std::expected<void, std::string> run(const ipc::UpdateRequest& request,
                                         std::optional<std::uint32_t> session,
                                         const platform::PeerCred& client);
    // The reply for the pipe: update_started or error.
    ipc::Response install(const ipc::UpdateRequest& request, std::optional<std::uint32_t> session,
                          const platform::PeerCred& client);

    std::expected<update_sign::RequiredFiles, std::string> requires_list(
        const ipc::UpdateRequest& request) const;
    // The source opened as the client: a regular file within the size limit.
    std::expected<platform::OwnedFd, std::string> open_source(const std::filesystem::path& source,
                                                              const platform::PeerCred& client);
    std::expected<Copy, std::string> copy_in(const std::filesystem::path& source,
                                             const platform::PeerCred& client);

    const UpdateConfig& config() const { return config_; }

  private:
    struct Installs {
        bool under_way = false;                   // an accepted order is being installed
        std::optional<std::uint64_t> last_start;  // when this process last started an installer
    };

    // The accepted order's own steps, with its verified copy: the installed files it patches, the copy
    // written through, the marker and the start.
    std::expected<void, std::string> install_copy(const ipc::UpdateRequest& request, std::uint32_t session,
                                                  const update_sign::RequiredFiles& files,
                                                  const std::filesystem::path& copy, std::uint64_t now);

    UpdateConfig config_;
    UpdateSystem& system_;
    sync::Guarded<Installs> installs_;  // held only to read or change it, never across work
    std::atomic<std::uint64_t> copy_counter_{0};
};

}  // namespace kavrel::service_update
