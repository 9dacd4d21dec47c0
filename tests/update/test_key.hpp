#pragma once

#include "test_support.hpp"

// The throwaway release key that the test build of kavrel-service trusts instead of the real one.
namespace kavrel::service {

inline service_update::testing::Signer test_release_signer() {
    std::array<std::uint8_t, crypto_sign_SEEDBYTES> seed{};
    for (std::size_t i = 0; i < seed.size(); ++i) seed[i] = static_cast<std::uint8_t>(0x5a ^ (i * 7));
    return service_update::testing::Signer(seed);
}

}  // namespace kavrel::service
