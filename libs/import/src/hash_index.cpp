/*
 * Open-addressed table of 32-bit entry indexes with linear probing, kept at most half full so that
 * a probe always reaches an empty slot.
 */
#include "kavrel/import/hash_index.hpp"

#include <algorithm>
#include <bit>
#include <utility>

namespace kavrel::import {

void HashIndex::reserve(std::size_t entries) {
    if (entries * 2 > slots_.size()) grow_to(std::bit_ceil(std::max<std::size_t>(entries * 2, 16)));
}

void HashIndex::insert(std::uint64_t hash, std::size_t index) {
    // With 16 slots the ninth insert (18 > 16) doubles the table first.
    if ((size_ + 1) * 2 > slots_.size()) grow_to(std::max<std::size_t>(slots_.size() * 2, 16));
    place(Slot{tag_of(hash), static_cast<std::uint32_t>(index)});
    ++size_;
}

void HashIndex::place(Slot slot) {
    std::size_t i = home(slot.tag);
    while (slots_[i].index != kEmpty) i = (i + 1) & mask();
    slots_[i] = slot;
}

void HashIndex::grow_to(std::size_t slots) {
    auto old = std::exchange(slots_, std::vector<Slot>(slots, Slot{0, kEmpty}));
    // Counts as log2 only for powers of two: 16 slots give 32 - 4 = 28.
    shift_ = 32 - std::countr_zero(slots);
    for (const Slot& s : old)
        if (s.index != kEmpty) place(s);
}

}  // namespace kavrel::import
