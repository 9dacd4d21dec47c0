#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "kavrel/store/error.hpp"

namespace kavrel::store {

using Bytes = std::vector<std::uint8_t>;

// Seals and opens the store's secret columns, so that a copied database is useless to anyone else. Both
// operations may be called from several threads at once.
class SecretSealer {
  public:
    virtual ~SecretSealer() = default;
    // The sealed form, or a store_error::Seal.
    virtual std::expected<Bytes, StoreError> seal(std::span<const std::uint8_t> plain) const = 0;
    // The plain bytes back, or a store_error::Unseal.
    virtual std::expected<Bytes, StoreError> open(std::span<const std::uint8_t> sealed) const = 0;
};

}  // namespace kavrel::store
