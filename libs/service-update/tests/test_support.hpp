#pragma once

#include <sodium.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "kavrel/ipc/protocol.hpp"
#include "kavrel/text/base64.hpp"
#include "kavrel/text/hex.hpp"
#include "kavrel/update_sign/hash.hpp"
#include "kavrel/update_sign/message.hpp"

// Test helpers for update orders: a throwaway release key, signed orders and small file utilities.
namespace kavrel::service_update::testing {

inline std::string base64(const std::uint8_t* data, std::size_t size) {
    return text::encode_base64(std::span(data, size));
}

inline std::string sha256_of(const std::string& content) {
    std::uint8_t digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(content.data()), content.size());
    return text::to_hex(digest);
}

// A key pair made at run time; its private half never leaves the test process.
class Signer {
  public:
    Signer() {
        if (sodium_init() < 0) throw std::runtime_error("sodium_init");
        crypto_sign_keypair(pk_, sk_);
    }
    // The same key pair every time from a fixed seed, for a program built to trust it.
    explicit Signer(const std::array<std::uint8_t, crypto_sign_SEEDBYTES>& seed) {
        if (sodium_init() < 0) throw std::runtime_error("sodium_init");
        crypto_sign_seed_keypair(pk_, sk_, seed.data());
    }
    std::string public_key() const { return base64(pk_, sizeof pk_); }
    std::string sign(std::string_view message) const {
        std::uint8_t sig[crypto_sign_BYTES];
        crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(message.data()),
                             message.size(), sk_);
        return base64(sig, sizeof sig);
    }
    // A full order for the file at path with the given content.
    ipc::UpdateRequest full_order(const std::filesystem::path& file, const std::string& content,
                                  const std::string& version) const {
        auto hash = sha256_of(content);
        return ipc::UpdateRequest{
            file.string(),         version, hash, sign(update_sign::signed_message(version, hash)),
            ipc::UpdateKind::Full, {}};
    }
    ipc::UpdateRequest partial_order(const std::filesystem::path& file, const std::string& content,
                                     const std::string& version,
                                     const update_sign::RequiredFiles& files) const {
        auto hash = sha256_of(content);
        ipc::UpdateRequest r{file.string(),
                             version,
                             hash,
                             sign(update_sign::patch_message(version, hash, files)),
                             ipc::UpdateKind::Partial,
                             {}};
        for (const auto& [name, sha] : files) r.required_files.emplace_back(name, sha);
        return r;
    }

  private:
    std::uint8_t pk_[crypto_sign_PUBLICKEYBYTES];
    std::uint8_t sk_[crypto_sign_SECRETKEYBYTES];
};

inline void write_file(const std::filesystem::path& path, const std::string& content,
                       std::filesystem::perms mode = std::filesystem::perms(0644)) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
    std::filesystem::permissions(path, mode);
}

inline std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Polls until the condition holds or the deadline passes; true when it held.
template <typename F>
bool wait_for(F condition, std::chrono::milliseconds deadline = std::chrono::seconds(10)) {
    auto until = std::chrono::steady_clock::now() + deadline;
    while (std::chrono::steady_clock::now() < until) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return condition();
}

// The names in a folder, sorted.
inline std::vector<std::string> names_in(const std::filesystem::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace kavrel::service_update::testing
