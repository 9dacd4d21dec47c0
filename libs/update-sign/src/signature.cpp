#include "kavrel/update_sign/signature.hpp"

#include <sodium.h>

#include <algorithm>

#include "kavrel/text/base64.hpp"
#include "kavrel/text/trim.hpp"

namespace kavrel::update_sign {
namespace {

// Makes sure libsodium is initialised before its first use; safe to call from many threads.
bool sodium_ready() {
    static const bool ready = sodium_init() >= 0;
    return ready;
}

// The encoding of the Ed25519 base point, a known valid point to add a key to.
constexpr unsigned char base_point[32] = {0x58, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66,
                                          0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66,
                                          0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66};

// True when the bytes decompress to a point on the curve. Adding a known point decompresses the key without
// the small-order test of crypto_core_ed25519_is_valid_point: a small-order key is a usable key text whose
// signatures strict verification refuses, not a damaged key.
bool decompresses(const std::vector<std::uint8_t>& key) {
    unsigned char sum[32];
    return crypto_core_ed25519_add(sum, key.data(), base_point) == 0;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text) {
    auto bytes = text::decode_base64(text::trim(text), text::kBase64Standard);
    if (!bytes) return std::nullopt;
    return std::vector<std::uint8_t>(bytes->begin(), bytes->end());
}

std::optional<Signature> decode_signature(std::string_view text) {
    auto bytes = decode_base64(text);
    if (!bytes || bytes->size() != crypto_sign_BYTES) return std::nullopt;
    Signature sig;
    std::copy(bytes->begin(), bytes->end(), sig.begin());
    return sig;
}

std::string_view outcome_name(VerifyOutcome outcome) {
    switch (outcome) {
        case VerifyOutcome::BadKey:
            return "BadKey";
        case VerifyOutcome::BadSignature:
            return "BadSignature";
        case VerifyOutcome::Valid:
            return "Valid";
    }
    return "BadKey";
}

VerifyOutcome verify(std::string_view key_text, std::string_view message, const Signature& signature) {
    if (!sodium_ready()) return VerifyOutcome::BadKey;
    auto key = decode_base64(key_text);
    if (!key || key->size() != crypto_sign_PUBLICKEYBYTES || !decompresses(*key))
        return VerifyOutcome::BadKey;
    // Strict in libsodium >= 1.0.16: non-canonical S, small-order keys and small-order R are refused.
    int rc =
        crypto_sign_verify_detached(signature.data(), reinterpret_cast<const unsigned char*>(message.data()),
                                    message.size(), key->data());
    return rc == 0 ? VerifyOutcome::Valid : VerifyOutcome::BadSignature;
}

}  // namespace kavrel::update_sign
