#pragma once

#include <string>
#include <string_view>

namespace kavrel::model {

// Every byte but ASCII letters, digits, "-", ".", "_" and "~" as "%XX" with upper-case hex: the form share
// links carry, and so also a form of a secret that must be masked.
std::string percent_encode(std::string_view bytes);

}  // namespace kavrel::model
