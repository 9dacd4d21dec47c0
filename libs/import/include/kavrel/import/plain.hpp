#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "kavrel/import/error.hpp"
#include "kavrel/model/proxy.hpp"

namespace kavrel::import {

// Server, port and optional credentials of a plain line or of an HTTP or SOCKS link's authority.
struct PlainParts {
    std::string server;
    std::uint16_t port = 0;
    std::optional<std::string> username;
    std::optional<std::string> password;
    std::optional<std::string> name;
    std::optional<model::Tls> tls;
    bool operator==(const PlainParts&) const = default;
};

// One attempt, then one more on the blank-, ";"- or "|"-separated pieces joined by ":".
std::expected<PlainParts, ImportLineError> parse_plain(std::string_view text);
std::expected<PlainParts, ImportLineError> parse_plain_once(std::string_view text);

}  // namespace kavrel::import
