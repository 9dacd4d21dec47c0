#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "kavrel/model/proxy.hpp"

// A proxy's secrets and their hiding in texts that are shown or stored (engine and configuration errors,
// check errors).
namespace kavrel::core {

// The passwords, UUIDs and keys of the proxy that are present and not empty, in the protocol's field order.
// User names, TLS and REALITY values and public keys are not secrets here.
std::vector<std::string> proxy_secrets(const model::Proxy& proxy);

// The text with the user information of every URL authority ("scheme://user:pass@host") and every listed
// secret of 3 or more characters replaced by "***". Shorter secrets stay: masking them would mangle the
// text without hiding anything.
std::string mask_secrets(std::string_view text, const std::vector<std::string>& secrets);

}  // namespace kavrel::core
