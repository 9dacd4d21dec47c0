#pragma once

#include <string_view>

namespace kavrel::singbox::detail {

// The text without Unicode White_Space characters at either end (UTF-8).
std::string_view trim_unicode(std::string_view s);

}  // namespace kavrel::singbox::detail
