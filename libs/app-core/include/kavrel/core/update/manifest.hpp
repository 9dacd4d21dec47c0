#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "kavrel/json/value.hpp"
#include "kavrel/update_sign/message.hpp"
#include "kavrel/update_sign/signature.hpp"
#include "kavrel/url/url.hpp"

// The update feed's answer and the rules every update step shares: the manifest records, the download-address
// rule that keeps every download on the feed's own server, and the two signature checks.
namespace kavrel::core::update {

inline constexpr std::uint64_t kMaxPackageSize = 314572800;  // 300 MiB
inline constexpr std::size_t kNotesLimit = 4000;             // characters

inline constexpr std::string_view kOdd = "Máy chủ cập nhật trả dữ liệu lạ";
inline constexpr std::string_view kBadDownloadUrl = "Địa chỉ tải bản cập nhật không hợp lệ, đã dừng";
inline constexpr std::string_view kBadKey = "Khoá kiểm chữ ký trong app bị hỏng, hãy cài lại app";
inline constexpr std::string_view kBadPackageSignature =
    "Bản cập nhật không có chữ ký hợp lệ của ZEVRIN, đã dừng";
inline constexpr std::string_view kBadPatchSignature =
    "Gói cập nhật không có chữ ký hợp lệ của ZEVRIN, đã dừng";

// "tep": the full installer, as read (checked later, in the check's order).
struct ManifestFile {
    std::string url;
    std::uint64_t size = 0;  // "coByte"
    std::string sha256;
    std::string signature;  // "chuKy", Base64
};

struct Manifest {
    std::string app;      // "ungDung"
    std::string version;  // "phienBan"
    std::optional<std::string> notes;
    ManifestFile file;                 // "tep"
    std::optional<json::Value> patch;  // "banVa", present and not null
};

// A partial package after every check.
struct VerifiedPatch {
    url::Url url;
    std::uint64_t size = 0;
    std::string sha256;
    update_sign::Signature signature{};
    update_sign::RequiredFiles required_files;
};

// The feed's answer: one JSON value, no byte-order mark; a repeated, missing or mistyped member of the
// manifest or its installer entry fails; unknown members are skipped.
std::expected<Manifest, std::string> read_manifest(std::string_view text);

// The address of a package, or kBadDownloadUrl: same origin as the feed, no user-info, path "/", no
// fragment, and exactly the pairs r=tai-cong-khai, ung-dung={app}, so={version} (and loai=ban-va for a
// partial package) in any order.
std::expected<url::Url, std::string> check_download_url(std::string_view text, const url::Url& anchor,
                                                        std::string_view app, std::string_view version,
                                                        bool partial);

// The Ed25519 checks over the signed messages; kBadKey or the kind's own text.
std::expected<void, std::string> verify_package_signature(std::string_view key, std::string_view app,
                                                          std::string_view version, std::string_view sha256,
                                                          const update_sign::Signature& signature);
std::expected<void, std::string> verify_patch_signature(std::string_view key, std::string_view app,
                                                        std::string_view version, std::string_view sha256,
                                                        const update_sign::RequiredFiles& required_files,
                                                        const update_sign::Signature& signature);

// The partial package of "banVa", or nothing when anything about it is wrong (never an error).
std::optional<VerifiedPatch> check_manifest_patch(const json::Value& value, const url::Url& anchor,
                                                  std::string_view version, std::string_view key,
                                                  std::string_view app);

}  // namespace kavrel::core::update
