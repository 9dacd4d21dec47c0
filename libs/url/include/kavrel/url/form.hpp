#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kavrel/url/url.hpp"

namespace kavrel::url {

// The tuple origin of a URL (scheme, host, port with the scheme's default filled in). http, https, ws, wss
// and ftp have one; every other scheme has an opaque origin, which equals no other: nullopt here.
struct Origin {
    std::string scheme;
    Host host;
    std::uint16_t port = 0;
    bool operator==(const Origin&) const = default;
};
std::optional<Origin> tuple_origin(const Url& u);

// True when both have tuple origins and they are equal.
bool same_origin(const Url& a, const Url& b);

// The pairs of an application/x-www-form-urlencoded text (a query without its "?"): split at "&", empty
// pieces skipped, each split at its first "=", "+" read as a blank, percent escapes decoded, and bytes that
// are not UTF-8 replaced by U+FFFD.
std::vector<std::pair<std::string, std::string>> form_pairs(std::string_view text);

}  // namespace kavrel::url
