#pragma once

#include <optional>
#include <string>

namespace kavrel::desktop_proxy {

// Whether a proxy server text names only loopback addresses on which nothing accepts a connection: what a
// kavrel gone leaves behind, since its engine listened there and ended with it. An address elsewhere, or one
// that still answers, may be anyone's.
bool names_dead_loopback(const std::optional<std::string>& server);

}  // namespace kavrel::desktop_proxy
