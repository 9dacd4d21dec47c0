#include "kavrel/update_sign/hash.hpp"

#include <dlfcn.h>
#include <openssl/evp.h>
#include <openssl/opensslv.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <new>
#include <optional>
#include <stdexcept>
#include <vector>

#include "kavrel/text/hex.hpp"

namespace kavrel::update_sign {

bool is_sha256_hex(std::string_view text) {
    return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

namespace {

// The calls of libcrypto the hasher makes. The library is loaded at the first hash, not at program start: the
// service hashes only while it installs an update, and a linked libcrypto would keep about 1.4 MB of its idle
// memory in relocations (kavrel has it loaded already, through libcurl, and gets the same copy).
struct Evp {
    decltype(&EVP_MD_CTX_new) ctx_new = nullptr;
    decltype(&EVP_MD_CTX_free) ctx_free = nullptr;
    decltype(&EVP_sha256) sha256 = nullptr;
    decltype(&EVP_DigestInit_ex) init = nullptr;
    decltype(&EVP_DigestUpdate) update = nullptr;
    decltype(&EVP_DigestFinal_ex) final = nullptr;
};

template <class F>
bool bind(void* library, const char* name, F& out) {
    out = reinterpret_cast<F>(::dlsym(library, name));
    return out != nullptr;
}

std::optional<Evp> load_evp() {
    // The major version of the headers built against names the library; it stays loaded until the end.
    const std::string name = "libcrypto.so." + std::to_string(OPENSSL_VERSION_MAJOR);
    void* library = ::dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return std::nullopt;
    Evp evp;
    if (bind(library, "EVP_MD_CTX_new", evp.ctx_new) && bind(library, "EVP_MD_CTX_free", evp.ctx_free) &&
        bind(library, "EVP_sha256", evp.sha256) && bind(library, "EVP_DigestInit_ex", evp.init) &&
        bind(library, "EVP_DigestUpdate", evp.update) && bind(library, "EVP_DigestFinal_ex", evp.final))
        return evp;
    return std::nullopt;
}

// Loaded once, then only read.
const Evp& evp() {
    static const std::optional<Evp> loaded = load_evp();
    if (!loaded) throw std::runtime_error("libcrypto cannot be loaded");
    return *loaded;
}

}  // namespace

void Sha256::Free::operator()(evp_md_ctx_st* ctx) const {
    evp().ctx_free(ctx);
}

Sha256::Sha256() : ctx_(evp().ctx_new()) {
    // With the default provider only a failed allocation stops the digest from starting.
    if (!ctx_ || evp().init(ctx_.get(), evp().sha256(), nullptr) != 1) throw std::bad_alloc();
}

void Sha256::update(std::span<const std::uint8_t> bytes) {
    evp().update(ctx_.get(), bytes.data(), bytes.size());
}

void Sha256::update(std::string_view bytes) {
    evp().update(ctx_.get(), bytes.data(), bytes.size());
}

std::string Sha256::finish() {
    std::uint8_t digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    evp().final(ctx_.get(), digest, &size);
    return text::to_hex(std::span<const unsigned char>(digest, size));
}

std::expected<std::string, std::error_code> sha256_reader(platform::OwnedFd file) {
    constexpr std::size_t kBufferSize = 262144;
    std::vector<std::uint8_t> buffer(kBufferSize);
    Sha256 hash;
    while (true) {
        ssize_t n = ::read(file.get(), buffer.data(), buffer.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(std::error_code(errno, std::system_category()));
        }
        if (n == 0) break;
        hash.update({buffer.data(), static_cast<std::size_t>(n)});
    }
    return hash.finish();
}

}  // namespace kavrel::update_sign
