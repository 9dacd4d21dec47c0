#pragma once

#include <expected>
#include <filesystem>

#include "kavrel/platform/identity.hpp"
#include "kavrel/platform/owned_fd.hpp"
#include "kavrel/platform/sys_error.hpp"

namespace kavrel::platform {

// Opens a file for reading with the rights of the given user, not ours: a short-lived child drops to that
// user, opens it and sends the descriptor back over a socket pair. The last component is never followed, and
// the open does not block (a FIFO cannot hang it); the descriptor comes back blocking and close-on-exec.
std::expected<OwnedFd, SysError> open_as(const std::filesystem::path& path, const Identity& who);

}  // namespace kavrel::platform
