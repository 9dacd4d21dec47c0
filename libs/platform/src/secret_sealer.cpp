/*
 * Encrypts and decrypts byte strings under one key, which is read from a file on first use and
 * then cached behind a lock. Sealing and opening both ask key() for a copy, and it turns to
 * load_or_create_key when the cache is empty. Creating a key ends with reading the file back, so
 * the key in use is the one on disk. Both operations wipe their copy once the cipher call is done,
 * and the destructor wipes the cached one.
 */
#include "kavrel/platform/secret_sealer.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "kavrel/platform/owned_fd.hpp"
#include "kavrel/platform/random.hpp"
#include "kavrel/platform/write_file.hpp"

namespace kavrel::platform {

namespace {

using Key = std::array<std::uint8_t, 32>;
constexpr std::size_t kNonce = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
constexpr std::size_t kTag = crypto_aead_xchacha20poly1305_ietf_ABYTES;
// 4294967295 bytes, the limit for plain and sealed input alike.
constexpr std::uint64_t kMaxInput = 0xFFFFFFFFull;

std::string sys_text(std::string_view what, const std::filesystem::path& path, int err) {
    return fmt::format("{} {}: {}", what, path.string(), std::strerror(err));
}

// Missing is kept apart from Failed because it alone may lead to a new key: replacing a damaged or
// unreadable file would leave the values sealed under the old key unopenable.
enum class ReadResult { Ok, Missing, Failed };

ReadResult read_key(const std::filesystem::path& file, Key& key, std::string& error) {
    // A symbolic link in the key's place fails with ELOOP, so it counts as Failed and not as
    // Missing.
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        if (errno == ENOENT) return ReadResult::Missing;
        error = sys_text("không đọc được khoá", file, errno);
        return ReadResult::Failed;
    }
    struct stat st {};
    std::size_t got = 0;
    // Any size but exactly 32 bytes is refused before a byte is read.
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size == static_cast<off_t>(key.size());
    while (ok && got < key.size()) {
        ssize_t r = ::read(fd, key.data() + got, key.size() - got);
        if (r < 0 && errno == EINTR) continue;
        // A file that shrank meanwhile ends the loop early, and the count check below rejects it.
        if (r <= 0) break;
        got += static_cast<std::size_t>(r);
    }
    ::close(fd);
    if (!ok || got != key.size()) {
        error = fmt::format("tệp khoá {} sai dạng", file.string());
        return ReadResult::Failed;
    }
    return ReadResult::Ok;
}

// Writes a fresh key to a private temporary sibling, then links it into place. link() never replaces an
// existing file, so when another process won the race its key stands and is read back instead.
std::expected<void, std::string> create_key(const std::filesystem::path& file) {
    std::error_code ec;
    std::filesystem::path dir = file.parent_path();
    if (!dir.empty() && !std::filesystem::exists(dir, ec)) {
        std::filesystem::create_directories(dir, ec);
        if (ec) return std::unexpected(sys_text("không tạo được thư mục", dir, ec.value()));
        ::chmod(dir.c_str(), 0700);
    }
    std::filesystem::path tmp = file;
    // The random suffix, 16 hexadecimal digits, keeps processes creating the key at once off each
    // other's temporary file; O_EXCL refuses a name already taken.
    tmp += ".tmp-" + random_hex(8);

    OwnedFd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd.valid()) return std::unexpected(sys_text("không tạo được khoá", tmp, errno));
    Key key{};
    randombytes_buf(key.data(), key.size());
    auto written =
        write_all(fd.get(), std::string_view(reinterpret_cast<const char*>(key.data()), key.size()));
    int err = written ? 0 : written.error();
    // Flushed before the link, so that a crash cannot leave the final name on a file whose content
    // never reached the disk.
    bool ok = written && ::fsync(fd.get()) == 0;
    // Taken before the calls below can change errno; a failed write already brought its own
    // number.
    if (written && !ok) err = errno;
    sodium_memzero(key.data(), key.size());
    fd.reset();
    if (!ok) {
        ::unlink(tmp.c_str());
        return std::unexpected(sys_text("không ghi được khoá", tmp, err));
    }
    int rc = ::link(tmp.c_str(), file.c_str());
    // Saved before unlink, which may overwrite it.
    err = errno;
    ::unlink(tmp.c_str());
    if (rc != 0 && err != EEXIST) return std::unexpected(sys_text("không tạo được khoá", file, err));
    // Flushing the folder makes the new name itself last through a crash; a failure here is
    // ignored, as the key is already in place.
    if (!dir.empty()) {
        int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dfd >= 0) {
            ::fsync(dfd);
            ::close(dfd);
        }
    }
    return {};
}

}  // namespace

std::expected<Key, std::string> load_or_create_key(const std::filesystem::path& file, bool create) {
    // Returns 1 when the library is already initialised, so repeated calls pass; only a negative
    // value is a failure.
    if (sodium_init() < 0) return std::unexpected(std::string("libsodium không khởi động được"));
    Key key{};
    std::string error;
    switch (read_key(file, key, error)) {
        case ReadResult::Ok:
            return key;
        case ReadResult::Failed:
            return std::unexpected(error);
        case ReadResult::Missing:
            break;
    }
    if (!create) return std::unexpected(fmt::format("chưa có tệp khoá {}", file.string()));
    if (auto r = create_key(file); !r) return std::unexpected(r.error());
    // create_key does not say whose key ended up in place, so the file decides. error stays empty
    // when the file has vanished again, hence the text of its own.
    if (read_key(file, key, error) != ReadResult::Ok)
        return std::unexpected(error.empty() ? fmt::format("chưa có tệp khoá {}", file.string()) : error);
    return key;
}

SodiumSealer::SodiumSealer(std::filesystem::path key_file, std::string label)
    : key_file_(std::move(key_file)), label_(std::move(label)) {}

SodiumSealer::~SodiumSealer() {
    auto key = key_.lock();
    if (*key) sodium_memzero((*key)->data(), (*key)->size());
}

std::expected<SodiumSealer::Key, std::string> SodiumSealer::key(bool create) const {
    // Held while the file is read or created, so threads arriving together load it once and the
    // later ones find the cache filled. A failure is not cached: the next call tries again.
    auto key = key_.lock();
    if (*key) return **key;
    auto k = load_or_create_key(key_file_, create);
    if (!k) return std::unexpected(k.error());
    *key = *k;
    return *k;
}

std::expected<Bytes, SealError> SodiumSealer::seal(std::span<const std::uint8_t> plain) const {
    if (plain.size() > kMaxInput) return std::unexpected(SealError{"dữ liệu quá lớn"});
    auto k = key(true);
    if (!k) return std::unexpected(SealError{k.error()});
    // Ten plain bytes take 24 + 10 + 16 = 50.
    Bytes out(kNonce + plain.size() + kTag);
    // A fresh nonce for each value; at 24 random bytes a repeat under the same key is not a
    // practical concern. It is stored in front, where open reads it back.
    randombytes_buf(out.data(), kNonce);
    unsigned long long len = 0;
    int rc = crypto_aead_xchacha20poly1305_ietf_encrypt(out.data() + kNonce, &len, plain.data(), plain.size(),
                                                        reinterpret_cast<const unsigned char*>(label_.data()),
                                                        label_.size(), nullptr, out.data(), k->data());
    // Wipes this call's copy; the cached key stays for the next one.
    sodium_memzero(k->data(), k->size());
    if (rc != 0) return std::unexpected(SealError{"mã hoá XChaCha20-Poly1305 lỗi"});
    out.resize(kNonce + len);
    return out;
}

std::expected<Bytes, SealError> SodiumSealer::open(std::span<const std::uint8_t> sealed) const {
    if (sealed.size() > kMaxInput) return std::unexpected(SealError{"dữ liệu quá lớn"});
    // Nonce and tag alone make 40 bytes, the sealed form of an empty input. With fewer, the
    // subtraction that sizes out would wrap around to a huge number.
    if (sealed.size() < kNonce + kTag) return std::unexpected(SealError{"dữ liệu niêm phong quá ngắn"});
    auto k = key(false);
    if (!k) return std::unexpected(SealError{k.error()});
    Bytes out(sealed.size() - kNonce - kTag);
    unsigned long long len = 0;
    int rc = crypto_aead_xchacha20poly1305_ietf_decrypt(
        out.data(), &len, nullptr, sealed.data() + kNonce, sealed.size() - kNonce,
        reinterpret_cast<const unsigned char*>(label_.data()), label_.size(), sealed.data(), k->data());
    sodium_memzero(k->data(), k->size());
    // A wrong key, another label and changed bytes all end here; the cipher cannot tell them
    // apart.
    if (rc != 0) {
        sodium_memzero(out.data(), out.size());
        return std::unexpected(SealError{"xác thực thất bại: sai khoá hoặc dữ liệu đã bị sửa"});
    }
    out.resize(len);
    return out;
}

}  // namespace kavrel::platform
