#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace kavrel::platform {

using Bytes = std::vector<std::uint8_t>;

// Why sealing or opening failed, as the user reads it.
struct SealError {
    std::string text;
    bool operator==(const SealError&) const = default;
};

// Seals and opens the store's secret columns, so that a copied database is useless to anyone else. Both
// operations may be called from several threads at once.
class SecretSealer {
  public:
    virtual ~SecretSealer() = default;
    virtual std::expected<Bytes, SealError> seal(std::span<const std::uint8_t> plain) const = 0;
    virtual std::expected<Bytes, SealError> open(std::span<const std::uint8_t> sealed) const = 0;
};

}  // namespace kavrel::platform
