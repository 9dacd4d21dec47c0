#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

// The reconnect marker an update hand-off leaves behind while a connection is up.
namespace kavrel::core {

struct Reconnect {
    std::int64_t proxy_id = 0;
    std::uint64_t at = 0;  // Unix seconds when it was written
    bool operator==(const Reconnect&) const = default;
};

// {"proxyId": i64, "at": u64} (each once, other keys ignored) or [proxyId, at]; nothing for anything else.
std::optional<Reconnect> parse_reconnect(std::string_view text);

// Written at most this long ago, and not in the future.
inline constexpr std::uint64_t kReconnectFreshSecs = 1800;
bool reconnect_fresh(const Reconnect& marker, std::uint64_t now);

}  // namespace kavrel::core
