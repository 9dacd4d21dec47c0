#include "kavrel/desktop_proxy/desktop_bypass.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <optional>
#include <string_view>

#include "kavrel/desktop_proxy/proxy_values.hpp"
#include "kavrel/url/url.hpp"

namespace kavrel::desktop_proxy {

namespace {

struct Range {
    std::uint32_t base = 0;
    int prefix = 0;  // 8, 16 or 24 as read; less once merged
};

std::uint32_t mask(int prefix) {
    // Shifting a 32-bit value by 32 is undefined, so prefix 0 is answered apart.
    return prefix == 0 ? 0 : ~std::uint32_t{0} << (32 - prefix);
}

bool holds(const Range& outer, const Range& inner) {
    return outer.prefix <= inner.prefix && (inner.base & mask(outer.prefix)) == outer.base;
}

// The two halves of one range one bit shorter.
bool halves(const Range& a, const Range& b) {
    // The bases may differ only in the last prefix bit. 10.0.* and 10.1.* (both /16) differ by 1
    // << 16 and join; 10.1.* and 10.2.* differ by 3 << 16 and do not, as no single range covers
    // just those two.
    return a.prefix == b.prefix && a.prefix > 0 && (a.base ^ b.base) == std::uint32_t{1} << (32 - a.prefix);
}

// "10.*", "172.16.*", "10.*.*": one to three decimal parts, then "*" parts only, four parts at most. Windows
// compares the host's text, so only the decimal form an address is written in counts ("010" is no part).
std::optional<Range> wildcard_range(std::string_view entry) {
    Range out;
    int parts = 0;
    bool star = false;
    bool valid = true;
    split_each(entry, '.', [&](std::string_view part) {
        ++parts;
        if (part == "*") {
            star = true;
            return;
        }
        unsigned value = 0;
        auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
        if (star || out.prefix == 24 || part.empty() || ec != std::errc() ||
            end != part.data() + part.size() || value > 255 || (part.size() > 1 && part.front() == '0')) {
            valid = false;
            return;
        }
        // prefix is also the count of bits filled so far: for "172.16.*", 172 is shifted by 24 and
        // 16 by 16, giving 0xAC100000 with prefix 16.
        out.base |= value << (24 - out.prefix);
        out.prefix += 8;
    });
    if (!valid || !star || out.prefix == 0 || parts > 4) return std::nullopt;
    return out;
}

struct Item {
    std::string text;
    std::optional<Range> range;
};

// Until nothing changes: a range inside another goes, two halves become their whole, the survivor keeping
// the earlier place.
void merge_ranges(std::vector<Item>& items) {
    for (bool changed = true; changed;) {
        changed = false;
        for (std::size_t i = 0; i < items.size() && !changed; ++i) {
            for (std::size_t j = i + 1; j < items.size() && !changed; ++j) {
                if (!items[i].range || !items[j].range) continue;
                Range& a = *items[i].range;
                const Range& b = *items[j].range;
                if (holds(a, b)) {
                    changed = true;
                } else if (holds(b, a)) {
                    a = b;
                    changed = true;
                } else if (halves(a, b)) {
                    a = Range{std::min(a.base, b.base), a.prefix - 1};
                    changed = true;
                }
                // b refers to element j, so it must not be used after this erase. The changed flag
                // ends both loops and the scan restarts, since a widened range may now join one
                // already passed over. Each round removes one item, so the merging ends.
                if (changed) items.erase(items.begin() + static_cast<std::ptrdiff_t>(j));
            }
        }
    }
}

}  // namespace

std::vector<std::string> desktop_bypass(const std::vector<std::string>& entries) {
    constexpr Range kLoopback{0x7F000001, 32};
    std::vector<Item> items;
    for (const auto& entry : entries) {
        auto range = wildcard_range(entry);
        items.push_back(Item{range ? std::string() : entry, range});
        if (range && holds(*range, kLoopback)) items.push_back(Item{"::1", std::nullopt});
    }
    merge_ranges(items);
    std::vector<std::string> out;
    for (const auto& item : items) {
        std::string text =
            item.range
                ? fmt::format("{}/{}", url::serialize(url::host::Ipv4{item.range->base}), item.range->prefix)
                : item.text;
        // Drops repeats, such as "::1" added by both "127.*" and "127.0.*", keeping the first
        // place.
        if (std::find(out.begin(), out.end(), text) == out.end()) out.push_back(std::move(text));
    }
    return out;
}

}  // namespace kavrel::desktop_proxy
