#pragma once

#include <cstdint>
#include <expected>
#include <span>

#include "kavrel/platform/sealer.hpp"
#include "kavrel/store/error.hpp"

namespace kavrel::store {

using platform::Bytes;
using platform::SecretSealer;

// The sealer's answers as the store reports them: a store_error::Seal or store_error::Unseal on failure.
std::expected<Bytes, StoreError> seal(const SecretSealer& sealer, std::span<const std::uint8_t> plain);
std::expected<Bytes, StoreError> unseal(const SecretSealer& sealer, std::span<const std::uint8_t> sealed);

}  // namespace kavrel::store
