// PHC strings of Argon2 password hashes: writing new ones and testing a password against a stored one.
#include <argon2.h>
#include <sodium.h>

#include <array>
#include <charconv>
#include <optional>
#include <string>
#include <vector>

#include "kavrel/core/lock/app_lock.hpp"
#include "kavrel/core/secret.hpp"
#include "kavrel/text/base64.hpp"
#include "kavrel/text/split.hpp"

namespace kavrel::core {

namespace {

// The bounds a backup file's parameters must meet; a stored hash asking for more never matches.
constexpr std::uint32_t kMaxMemoryKib = 262'144;
constexpr std::uint32_t kMaxPasses = 16;
constexpr std::uint32_t kMaxLanes = 8;
// Lengths in bytes after base64 decoding, with both ends allowed.
constexpr std::size_t kMinSalt = 8, kMaxSalt = 64;
constexpr std::size_t kMinOutput = 4, kMaxOutput = 64;

// These settings also appear as literal text in hash_lock_password, and the two must change
// together, or a new hash could not be verified.
constexpr std::uint32_t kNewMemoryKib = 19'456;
constexpr std::uint32_t kNewPasses = 2;
constexpr std::uint32_t kNewLanes = 1;
constexpr std::size_t kNewSalt = 16;
constexpr std::size_t kNewOutput = 32;

// The initial values stand for whatever a stored string leaves out.
struct Phc {
    argon2_type type = Argon2_id;
    std::uint32_t version = ARGON2_VERSION_13;
    std::uint32_t memory = kNewMemoryKib;
    std::uint32_t passes = kNewPasses;
    std::uint32_t lanes = kNewLanes;
    std::vector<unsigned char> salt;
    std::vector<unsigned char> hash;
};

// Reads a plain decimal that fills the whole text. "0" passes, while "02", "12x", an empty text
// and 4294967296, which overflows 32 bits, are refused.
std::optional<std::uint32_t> number(std::string_view s) {
    std::uint32_t n = 0;
    if (s.empty() || (s.size() > 1 && s[0] == '0')) return std::nullopt;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
    if (ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
    return n;
}

std::optional<std::vector<unsigned char>> base64(std::string_view s, std::size_t min, std::size_t max) {
    auto bytes = text::decode_base64(s, text::kBase64StandardUnpadded);
    if (!bytes || bytes->size() < min || bytes->size() > max) return std::nullopt;
    return std::vector<unsigned char>(bytes->begin(), bytes->end());
}

// Takes m, t and p in any order, each at most once. One left out keeps its default, so "t=3"
// changes only the passes.
bool read_params(std::string_view params, Phc& phc) {
    std::array<bool, 3> seen{};
    for (std::string_view item : text::split(params, ',')) {
        auto eq = item.find('=');
        if (eq == std::string_view::npos) return false;
        std::string_view key = item.substr(0, eq);
        auto value = number(item.substr(eq + 1));
        int index = key == "m" ? 0 : key == "t" ? 1 : key == "p" ? 2 : -1;
        if (index < 0 || !value || seen[index]) return false;
        seen[index] = true;
        (index == 0 ? phc.memory : index == 1 ? phc.passes : phc.lanes) = *value;
    }
    return true;
}

// "$alg[$v=N][$params]$salt$hash"; missing version and parameters take their defaults.
std::optional<Phc> parse_phc(std::string_view s) {
    if (s.empty() || s[0] != '$') return std::nullopt;
    // The leading $ is dropped first, so the algorithm is part 0. A string from hash_lock_password
    // gives five parts: algorithm, version, parameters, salt and hash.
    auto parts = text::split(s.substr(1), '$');
    if (parts.size() < 3 || parts.size() > 5) return std::nullopt;
    Phc phc;
    if (parts[0] == "argon2id")
        phc.type = Argon2_id;
    else if (parts[0] == "argon2i")
        phc.type = Argon2_i;
    else if (parts[0] == "argon2d")
        phc.type = Argon2_d;
    else
        return std::nullopt;
    std::size_t next = 1;
    // The last two parts are the salt and the hash, so an optional part is looked for only while
    // more than two remain.
    if (parts.size() - next > 2 && parts[next].starts_with("v=")) {
        auto v = number(parts[next].substr(2));
        // The two accepted versions are written in decimal as 16 and 19.
        if (!v || (*v != ARGON2_VERSION_10 && *v != ARGON2_VERSION_13)) return std::nullopt;
        phc.version = *v;
        ++next;
    }
    if (parts.size() - next > 2) {
        if (!read_params(parts[next], phc)) return std::nullopt;
        ++next;
    }
    // Refuses leftovers. With five parts and no "v=" in the second, that part is read as
    // parameters, next becomes 2, and three parts remain instead of two.
    if (parts.size() - next != 2) return std::nullopt;
    auto salt = base64(parts[next], kMinSalt, kMaxSalt);
    auto hash = base64(parts[next + 1], kMinOutput, kMaxOutput);
    if (!salt || !hash) return std::nullopt;
    phc.salt = std::move(*salt);
    phc.hash = std::move(*hash);
    return phc;
}

// Argon2 needs at least 8 KiB of memory per lane, so 4 lanes need 32. Lanes are bounded first,
// which keeps the product from overflowing.
bool within_bounds(const Phc& p) {
    return p.lanes >= 1 && p.lanes <= kMaxLanes && p.passes >= 1 && p.passes <= kMaxPasses &&
           p.memory <= kMaxMemoryKib && p.memory >= 8 * p.lanes;
}

std::string encode(const unsigned char* bytes, std::size_t len) {
    return text::encode_base64(std::span(bytes, len), text::kBase64StandardUnpadded);
}

}  // namespace

// A stored text that cannot be parsed or lies outside the bounds counts as a wrong password, and
// no hashing is done for it.
bool verify_lock_password(std::string_view stored, std::string_view password) {
    auto phc = parse_phc(stored);
    if (!phc || !within_bounds(*phc)) return false;
    // Argon2 mixes the output length into its result, so the new hash must be as long as the
    // stored one to match.
    std::vector<unsigned char> out(phc->hash.size());
    // libargon2 takes non-const pointers but does not write through them.
    std::string pwd(password);
    WipeOnExit wipe_pwd(pwd);
    // Zeroing leaves the optional secret, associated data and allocator callbacks unset.
    argon2_context ctx{};
    ctx.out = out.data();
    ctx.outlen = static_cast<std::uint32_t>(out.size());
    ctx.pwd = reinterpret_cast<std::uint8_t*>(pwd.data());
    ctx.pwdlen = static_cast<std::uint32_t>(pwd.size());
    ctx.salt = phc->salt.data();
    ctx.saltlen = static_cast<std::uint32_t>(phc->salt.size());
    ctx.t_cost = phc->passes;
    ctx.m_cost = phc->memory;
    ctx.lanes = phc->lanes;
    // Lanes change the resulting hash, while threads only decide how many of them run at once.
    ctx.threads = phc->lanes;
    ctx.version = phc->version;
    ctx.flags = ARGON2_DEFAULT_FLAGS;
    // The bytes are compared only if hashing succeeded, and in constant time, so timing does not
    // tell how many of them agree.
    bool match = argon2_ctx(&ctx, phc->type) == ARGON2_OK &&
                 sodium_memcmp(out.data(), phc->hash.data(), out.size()) == 0;
    wipe(out);
    return match;
}

std::expected<std::string, std::string> hash_lock_password(std::string_view password) {
    // Must come before the random salt. It returns 1 when the library is already initialised, so
    // only a negative result is a failure.
    if (sodium_init() < 0) return std::unexpected(std::string(kSaltFailed));
    std::array<unsigned char, kNewSalt> salt{};
    randombytes_buf(salt.data(), salt.size());
    std::string salt_text = encode(salt.data(), salt.size());
    // Sixteen bytes are 128 bits, and at 6 bits a character unpadded base64 needs 22.
    if (salt_text.size() != 22) return std::unexpected(std::string(kSaltFailed));
    std::vector<unsigned char> out(kNewOutput);
    if (argon2id_hash_raw(kNewPasses, kNewMemoryKib, kNewLanes, password.data(), password.size(), salt.data(),
                          salt.size(), out.data(), out.size()) != ARGON2_OK) {
        wipe(out);
        return std::unexpected(std::string(kHashFailed));
    }
    // The settings are stored with the hash, so verification uses the ones it was made with even
    // after the defaults for new hashes change.
    std::string phc = "$argon2id$v=19$m=19456,t=2,p=1$" + salt_text + "$" + encode(out.data(), out.size());
    wipe(out);
    return phc;
}

}  // namespace kavrel::core
