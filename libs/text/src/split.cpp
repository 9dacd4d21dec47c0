/*
 * Collects split_each's pieces as views into the caller's text, which must outlive the list.
 */
#include "kavrel/text/split.hpp"

namespace kavrel::text {

std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> pieces;
    split_each(text, separator, [&](std::string_view piece) { pieces.push_back(piece); });
    return pieces;
}

}  // namespace kavrel::text
