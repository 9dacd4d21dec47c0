#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

#include "kavrel/platform/owned_fd.hpp"

struct evp_md_ctx_st;  // OpenSSL's EVP_MD_CTX

namespace kavrel::update_sign {

// Exactly 64 characters of "0"-"9" and "a"-"f"; upper-case digits are not accepted.
bool is_sha256_hex(std::string_view text);

// SHA-256 fed chunk by chunk, for update files of up to hundreds of MiB: OpenSSL's EVP digest, which uses
// the CPU's SHA instructions where it has them. The one hash of every update file, in both programs.
class Sha256 {
  public:
    // Throws std::bad_alloc when the digest cannot start, std::runtime_error when libcrypto cannot be loaded.
    Sha256();
    void update(std::span<const std::uint8_t> bytes);
    void update(std::string_view bytes);
    // Lower-case hex of the hash of everything fed so far; the hasher is spent afterwards.
    std::string finish();

  private:
    struct Free {
        void operator()(evp_md_ctx_st* ctx) const;
    };
    std::unique_ptr<evp_md_ctx_st, Free> ctx_;
};

// SHA-256 (lower-case hex) of everything read from the file until its end; the file is closed on every path.
std::expected<std::string, std::error_code> sha256_reader(platform::OwnedFd file);

}  // namespace kavrel::update_sign
