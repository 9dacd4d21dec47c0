#include <gtest/gtest.h>
#include <sodium.h>

#include <string>
#include <vector>

#include "kavrel/text/base64.hpp"
#include "kavrel/update_sign/settings.hpp"
#include "kavrel/update_sign/signature.hpp"

namespace kavrel::update_sign {
namespace {

std::string base64(const std::vector<std::uint8_t>& bytes) {
    return text::encode_base64(bytes);
}

std::vector<std::uint8_t> bytes_of(std::size_t n, std::uint8_t first = 0x11) {
    std::vector<std::uint8_t> out(n);
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(first + i * 7);
    return out;
}

struct DecodeCase {
    std::string name;
    std::string text;
    bool ok;
};

TEST(DecodeSignature, StrictStandardBase64OfSixtyFourBytes) {
    const auto raw = bytes_of(64);
    const std::string good = base64(raw);
    ASSERT_EQ(good.size(), 88u);
    ASSERT_EQ(good.substr(86), "==");
    std::string url_safe = base64(std::vector<std::uint8_t>(64, 0xfb));  // "+" and "/" all over
    ASSERT_NE(url_safe.find_first_of("+/"), std::string::npos);
    for (auto& c : url_safe) c = c == '+' ? '-' : c == '/' ? '_' : c;
    std::string loose_bits = good;
    // The last character before the padding carries four unused bits, zero in canonical text ("A", "Q", "g"
    // or "w"); the next letter sets the lowest of them.
    ASSERT_NE(std::string_view("AQgw").find(loose_bits[85]), std::string_view::npos);
    loose_bits[85] = static_cast<char>(loose_bits[85] + 1);

    const DecodeCase cases[] = {
        {"plain", good, true},
        {"white space around", " \r\n\t" + good + "\n\n", true},
        {"Unicode white space around", "\u3000" + good + "\u2028", true},
        {"no padding", good.substr(0, 86), false},
        {"one pad", good.substr(0, 87), false},
        {"extra pad", good + "=", false},
        {"line break inside", good.substr(0, 40) + "\n" + good.substr(40), false},
        {"blank inside", good.substr(0, 40) + " " + good.substr(40), false},
        {"63 bytes", base64(bytes_of(63)), false},
        {"65 bytes", base64(bytes_of(65)), false},
        {"url-safe alphabet", url_safe, false},
        {"non-zero trailing bits", loose_bits, false},
        {"empty", "", false},
    };
    for (const auto& c : cases) {
        auto sig = decode_signature(c.text);
        EXPECT_EQ(sig.has_value(), c.ok) << c.name;
        if (sig && c.ok) {
            EXPECT_TRUE(std::equal(sig->begin(), sig->end(), raw.begin())) << c.name;
        }
    }
}

// A throwaway key pair made for each test run; no private key lives in the source tree.
class VerifyTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_GE(sodium_init(), 0);
        crypto_sign_keypair(pk_.data(), sk_.data());
        crypto_sign_keypair(other_pk_.data(), other_sk_.data());
    }
    Signature sign(std::string_view message) const {
        Signature sig;
        crypto_sign_detached(sig.data(), nullptr, reinterpret_cast<const unsigned char*>(message.data()),
                             message.size(), sk_.data());
        return sig;
    }
    std::string key() const { return base64(pk_); }

    std::vector<std::uint8_t> pk_ = std::vector<std::uint8_t>(crypto_sign_PUBLICKEYBYTES);
    std::vector<std::uint8_t> sk_ = std::vector<std::uint8_t>(crypto_sign_SECRETKEYBYTES);
    std::vector<std::uint8_t> other_pk_ = std::vector<std::uint8_t>(crypto_sign_PUBLICKEYBYTES);
    std::vector<std::uint8_t> other_sk_ = std::vector<std::uint8_t>(crypto_sign_SECRETKEYBYTES);
};

// S + L, little-endian: the same signature in a non-canonical form that a lax verifier would accept.
Signature with_non_canonical_s(Signature sig) {
    static constexpr std::uint8_t order[32] = {
        0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7, 0xa2, 0xde, 0xf9, 0xde, 0x14,
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10};
    unsigned carry = 0;
    for (int i = 0; i < 32; ++i) {
        unsigned sum = sig[32 + i] + order[i] + carry;
        sig[32 + i] = static_cast<std::uint8_t>(sum);
        carry = sum >> 8;
    }
    return sig;
}

struct VerifyCase {
    std::string name;
    std::string key;
    std::string message;
    Signature signature;
    VerifyOutcome expected;
};

TEST_F(VerifyTest, StrictEd25519Outcomes) {
    const std::string message = "kavrel-update-full-v1|kavrel|1.10.1|" + std::string(64, 'a');
    const Signature good = sign(message);
    std::string changed = message;
    changed[10] ^= 1;
    Signature flipped = good;
    flipped[5] ^= 0x40;

    // The identity point: a small-order key. With R the identity and S zero the verification equation holds
    // for every message, so only a strict verifier refuses it.
    std::vector<std::uint8_t> identity(32, 0);
    identity[0] = 1;
    Signature trivial{};
    trivial[0] = 1;
    // y = 2 has no x on the curve: not a point at all.
    std::vector<std::uint8_t> off_curve(32, 0);
    off_curve[0] = 2;
    // Small-order R with the real key.
    Signature small_r = good;
    std::fill(small_r.begin(), small_r.begin() + 32, 0);
    small_r[0] = 1;

    const VerifyCase cases[] = {
        {"good", key(), message, good, VerifyOutcome::Valid},
        {"key with white space around", "\n " + key() + " \t", message, good, VerifyOutcome::Valid},
        {"message changed in one byte", key(), changed, good, VerifyOutcome::BadSignature},
        {"signature changed", key(), message, flipped, VerifyOutcome::BadSignature},
        {"wrong key", base64(other_pk_), message, good, VerifyOutcome::BadSignature},
        {"non-canonical S", key(), message, with_non_canonical_s(good), VerifyOutcome::BadSignature},
        {"small-order key", base64(identity), message, trivial, VerifyOutcome::BadSignature},
        {"small-order R", key(), message, small_r, VerifyOutcome::BadSignature},
        {"key of 31 bytes", base64(bytes_of(31)), message, good, VerifyOutcome::BadKey},
        {"key of 33 bytes", base64(bytes_of(33)), message, good, VerifyOutcome::BadKey},
        {"key not a point", base64(off_curve), message, good, VerifyOutcome::BadKey},
        {"key without padding", key().substr(0, 43), message, good, VerifyOutcome::BadKey},
        {"key in url-safe form", "-_" + key().substr(2), message, good, VerifyOutcome::BadKey},
        {"empty key", "", message, good, VerifyOutcome::BadKey},
    };
    for (const auto& c : cases) EXPECT_EQ(verify(c.key, c.message, c.signature), c.expected) << c.name;
}

TEST_F(VerifyTest, NonCanonicalFormsWouldPassALaxVerifier) {
    // Pins that the refusals above come from strictness, not from a broken fixture: reducing S mod L gives
    // back the signature that verifies.
    const std::string message = "m";
    Signature sig = sign(message);
    Signature loose = with_non_canonical_s(sig);
    std::uint8_t reduced[64] = {};
    std::copy(loose.begin() + 32, loose.end(), reduced);
    std::uint8_t s[32];
    crypto_core_ed25519_scalar_reduce(s, reduced);
    EXPECT_TRUE(std::equal(s, s + 32, sig.begin() + 32));
}

TEST(BuiltInKey, IsAUsableKey) {
    // The key the service is built with must decode to a point; any signature over junk is then BadSignature.
    EXPECT_EQ(verify(settings::verify_key, "junk", Signature{}), VerifyOutcome::BadSignature);
}

TEST(OutcomeName, NamesEachOutcome) {
    EXPECT_EQ(outcome_name(VerifyOutcome::BadKey), "BadKey");
    EXPECT_EQ(outcome_name(VerifyOutcome::BadSignature), "BadSignature");
    EXPECT_EQ(outcome_name(VerifyOutcome::Valid), "Valid");
}

}  // namespace
}  // namespace kavrel::update_sign
