/*
 * Parses IPv4 and IPv6 text into bytes, clears the bits beyond a prefix, compares networks and
 * writes them back as text. The two parsers return bare bytes in network order and refuse a
 * "/prefix". make_net joins such bytes with a prefix and, through masked, sets up the rule that
 * bits beyond the prefix are zero. within relies on that rule for its second network.
 */
#include "ip.hpp"

#include <fmt/format.h>

#include <vector>

#include "kavrel/model/value.hpp"
#include "kavrel/text/hex.hpp"
#include "kavrel/url/url.hpp"

namespace kavrel::model {

namespace ip {

std::optional<std::array<std::uint8_t, 4>> parse_v4(std::string_view s) {
    std::array<std::uint8_t, 4> out{};
    std::size_t part = 0;
    std::size_t i = 0;
    while (true) {
        std::size_t start = i;
        unsigned value = 0;
        // Takes up to four digits, so that a fourth is seen and refused below while the value
        // stays far from overflow.
        while (i < s.size() && s[i] >= '0' && s[i] <= '9' && i - start < 4)
            value = value * 10 + (s[i++] - '0');
        std::size_t digits = i - start;
        // "01" is refused, since some parsers read a leading zero as octal; a lone "0" passes.
        if (digits == 0 || digits > 3 || value > 255 || (digits > 1 && s[start] == '0')) return std::nullopt;
        out[part++] = static_cast<std::uint8_t>(value);
        if (part == 4) break;
        if (i >= s.size() || s[i] != '.') return std::nullopt;
        ++i;
    }
    if (i != s.size()) return std::nullopt;
    return out;
}

namespace {

// Groups separated by single colons; the last may be a dotted IPv4 part when allowed. Each group gives
// two bytes.
bool parse_groups(std::string_view s, bool v4_tail_allowed, std::vector<std::uint8_t>& out) {
    // Either side of "::" may be empty. Wholly empty text also passes here, and parse_v6 then
    // refuses it for not having 16 bytes.
    if (s.empty()) return true;
    std::size_t i = 0;
    while (true) {
        std::size_t end = s.find(':', i);
        std::string_view group =
            s.substr(i, end == std::string_view::npos ? std::string_view::npos : end - i);
        if (end == std::string_view::npos && v4_tail_allowed && group.find('.') != std::string_view::npos) {
            auto v4 = parse_v4(group);
            if (!v4) return false;
            out.insert(out.end(), v4->begin(), v4->end());
            return true;
        }
        if (group.empty() || group.size() > 4) return false;
        unsigned value = 0;
        for (char c : group) {
            int h = text::hex_digit_value(c);
            if (h < 0) return false;
            value = value * 16 + static_cast<unsigned>(h);
        }
        out.push_back(static_cast<std::uint8_t>(value >> 8));
        out.push_back(static_cast<std::uint8_t>(value & 0xFF));
        if (end == std::string_view::npos) return true;
        i = end + 1;
    }
}

}  // namespace

std::optional<std::array<std::uint8_t, 16>> parse_v6(std::string_view s) {
    std::vector<std::uint8_t> head, tail;
    std::size_t gap = s.find("::");
    if (gap == std::string_view::npos) {
        if (!parse_groups(s, true, head) || head.size() != 16) return std::nullopt;
    } else {
        // Searching from gap + 1 also catches ":::", where the second "::" overlaps the first.
        if (s.find("::", gap + 1) != std::string_view::npos) return std::nullopt;
        if (!parse_groups(s.substr(0, gap), false, head) || !parse_groups(s.substr(gap + 2), true, tail))
            return std::nullopt;
        if (head.size() + tail.size() > 14) return std::nullopt;  // "::" stands for at least one group
    }
    std::array<std::uint8_t, 16> out{};
    std::copy(head.begin(), head.end(), out.begin());
    // The tail is aligned to the end, and the zeros already in the array fill the gap: "1::2" has
    // two bytes on each side and twelve zero bytes between.
    std::copy(tail.begin(), tail.end(), out.end() - static_cast<std::ptrdiff_t>(tail.size()));
    return out;
}

}  // namespace ip

namespace {

std::uint8_t full_prefix(IpNet::Family f) {
    return f == IpNet::Family::V4 ? 32 : 128;
}

// The address with every bit beyond `prefix` cleared.
std::array<std::uint8_t, 16> masked(std::array<std::uint8_t, 16> a, unsigned prefix) {
    // For prefix 20, bytes 0 and 1 stay, byte 2 starts at bit 16 and keeps four bits (mask F0),
    // and the rest become zero.
    for (unsigned byte = 0; byte < 16; ++byte) {
        unsigned first_bit = byte * 8;
        if (first_bit >= prefix)
            a[byte] = 0;
        else if (prefix - first_bit < 8)
            a[byte] &= static_cast<std::uint8_t>(0xFF << (8 - (prefix - first_bit)));
    }
    return a;
}

std::string v6_text(const std::array<std::uint8_t, 16>& a) {
    bool mapped = true;
    for (int i = 0; i < 10; ++i) mapped = mapped && a[i] == 0;
    if (mapped && a[10] == 0xFF && a[11] == 0xFF)
        return fmt::format("::ffff:{}.{}.{}.{}", a[12], a[13], a[14], a[15]);

    // The URL host form: lower case, the first longest run of two or more zero groups as "::".
    url::host::Ipv6 groups;
    for (std::size_t i = 0; i < 8; ++i)
        groups.pieces[i] = static_cast<std::uint16_t>((a[2 * i] << 8) | a[2 * i + 1]);
    return url::serialize(groups);
}

}  // namespace

bool within(const IpNet& a, const IpNet& b) {
    return a.family == b.family && a.prefix >= b.prefix && masked(a.address, b.prefix) == b.address;
}

std::string to_string(const IpNet& net) {
    const auto& a = net.address;
    std::string text =
        net.family == IpNet::Family::V4 ? fmt::format("{}.{}.{}.{}", a[0], a[1], a[2], a[3]) : v6_text(a);
    if (net.prefix != full_prefix(net.family)) text += fmt::format("/{}", net.prefix);
    return text;
}

// The prefix must not exceed the family's length. With at most 32 for IPv4, bytes 4 to 15 are
// zeroed too, so equal networks compare equal.
IpNet ip::make_net(IpNet::Family family, const std::array<std::uint8_t, 16>& address, std::uint8_t prefix) {
    return IpNet{family, masked(address, prefix), prefix};
}

}  // namespace kavrel::model
