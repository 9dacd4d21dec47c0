/*
 * Seals a backup document under a password and opens it again, as one byte string: header,
 * encrypted text, tag. Sealing writes the Argon2 costs, salt and nonce into the header, derives a
 * key and encrypts the text where it lies; opening checks the header, derives the key from what it
 * says and decrypts in place. The header is authenticated with the text, so both directions depend
 * on one byte layout. Bytes without the magic pass through opening unchanged. Reading from disk is
 * a separate step that returns raw bytes, and failures travel as BackupError values until they are
 * turned into Vietnamese text.
 */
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
// The costs for new files, 64 MiB here. Each header carries its own costs, so changing these
// leaves older files readable, provided the new values stay within the bounds below.
constexpr std::uint32_t kMemoryKib = 65'536;
constexpr std::uint32_t kPasses = 3;
constexpr std::uint32_t kLanes = 1;
// Bounds on what a file may ask for, tested before any key is derived.
constexpr std::uint32_t kMaxMemoryKib = 262'144;
constexpr std::uint32_t kMaxPasses = 16;
constexpr std::uint32_t kMaxLanes = 8;

constexpr std::size_t kMinContainer = kBackupHeaderSize + kBackupTagSize;
// The header's offsets: magic 0 to 7, format at 8, three 4-byte costs at 9, 13 and 17, the 16-byte
// salt at 21, and the 24-byte nonce from 37 up to 61. They must match the order in which
// seal_in_place appends the fields.
constexpr std::size_t kSaltAt = 21, kNonceAt = 37;
constexpr std::size_t kReadPiece = 1 << 20;
constexpr std::size_t kReadToldEvery = 8 << 20;

constexpr std::string_view kTooLargeText = "Tệp quá lớn (tối đa {} MB)";
constexpr std::string_view kNotBackupText = "Không phải tệp sao lưu của ZEVRIN Kavrel";
constexpr std::string_view kCorruptText = "Tệp sao lưu hỏng, không đọc được";
constexpr std::string_view kNewerText = "Tệp sao lưu do bản app mới hơn tạo (định dạng {}): hãy cập nhật app";
constexpr std::string_view kNeedPasswordText = "Tệp sao lưu có mật khẩu: hãy nhập mật khẩu sao lưu";
constexpr std::string_view kWrongPasswordText = "Sai mật khẩu sao lưu, hoặc tệp đã bị sửa / hỏng";
constexpr std::string_view kOpenFailed = "Không mở được tệp: ";
constexpr std::string_view kReadFailed = "Không đọc được tệp: ";
constexpr std::string_view kEncryptFailed = "Không mã hoá được tệp sao lưu";

// Little-endian whatever the machine: the bytes 00 00 01 00 give 65,536. Nothing is
// bounds-checked, so the caller must have made sure that four bytes lie at the offset.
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
    // The last branch takes whatever alternative is not named above it and needs a message member,
    // so a new error kind without one fails to compile until it gets its own branch.
    return std::visit(
        [](const auto& e) -> std::string {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, backup_error::TooLarge>)
                return fmt::format(fmt::runtime(kTooLargeText), e.limit / (1024 * 1024));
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

std::expected<std::string, BackupError> read_backup_file(const std::filesystem::path& path, std::size_t limit,
                                                         const ReadProgress& progress) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(backup_error::Io{std::string(kOpenFailed) + os_error_text(errno)});
    struct stat st {};
    // A file known to be too large is refused before anything is read. When fstat fails, the
    // zeroed st leaves the size unknown and the reading loop enforces the limit instead.
    if (::fstat(fd, &st) == 0 && static_cast<std::uint64_t>(st.st_size) > limit) {
        ::close(fd);
        return std::unexpected(backup_error::TooLarge{limit});
    }
    std::string out;
    // One byte past the limit tells a file that grew (or whose size was unknown) from one at the limit.
    const std::size_t want = limit + 1;
    const std::uint64_t size = st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    // Read straight into the text, a piece at a time: hundreds of MiB are not copied once more.
    std::size_t room = std::min<std::size_t>(size > 0 ? size + 1 : kReadPiece, want);
    std::size_t next_told = 0;
    while (true) {
        // Told first at 0 bytes and then after at least 8 MiB more, with a total of 0 when the
        // size is unknown. No call marks the end, so the last one can fall short of the file's
        // size.
        if (progress && out.size() >= next_told) {
            progress(out.size(), size);
            next_told = out.size() + kReadToldEvery;
        }
        if (out.size() == room) {
            // Room for limit + 1 bytes has been filled, so the file is over the limit and reading
            // further would change nothing; the check after the loop refuses it.
            if (room == want) break;
            room = std::min(want, 2 * room);
        }
        const std::size_t have = out.size();
        ssize_t n = 0;
        int err = 0;
        out.resize_and_overwrite(room, [&](char* text, std::size_t) {
            n = ::read(fd, text + have, std::min(kReadPiece, room - have));
            // errno is saved at once, before the string's own work or close can change it.
            err = errno;
            // A failed read returns -1, which counts as 0 here so that the text keeps exactly the
            // bytes read so far and an interrupted read can be repeated.
            return have + static_cast<std::size_t>(std::max<ssize_t>(n, 0));
        });
        if (n < 0 && err == EINTR) continue;
        if (n < 0) {
            ::close(fd);
            return std::unexpected(backup_error::Io{std::string(kReadFailed) + os_error_text(err)});
        }
        if (n == 0) break;
    }
    ::close(fd);
    if (out.size() > limit) return std::unexpected(backup_error::TooLarge{limit});
    return out;
}

bool is_backup_container(std::string_view bytes) {
    return bytes.starts_with(kBackupMagic);
}

// The salt must point to 16 readable bytes. The key comes back by value and the caller has to wipe
// it after use, as open_backup and seal_in_place do.
std::expected<BackupKey, BackupError> derive_backup_key(std::string_view password, const unsigned char* salt,
                                                        std::uint32_t memory_kib, std::uint32_t passes,
                                                        std::uint32_t lanes) {
    // Argon2 needs at least 8 KiB for each lane, so 8 lanes need 64. Lanes are bounded first,
    // which keeps the product from overflowing.
    if (lanes == 0 || lanes > kMaxLanes || passes == 0 || passes > kMaxPasses || memory_kib > kMaxMemoryKib ||
        memory_kib < 8 || memory_kib < 8 * lanes)
        return std::unexpected(backup_error::Corrupt{});
    BackupKey key{};
    // The Argon2 context takes a non-const password pointer, hence a copy of our own, which is
    // wiped on the way out.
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
    // Threads affect only the speed, while lanes, passes, memory and the version all change the
    // key; altering one of those for an existing file would make its password fail.
    ctx.threads = lanes;
    ctx.version = ARGON2_VERSION_13;
    ctx.flags = ARGON2_DEFAULT_FLAGS;
    if (argon2_ctx(&ctx, Argon2_id) != ARGON2_OK) {
        sodium_memzero(key.data(), key.size());
        return std::unexpected(backup_error::Corrupt{});
    }
    return key;
}

// Works on the caller's string: on success it holds the plain document. A success also covers
// bytes that were never a container, which stay as they are.
std::expected<void, BackupError> open_backup(std::string& bytes, const std::optional<std::string>& password,
                                             std::size_t limit) {
    if (bytes.size() > limit) return std::unexpected(backup_error::TooLarge{limit});
    if (!is_backup_container(bytes)) return {};
    // With the magic alone there is no format byte to read at offset 8.
    if (bytes.size() == kBackupMagic.size()) return std::unexpected(backup_error::Corrupt{});
    auto format = static_cast<std::uint8_t>(bytes[8]);
    // Tested before the minimum length, since a later format may have another layout: format 2 is
    // reported as Newer even when the file is short.
    if (format > kFormat) return std::unexpected(backup_error::Newer{format});
    if (format == 0 || bytes.size() < kMinContainer) return std::unexpected(backup_error::Corrupt{});
    std::uint32_t memory = read_u32(bytes, 9), passes = read_u32(bytes, 13), lanes = read_u32(bytes, 17);
    // The costs are tested before the password, so a damaged header is reported as such instead of
    // prompting for one.
    if (lanes == 0 || passes == 0 || memory > kMaxMemoryKib || passes > kMaxPasses || lanes > kMaxLanes)
        return std::unexpected(backup_error::Corrupt{});
    if (!password || password->empty()) return std::unexpected(backup_error::NeedPassword{});
    auto key = derive_backup_key(*password, bytes_of(bytes, kSaltAt), memory, passes, lanes);
    if (!key) return std::unexpected(key.error());

    // The tag is checked before any byte is decrypted, so a refused file is left as it was.
    const std::size_t plain_size = bytes.size() - kMinContainer;
    auto* text = reinterpret_cast<unsigned char*>(bytes.data() + kBackupHeaderSize);
    int rc = crypto_aead_xchacha20poly1305_ietf_decrypt_detached(
        text, nullptr, text, plain_size, bytes_of(bytes, kBackupHeaderSize + plain_size), bytes_of(bytes),
        kBackupHeaderSize, bytes_of(bytes, kNonceAt), key->data());
    sodium_memzero(key->data(), key->size());
    if (rc != 0) return std::unexpected(backup_error::WrongPassword{});
    // The text moves to the front, then the tag is cut off: 61 + 100 + 16 = 177 bytes become 116,
    // then 100.
    bytes.erase(0, kBackupHeaderSize);
    bytes.resize(plain_size);
    return {};
}

std::expected<std::string, BackupError> decode_backup_bytes(std::string_view bytes,
                                                            const std::optional<std::string>& password,
                                                            std::size_t limit) {
    if (bytes.size() > limit) return std::unexpected(backup_error::TooLarge{limit});
    // The work is done on a copy, so the caller's bytes stay unchanged even on success.
    std::string out(bytes);
    auto opened = open_backup(out, password, limit);
    if (!opened) return std::unexpected(opened.error());
    return out;
}

namespace {

// The string must already start with kBackupHeaderSize spare bytes, with the document after them;
// whatever stands in that space is overwritten. On failure the string is wiped, so no plain
// document is left in it.
std::expected<void, BackupError> seal_in_place(std::string& file, std::string_view password,
                                               const BackupSalt& salt, const BackupNonce& nonce) {
    std::string header;
    header.append(kBackupMagic);
    header.push_back(static_cast<char>(kFormat));
    append_u32(header, kMemoryKib);
    append_u32(header, kPasses);
    append_u32(header, kLanes);
    header.append(reinterpret_cast<const char*>(salt.data()), salt.size());
    header.append(reinterpret_cast<const char*>(nonce.data()), nonce.size());
    // The header has the length of the space it replaces, so the text does not move. It must be
    // complete before encryption, which authenticates these bytes.
    file.replace(0, kBackupHeaderSize, header);
    auto key = derive_backup_key(password, salt.data(), kMemoryKib, kPasses, kLanes);
    if (!key) {
        wipe(file);
        return std::unexpected(key.error());
    }
    const std::size_t plain_size = file.size() - kBackupHeaderSize;
    unsigned char tag[kBackupTagSize];
    auto* text = reinterpret_cast<unsigned char*>(file.data() + kBackupHeaderSize);
    int rc = crypto_aead_xchacha20poly1305_ietf_encrypt_detached(text, tag, nullptr, text, plain_size,
                                                                 bytes_of(file), kBackupHeaderSize, nullptr,
                                                                 nonce.data(), key->data());
    sodium_memzero(key->data(), key->size());
    if (rc != 0) {
        wipe(file);
        return std::unexpected(backup_error::Encrypt{std::string(kEncryptFailed)});
    }
    // If this append has to reallocate, the text is already encrypted, so the released memory
    // holds no plain document from here.
    file.append(reinterpret_cast<const char*>(tag), sizeof tag);
    return {};
}

std::expected<void, BackupError> draw_salt_and_nonce(BackupSalt& salt, BackupNonce& nonce) {
    // sodium_init returns 1 when the library is already initialised, so only a negative result is
    // a failure. It has to come before the random bytes are drawn.
    if (sodium_init() < 0) return std::unexpected(backup_error::Encrypt{std::string(kEncryptFailed)});
    randombytes_buf(salt.data(), salt.size());
    randombytes_buf(nonce.data(), nonce.size());
    return {};
}

}  // namespace

// The same four inputs give the same bytes. A salt and nonce pair must not serve two documents
// under one password, since that would repeat both key and nonce.
std::expected<std::string, BackupError> seal_backup_with(std::string_view document, std::string_view password,
                                                         const BackupSalt& salt, const BackupNonce& nonce) {
    std::string out;
    // Reserving the full size, tag included, before the document goes in means the plain text is
    // never left behind in a buffer given up by growth.
    out.reserve(kMinContainer + document.size());
    out.append(kBackupHeaderSize, '\0');
    out.append(document);
    auto sealed = seal_in_place(out, password, salt, nonce);
    if (!sealed) return std::unexpected(sealed.error());
    return out;
}

// Needs the same spare header space as seal_in_place, and avoids a second copy of a large
// document. The password must not be empty: open_backup answers an empty one with NeedPassword.
std::expected<void, BackupError> seal_backup_in_place(std::string& file, std::string_view password) {
    BackupSalt salt{};
    BackupNonce nonce{};
    if (auto drawn = draw_salt_and_nonce(salt, nonce); !drawn) {
        wipe(file);
        return drawn;
    }
    return seal_in_place(file, password, salt, nonce);
}

std::expected<std::string, BackupError> seal_backup(std::string_view document, std::string_view password) {
    BackupSalt salt{};
    BackupNonce nonce{};
    if (auto drawn = draw_salt_and_nonce(salt, nonce); !drawn) return std::unexpected(drawn.error());
    return seal_backup_with(document, password, salt, nonce);
}

}  // namespace kavrel::core
