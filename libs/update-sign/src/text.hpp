#pragma once

#include <string_view>

namespace kavrel::update_sign::detail {

// The text without Unicode White_Space characters at either end (UTF-8).
std::string_view trim_unicode_space(std::string_view text);

}  // namespace kavrel::update_sign::detail
