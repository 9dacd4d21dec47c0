#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

#include "kavrel/platform/owned_fd.hpp"

namespace kavrel::update_sign {

// Exactly 64 characters of "0"-"9" and "a"-"f"; upper-case digits are not accepted.
bool is_sha256_hex(std::string_view text);

// Lower-case hex, two characters per byte.
std::string hex(std::span<const std::uint8_t> bytes);

// SHA-256 (lower-case hex) of everything read from the file until its end; the file is closed on every path.
std::expected<std::string, std::error_code> sha256_reader(platform::OwnedFd file);

}  // namespace kavrel::update_sign
