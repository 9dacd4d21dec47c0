#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

// Backup files: the size limit, the encrypted container (a 61-byte header used as associated data, then the
// document sealed with XChaCha20-Poly1305 under an Argon2id key), and the errors every backup operation
// reports.
namespace kavrel::core {

inline constexpr std::size_t kBackupMaxBytes = 52'428'800;  // 50 MiB; exactly this much is accepted
inline constexpr std::string_view kBackupMagic = "ZEVRINBK";
inline constexpr std::size_t kBackupHeaderSize = 61;
inline constexpr std::size_t kBackupTagSize = 16;

namespace backup_error {
struct TooLarge {};
struct NotBackup {};
struct Corrupt {};
struct Newer {
    std::uint32_t format = 0;
};
struct NeedPassword {};
struct WrongPassword {};
struct Io {
    std::string message;
};
struct Encrypt {
    std::string message;
};
}  // namespace backup_error
using BackupError = std::variant<backup_error::TooLarge, backup_error::NotBackup, backup_error::Corrupt,
                                 backup_error::Newer, backup_error::NeedPassword, backup_error::WrongPassword,
                                 backup_error::Io, backup_error::Encrypt>;

std::string backup_error_text(const BackupError& error);

// The file's bytes, read whole; over 50 MiB is TooLarge before anything is read when the size is known.
std::expected<std::string, BackupError> read_backup_file(const std::filesystem::path& path);

// The plain document of a file's bytes: a container is opened with the password (empty counts as none); any
// other bytes pass through unchanged for the document check. The caller wipes the result.
std::expected<std::string, BackupError> decode_backup_bytes(std::string_view bytes,
                                                            const std::optional<std::string>& password);

using BackupKey = std::array<unsigned char, 32>;
// Argon2id v19 over the password bytes; Corrupt when the parameters are refused. The caller wipes the key.
std::expected<BackupKey, BackupError> derive_backup_key(std::string_view password, const unsigned char* salt,
                                                        std::uint32_t memory_kib, std::uint32_t passes,
                                                        std::uint32_t lanes);

using BackupSalt = std::array<unsigned char, 16>;
using BackupNonce = std::array<unsigned char, 24>;
// Seals a document with a non-empty password under fresh random salt and nonce (64 MiB, 3 passes, 1 lane).
std::expected<std::string, BackupError> seal_backup(std::string_view document, std::string_view password);
// The same with a given salt and nonce, for fixed test vectors.
std::expected<std::string, BackupError> seal_backup_with(std::string_view document, std::string_view password,
                                                         const BackupSalt& salt, const BackupNonce& nonce);

// Whether the bytes start with the container's magic.
bool is_backup_container(std::string_view bytes);

}  // namespace kavrel::core
