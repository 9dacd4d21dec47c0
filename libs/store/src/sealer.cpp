/*
 * Forwards to the SecretSealer and wraps its failure text as a store error, Seal or Unseal, so
 * that callers can tell which direction failed.
 */
#include "kavrel/store/sealer.hpp"

namespace kavrel::store {

std::expected<Bytes, StoreError> seal(const SecretSealer& sealer, std::span<const std::uint8_t> plain) {
    auto r = sealer.seal(plain);
    if (!r) return std::unexpected(store_error::Seal{std::move(r.error().text)});
    return std::move(*r);
}

std::expected<Bytes, StoreError> unseal(const SecretSealer& sealer, std::span<const std::uint8_t> sealed) {
    auto r = sealer.open(sealed);
    if (!r) return std::unexpected(store_error::Unseal{std::move(r.error().text)});
    return std::move(*r);
}

}  // namespace kavrel::store
