/*
 * Checks, reads and compares dotted version numbers. is_newer reads both texts with version_parts,
 * which trims, drops the suffix and then relies on is_version for the shape before converting any
 * digits.
 */
#include "kavrel/update_sign/version.hpp"

#include <algorithm>
#include <charconv>

#include "kavrel/text/trim.hpp"

namespace kavrel::update_sign {
namespace {

constexpr std::size_t kMaxVersionBytes = 20;
constexpr std::size_t kMaxVersionParts = 4;

bool is_digits(std::string_view part) {
    return !part.empty() &&
           std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

bool is_version(std::string_view text) {
    if (text.size() > kMaxVersionBytes) return false;
    std::size_t parts = 0;
    while (true) {
        auto dot = text.find('.');
        // Without a dot this takes the whole rest. Empty text, "1..2" and the empty rest after
        // "1." all fail here as empty parts.
        if (!is_digits(text.substr(0, dot))) return false;
        if (++parts > kMaxVersionParts) return false;
        if (dot == std::string_view::npos) return true;
        text.remove_prefix(dot + 1);
    }
}

std::optional<std::vector<std::uint64_t>> version_parts(std::string_view text) {
    text = text::trim(text);
    // "1.10.0-rc+5" becomes "1.10.0"; without a suffix the text stays whole.
    text = text.substr(0, text.find_first_of("-+"));
    if (!is_version(text)) return std::nullopt;
    std::vector<std::uint64_t> parts;
    while (true) {
        auto dot = text.find('.');
        auto part = text.substr(0, dot);
        std::uint64_t n = 0;
        // Twenty digits pass is_version but can exceed 64 bits: 99999999999999999999 is out of
        // range and gives nothing.
        auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), n);
        if (ec != std::errc{} || end != part.data() + part.size()) return std::nullopt;
        parts.push_back(n);
        if (dot == std::string_view::npos) return parts;
        text.remove_prefix(dot + 1);
    }
}

bool is_newer(std::string_view candidate, std::string_view current) {
    auto a = version_parts(candidate);
    auto b = version_parts(current);
    // An unreadable version on either side is never newer.
    if (!a || !b) return false;
    // Numbers decide, not text: 1.10 beats 1.9, and 1.10 equals 1.10.0.
    for (std::size_t i = 0; i < std::max(a->size(), b->size()); ++i) {
        std::uint64_t x = i < a->size() ? (*a)[i] : 0;
        std::uint64_t y = i < b->size() ? (*b)[i] : 0;
        if (x != y) return x > y;
    }
    return false;
}

}  // namespace kavrel::update_sign
