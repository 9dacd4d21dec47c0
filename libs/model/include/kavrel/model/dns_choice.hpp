#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace kavrel::model {

// The public resolver that answers the remote DNS through the proxy.
enum class DnsChoice { Cloudflare, Google, Quad9 };

// The names in settings and on the pipe, in the order of the values.
inline constexpr std::array<std::string_view, 3> kDnsChoiceNames = {"cloudflare", "google", "quad9"};

constexpr std::string_view to_name(DnsChoice c) {
    return kDnsChoiceNames[static_cast<std::size_t>(c)];
}

}  // namespace kavrel::model
