#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace kavrel::update_sign {

using Signature = std::array<std::uint8_t, 64>;

// Strict standard Base64 (padding required and canonical, no white space inside) after trimming Unicode white
// space at both ends.
std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text);

// A signature: strict Base64 of exactly 64 bytes.
std::optional<Signature> decode_signature(std::string_view text);

enum class VerifyOutcome {
    BadKey,        // the key text is not 32 bytes of Base64 or not a point on the curve
    BadSignature,  // the key is usable but the signature does not verify
    Valid,
};

std::string_view outcome_name(VerifyOutcome outcome);

// Strict Ed25519 verification (canonical S, small-order key and R refused) of the message with the key text.
VerifyOutcome verify(std::string_view key_text, std::string_view message, const Signature& signature);

}  // namespace kavrel::update_sign
