#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kavrel::import {

// Positions of records (indexes into the caller's list) under a hash of their content, in one flat array:
// open addressing with linear probing, at most half full. Only 32 bits of each hash are kept, so several
// records, equal or not, can sit under one hash: the caller tells them apart by their content.
class HashIndex {
  public:
    // Room for `entries` records without growing.
    void reserve(std::size_t entries);

    // Calls match(index) for the records under `hash` until one returns true; false when none did.
    template <class Match>
    bool find(std::uint64_t hash, Match&& match) const {
        if (slots_.empty()) return false;
        auto tag = tag_of(hash);
        for (std::size_t i = home(tag);; i = (i + 1) & mask()) {
            const Slot& s = slots_[i];
            if (s.index == kEmpty) return false;
            if (s.tag == tag && match(static_cast<std::size_t>(s.index))) return true;
        }
    }

    // Starts loading the slot a lookup of `hash` reads first, so that several lookups wait on memory at once.
    void prefetch(std::uint64_t hash) const {
        if (!slots_.empty()) __builtin_prefetch(&slots_[home(tag_of(hash))]);
    }

    // index must be below 2^32 - 1.
    void insert(std::uint64_t hash, std::size_t index);

    std::size_t size() const { return size_; }

  private:
    struct Slot {
        std::uint32_t tag;
        std::uint32_t index;
    };
    static constexpr std::uint32_t kEmpty = 0xFFFFFFFF;

    // The hash's bits mixed (Fibonacci hashing), so that a weak hash, a polynomial one say, still spreads
    // over the slots; a record's first slot is given by the tag's top bits.
    static std::uint32_t tag_of(std::uint64_t hash) {
        return static_cast<std::uint32_t>((hash * 0x9E3779B97F4A7C15ULL) >> 32);
    }
    std::size_t mask() const { return slots_.size() - 1; }
    std::size_t home(std::uint32_t tag) const { return tag >> shift_; }
    void place(Slot slot);
    void grow_to(std::size_t slots);

    std::vector<Slot> slots_;  // a power of two in size, or empty
    int shift_ = 32;           // 32 - log2(slots)
    std::size_t size_ = 0;
};

}  // namespace kavrel::import
