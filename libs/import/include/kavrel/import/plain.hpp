#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "kavrel/import/error.hpp"

namespace kavrel::import {

// Server, port and optional credentials of a plain line or of an HTTP or SOCKS link's authority, as views
// into the text read.
struct PlainParts {
    std::string_view server;  // as parse_server gives it
    std::uint16_t port = 0;
    std::optional<std::string_view> username;  // never empty
    std::optional<std::string_view> password;  // never empty
    bool operator==(const PlainParts&) const = default;
};

// One attempt, then one more on the blank-, ";"- or "|"-separated pieces joined by ":". The joined text of
// the second attempt is kept in `joined`, which the parts may then point into.
std::expected<PlainParts, ImportLineError> parse_plain(std::string_view text, std::string& joined);
std::expected<PlainParts, ImportLineError> parse_plain_once(std::string_view text);

}  // namespace kavrel::import
