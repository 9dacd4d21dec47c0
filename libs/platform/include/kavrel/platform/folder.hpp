#pragma once

#include <expected>
#include <string>
#include <vector>

namespace kavrel::platform {

// The names in the open folder dir, "." and ".." left out, in the order the system gives them; the system's
// error number when it cannot be read. dir stays open; it is read through a copy of its own, from the start.
std::expected<std::vector<std::string>, int> folder_names(int dir);

}  // namespace kavrel::platform
