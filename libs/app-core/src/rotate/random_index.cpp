/*
 * Picks an index below a bound by hashing the wall-clock time with SipHash-1-3 under a random key
 * and reducing the result modulo the bound. random_index splits the time into two 64-bit words,
 * takes a key pair from next_keys and lets siphash13 mix them. The only state kept between calls
 * is the key pair, which belongs to the thread, so no lock is needed.
 */
#include <sodium.h>

#include <array>
#include <chrono>
#include <cstdint>

#include "kavrel/core/rotate/rotation.hpp"

namespace kavrel::core {

namespace {

std::uint64_t rotl(std::uint64_t x, int b) {
    return (x << b) | (x >> (64 - b));
}

struct SipState {
    std::uint64_t v0, v1, v2, v3;
    void round() {
        v0 += v1;
        v1 = rotl(v1, 13);
        v1 ^= v0;
        v0 = rotl(v0, 32);
        v2 += v3;
        v3 = rotl(v3, 16);
        v3 ^= v2;
        v0 += v3;
        v3 = rotl(v3, 21);
        v3 ^= v0;
        v2 += v1;
        v1 = rotl(v1, 17);
        v1 ^= v2;
        v2 = rotl(v2, 32);
    }
};

// SipHash-1-3 of exactly 16 bytes given as two little-endian words.
std::uint64_t siphash13(std::uint64_t k0, std::uint64_t k1, std::uint64_t m0, std::uint64_t m1) {
    SipState s{k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL, k0 ^ 0x6c7967656e657261ULL,
               k1 ^ 0x7465646279746573ULL};
    // The third word is SipHash's closing block: the length, 16, in the top byte, with no leftover
    // message bytes below it.
    for (std::uint64_t m : {m0, m1, std::uint64_t{16} << 56}) {
        s.v3 ^= m;
        s.round();
        s.v0 ^= m;
    }
    s.v2 ^= 0xff;
    for (int i = 0; i < 3; ++i) s.round();
    return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

struct Keys {
    std::uint64_t k0, k1;
};

// Drawn once per thread from the system's random source; the first key moves on after every draw.
Keys next_keys() {
    thread_local Keys keys = [] {
        Keys k{};
        randombytes_buf(&k, sizeof k);
        return k;
    }();
    Keys now = keys;
    // Two draws that read the same clock value still hash under different keys. The unsigned
    // addition wraps, so no limit check is needed.
    ++keys.k0;
    return now;
}

}  // namespace

std::size_t random_index(std::size_t n) {
    // Also keeps the modulo below from dividing by zero. For an empty list the 0 is not a valid
    // position, so the caller must check for that.
    if (n < 2) return 0;
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                  std::chrono::system_clock::now().time_since_epoch())
                  .count();
    unsigned __int128 t = ns < 0 ? 0 : static_cast<unsigned __int128>(ns);
    Keys k = next_keys();
    std::uint64_t h =
        siphash13(k.k0, k.k1, static_cast<std::uint64_t>(t), static_cast<std::uint64_t>(t >> 64));
    return static_cast<std::size_t>(h % n);
}

}  // namespace kavrel::core
