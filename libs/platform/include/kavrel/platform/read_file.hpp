#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>

namespace kavrel::platform {

// Larger than any file the program reads whole; a file past it is refused instead of filling memory.
inline constexpr std::size_t kMaxReadSize = std::size_t{16} << 20;

// The whole content of a regular file, or the system's error number: ENOENT for a missing file, EISDIR for a
// folder in its place, EINVAL for anything else that is not a regular file (a FIFO, a device, a socket),
// EFBIG for content past max_size. Opening never blocks and never throws.
std::expected<std::string, int> read_file(const std::filesystem::path& path,
                                          std::size_t max_size = kMaxReadSize);

}  // namespace kavrel::platform
