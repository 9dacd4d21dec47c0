#include "kavrel/core/backup/container.hpp"

#include <argon2.h>
#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "kavrel/core/secret.hpp"
#include "kavrel/platform/sys_error.hpp"

namespace kavrel::core {

namespace {

constexpr std::uint8_t kFormat = 1;
constexpr std::uint32_t kMemoryKib = 65'536;
constexpr std::uint32_t kPasses = 3;
constexpr std::uint32_t kLanes = 1;
// Bounds on what a file may ask for, tested before any key is derived.
constexpr std::uint32_t kMaxMemoryKib = 262'144;
constexpr std::uint32_t kMaxPasses = 16;
constexpr std::uint32_t kMaxLanes = 8;

constexpr std::size_t kMinContainer = kBackupHeaderSize + kBackupTagSize;
constexpr std::size_t kSaltAt = 21, kNonceAt = 37;

constexpr std::string_view kTooLargeText = "Tệp quá lớn (tối đa {} MB)";
constexpr std::string_view kNotBackupText = "Không phải tệp sao lưu của ZEVRIN Kavrel";
constexpr std::string_view kCorruptText = "Tệp sao lưu hỏng, không đọc được";
constexpr std::string_view kNewerText = "Tệp sao lưu do bản app mới hơn tạo (định dạng {}): hãy cập nhật app";
constexpr std::string_view kNeedPasswordText = "Tệp sao lưu có mật khẩu: hãy nhập mật khẩu sao lưu";
constexpr std::string_view kWrongPasswordText = "Sai mật khẩu sao lưu, hoặc tệp đã bị sửa / hỏng";
constexpr std::string_view kOpenFailed = "Không mở được tệp: ";
constexpr std::string_view kReadFailed = "Không đọc được tệp: ";
constexpr std::string_view kEncryptFailed = "Không mã hoá được tệp sao lưu";

std::uint32_t read_u32(std::string_view bytes, std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
    return v;
}

void append_u32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

const unsigned char* bytes_of(std::string_view s, std::size_t at = 0) {
    return reinterpret_cast<const unsigned char*>(s.data() + at);
}

std::string os_error_text(int err) {
    return platform::SysError::from_errno(err).text();
}

}  // namespace

std::string backup_error_text(const BackupError& error) {
    return std::visit(
        [](const auto& e) -> std::string {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, backup_error::TooLarge>)
                return fmt::format(fmt::runtime(kTooLargeText), kBackupMaxBytes / (1024 * 1024));
            else if constexpr (std::is_same_v<E, backup_error::NotBackup>)
                return std::string(kNotBackupText);
            else if constexpr (std::is_same_v<E, backup_error::Corrupt>)
                return std::string(kCorruptText);
            else if constexpr (std::is_same_v<E, backup_error::Newer>)
                return fmt::format(fmt::runtime(kNewerText), e.format);
            else if constexpr (std::is_same_v<E, backup_error::NeedPassword>)
                return std::string(kNeedPasswordText);
            else if constexpr (std::is_same_v<E, backup_error::WrongPassword>)
                return std::string(kWrongPasswordText);
            else
                return e.message;
        },
        error);
}

std::expected<std::string, BackupError> read_backup_file(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(backup_error::Io{std::string(kOpenFailed) + os_error_text(errno)});
    struct stat st {};
    if (::fstat(fd, &st) == 0 && static_cast<std::uint64_t>(st.st_size) > kBackupMaxBytes) {
        ::close(fd);
        return std::unexpected(backup_error::TooLarge{});
    }
    std::string out;
    // One byte past the limit tells a file that grew (or whose size was unknown) from one at the limit.
    std::size_t want = kBackupMaxBytes + 1;
    if (st.st_size > 0) out.reserve(static_cast<std::size_t>(st.st_size) + 1);
    char buffer[64 * 1024];
    while (out.size() < want) {
        ssize_t n = ::read(fd, buffer, std::min(sizeof buffer, want - out.size()));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            int err = errno;
            ::close(fd);
            return std::unexpected(backup_error::Io{std::string(kReadFailed) + os_error_text(err)});
        }
        if (n == 0) break;
        out.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    if (out.size() > kBackupMaxBytes) return std::unexpected(backup_error::TooLarge{});
    return out;
}

bool is_backup_container(std::string_view bytes) {
    return bytes.starts_with(kBackupMagic);
}

std::expected<BackupKey, BackupError> derive_backup_key(std::string_view password, const unsigned char* salt,
                                                        std::uint32_t memory_kib, std::uint32_t passes,
                                                        std::uint32_t lanes) {
    if (lanes == 0 || lanes > kMaxLanes || passes == 0 || passes > kMaxPasses || memory_kib > kMaxMemoryKib ||
        memory_kib < 8 || memory_kib < 8 * lanes)
        return std::unexpected(backup_error::Corrupt{});
    BackupKey key{};
    std::string pwd(password);
    WipeOnExit wipe_pwd(pwd);
    argon2_context ctx{};
    ctx.out = key.data();
    ctx.outlen = key.size();
    ctx.pwd = reinterpret_cast<std::uint8_t*>(pwd.data());
    ctx.pwdlen = static_cast<std::uint32_t>(pwd.size());
    ctx.salt = const_cast<unsigned char*>(salt);
    ctx.saltlen = 16;
    ctx.t_cost = passes;
    ctx.m_cost = memory_kib;
    ctx.lanes = lanes;
    ctx.threads = lanes;
    ctx.version = ARGON2_VERSION_13;
    ctx.flags = ARGON2_DEFAULT_FLAGS;
    if (argon2_ctx(&ctx, Argon2_id) != ARGON2_OK) {
        sodium_memzero(key.data(), key.size());
        return std::unexpected(backup_error::Corrupt{});
    }
    return key;
}

std::expected<std::string, BackupError> decode_backup_bytes(std::string_view bytes,
                                                            const std::optional<std::string>& password) {
    if (bytes.size() > kBackupMaxBytes) return std::unexpected(backup_error::TooLarge{});
    if (!is_backup_container(bytes)) return std::string(bytes);
    if (bytes.size() == kBackupMagic.size()) return std::unexpected(backup_error::Corrupt{});
    auto format = static_cast<std::uint8_t>(bytes[8]);
    if (format > kFormat) return std::unexpected(backup_error::Newer{format});
    if (format == 0 || bytes.size() < kMinContainer) return std::unexpected(backup_error::Corrupt{});
    std::uint32_t memory = read_u32(bytes, 9), passes = read_u32(bytes, 13), lanes = read_u32(bytes, 17);
    if (lanes == 0 || passes == 0 || memory > kMaxMemoryKib || passes > kMaxPasses || lanes > kMaxLanes)
        return std::unexpected(backup_error::Corrupt{});
    if (!password || password->empty()) return std::unexpected(backup_error::NeedPassword{});
    auto key = derive_backup_key(*password, bytes_of(bytes, kSaltAt), memory, passes, lanes);
    if (!key) return std::unexpected(key.error());

    std::size_t sealed = bytes.size() - kBackupHeaderSize;
    std::string plain(sealed - kBackupTagSize, '\0');
    unsigned long long plain_len = 0;
    int rc = crypto_aead_xchacha20poly1305_ietf_decrypt(
        reinterpret_cast<unsigned char*>(plain.data()), &plain_len, nullptr,
        bytes_of(bytes, kBackupHeaderSize), sealed, bytes_of(bytes), kBackupHeaderSize,
        bytes_of(bytes, kNonceAt), key->data());
    sodium_memzero(key->data(), key->size());
    if (rc != 0) {
        wipe(plain);
        return std::unexpected(backup_error::WrongPassword{});
    }
    return plain;
}

std::expected<std::string, BackupError> seal_backup_with(std::string_view document, std::string_view password,
                                                         const BackupSalt& salt, const BackupNonce& nonce) {
    std::string out;
    out.reserve(kMinContainer + document.size());
    out.append(kBackupMagic);
    out.push_back(static_cast<char>(kFormat));
    append_u32(out, kMemoryKib);
    append_u32(out, kPasses);
    append_u32(out, kLanes);
    out.append(reinterpret_cast<const char*>(salt.data()), salt.size());
    out.append(reinterpret_cast<const char*>(nonce.data()), nonce.size());
    auto key = derive_backup_key(password, salt.data(), kMemoryKib, kPasses, kLanes);
    if (!key) return std::unexpected(key.error());
    out.resize(kMinContainer + document.size());
    unsigned long long sealed_len = 0;
    auto* cipher = reinterpret_cast<unsigned char*>(out.data() + kBackupHeaderSize);
    int rc = crypto_aead_xchacha20poly1305_ietf_encrypt(cipher, &sealed_len, bytes_of(document),
                                                        document.size(), bytes_of(out), kBackupHeaderSize,
                                                        nullptr, nonce.data(), key->data());
    sodium_memzero(key->data(), key->size());
    if (rc != 0 || sealed_len != document.size() + kBackupTagSize) {
        wipe(out);
        return std::unexpected(backup_error::Encrypt{std::string(kEncryptFailed)});
    }
    return out;
}

std::expected<std::string, BackupError> seal_backup(std::string_view document, std::string_view password) {
    if (sodium_init() < 0) return std::unexpected(backup_error::Encrypt{std::string(kEncryptFailed)});
    BackupSalt salt{};
    BackupNonce nonce{};
    randombytes_buf(salt.data(), salt.size());
    randombytes_buf(nonce.data(), nonce.size());
    return seal_backup_with(document, password, salt, nonce);
}

}  // namespace kavrel::core
