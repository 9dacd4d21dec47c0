#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "kavrel/store/proxy_store.hpp"

// Backup files: the size limit, the encrypted container (a 61-byte header used as associated data, then the
// document sealed with XChaCha20-Poly1305 under an Argon2id key), and the errors every backup operation
// reports.
namespace kavrel::core {

// The size limit follows what the store holds: the largest list it is built and measured for, with room for
// each proxy's entry more than twice what a share-link proxy with its group, tags and link takes (about 660
// bytes), rounded up to whole MiB. Exactly this much is accepted.
inline constexpr std::uint64_t kBackupPlannedProxies = store::kPlannedRows;
inline constexpr std::uint64_t kBackupEntryRoom = 1'536;
inline constexpr std::size_t kBackupMaxBytes =
    (kBackupPlannedProxies * kBackupEntryRoom + (1 << 20) - 1) / (1 << 20) * (1 << 20);
inline constexpr std::string_view kBackupMagic = "ZEVRINBK";
inline constexpr std::size_t kBackupHeaderSize = 61;
inline constexpr std::size_t kBackupTagSize = 16;

namespace backup_error {
struct TooLarge {
    std::size_t limit = kBackupMaxBytes;  // the bytes allowed, told in whole MiB
};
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

// Told now and then while a file is read: the bytes read so far, of its size (0 when it is not known).
using ReadProgress = std::function<void(std::uint64_t read, std::uint64_t size)>;

// The file's bytes, read whole; over the limit is TooLarge before anything is read when the size is known.
std::expected<std::string, BackupError> read_backup_file(const std::filesystem::path& path,
                                                         std::size_t limit = kBackupMaxBytes,
                                                         const ReadProgress& progress = {});

// Turns a file's bytes into the plain document where they lie: a container is opened with the password
// (empty counts as none) and its plaintext moved to the front; any other bytes stay as they are for the
// document check. Nothing is changed on failure. The caller wipes the bytes once they are plain.
std::expected<void, BackupError> open_backup(std::string& bytes, const std::optional<std::string>& password,
                                             std::size_t limit = kBackupMaxBytes);
// The same on a copy. The caller wipes the result.
std::expected<std::string, BackupError> decode_backup_bytes(std::string_view bytes,
                                                            const std::optional<std::string>& password,
                                                            std::size_t limit = kBackupMaxBytes);

using BackupKey = std::array<unsigned char, 32>;
// Argon2id v19 over the password bytes; Corrupt when the parameters are refused. The caller wipes the key.
std::expected<BackupKey, BackupError> derive_backup_key(std::string_view password, const unsigned char* salt,
                                                        std::uint32_t memory_kib, std::uint32_t passes,
                                                        std::uint32_t lanes);

using BackupSalt = std::array<unsigned char, 16>;
using BackupNonce = std::array<unsigned char, 24>;
// Seals where it lies a document written after kBackupHeaderSize bytes of room: the header goes into the
// room, the document is encrypted in place and the tag appended (reserve it, and no copy is made). A
// non-empty password, fresh random salt and nonce (64 MiB, 3 passes, 1 lane). Wiped on failure.
std::expected<void, BackupError> seal_backup_in_place(std::string& file, std::string_view password);
// Seals a document with a non-empty password under fresh random salt and nonce (64 MiB, 3 passes, 1 lane).
std::expected<std::string, BackupError> seal_backup(std::string_view document, std::string_view password);
// The same with a given salt and nonce, for fixed test vectors.
std::expected<std::string, BackupError> seal_backup_with(std::string_view document, std::string_view password,
                                                         const BackupSalt& salt, const BackupNonce& nonce);

// Whether the bytes start with the container's magic.
bool is_backup_container(std::string_view bytes);

}  // namespace kavrel::core
