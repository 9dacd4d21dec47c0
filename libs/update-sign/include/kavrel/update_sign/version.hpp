#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace kavrel::update_sign {

// A version text: at most 20 bytes, one to four non-empty parts of ASCII digits separated by ".", nothing
// else.
bool is_version(std::string_view text);

// The numbers of a version, after trimming white space and cutting a "-" or "+" suffix; nothing when the rest
// is not a version or a part does not fit 64 bits.
std::optional<std::vector<std::uint64_t>> version_parts(std::string_view text);

// True when the candidate is a strictly greater version than current (missing parts count as 0).
bool is_newer(std::string_view candidate, std::string_view current);

}  // namespace kavrel::update_sign
