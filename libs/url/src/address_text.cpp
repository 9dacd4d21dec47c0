// The address hosts' texts, in a file of their own: programs that only write an address (the proxy guard)
// then link no Unicode library.
#include <fmt/format.h>

#include "kavrel/url/url.hpp"

namespace kavrel::url {

std::string serialize(const host::Ipv4& a) {
    return fmt::format("{}.{}.{}.{}", a.value >> 24, (a.value >> 16) & 0xFF, (a.value >> 8) & 0xFF,
                       a.value & 0xFF);
}

std::string serialize(const host::Ipv6& a) {
    // The first longest run of two or more zero pieces is compressed.
    std::size_t best = 8, best_len = 1;
    for (std::size_t i = 0; i < 8;) {
        std::size_t j = i;
        while (j < 8 && a.pieces[j] == 0) ++j;
        if (j - i > best_len) {
            best = i;
            best_len = j - i;
        }
        i = j == i ? i + 1 : j;
    }
    std::string out;
    for (std::size_t i = 0; i < 8; ++i) {
        if (i == best) {
            out += i == 0 ? "::" : ":";
            i += best_len - 1;
            continue;
        }
        out += fmt::format("{:x}", a.pieces[i]);
        if (i != 7) out += ":";
    }
    return out;
}

}  // namespace kavrel::url
