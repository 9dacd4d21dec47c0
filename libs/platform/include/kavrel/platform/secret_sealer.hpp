#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "kavrel/platform/sealer.hpp"
#include "kavrel/sync/guarded.hpp"

namespace kavrel::platform {

// The label every sealed value is bound to (associated data). Values sealed under one label never open
// under another, so it must never change once rows exist.
inline constexpr std::string_view kSealLabel = "vn.telmor.kavrel/proxy-store/v1";

// Seals with XChaCha20-Poly1305 under a random 32-byte key of the user, kept in a 0600 file outside the data
// folder. A sealed value is the 24-byte nonce followed by the ciphertext and its tag.
class SodiumSealer final : public SecretSealer {
  public:
    explicit SodiumSealer(std::filesystem::path key_file, std::string label = std::string(kSealLabel));
    ~SodiumSealer() override;

    // Sealing creates the key file when it is missing; opening never does.
    std::expected<Bytes, SealError> seal(std::span<const std::uint8_t> plain) const override;
    std::expected<Bytes, SealError> open(std::span<const std::uint8_t> sealed) const override;

    const std::filesystem::path& key_file() const { return key_file_; }

  private:
    using Key = std::array<std::uint8_t, 32>;
    // The cached key, loading (and when asked, creating) it first; the error text otherwise.
    std::expected<Key, std::string> key(bool create) const;

    std::filesystem::path key_file_;
    std::string label_;
    mutable sync::Guarded<std::optional<Key>> key_;
};

// Reads the key file, or creates it with a fresh random key when missing. Safe against several processes
// doing the same at once: the file appears whole or not at all, and every caller gets the same key.
std::expected<std::array<std::uint8_t, 32>, std::string> load_or_create_key(const std::filesystem::path& file,
                                                                            bool create);

}  // namespace kavrel::platform
