/*
 * Counts decoded characters, not bytes: next_char moves the index itself, so "é" adds one.
 */
#include "kavrel/core/char_count.hpp"

#include "kavrel/store/text.hpp"

namespace kavrel::core {

std::size_t char_count(std::string_view text) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < text.size(); ++count) store::next_char(text, i);
    return count;
}

}  // namespace kavrel::core
