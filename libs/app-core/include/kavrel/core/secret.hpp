#pragma once

#include "kavrel/platform/wipe.hpp"

// The secret texts of the core are wiped by the platform's wipe, which the desktop-proxy library (without the
// rest of the core) uses too.
namespace kavrel::core {

using platform::wipe;
using platform::WipeOnExit;

}  // namespace kavrel::core
