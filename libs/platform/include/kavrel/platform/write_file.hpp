#pragma once

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <functional>
#include <string_view>

namespace kavrel::platform {

// Writes all of data to fd: a write interrupted by a signal is repeated, one that takes no byte fails with
// EIO. The system's error number otherwise.
std::expected<void, int> write_all(int fd, std::string_view data);

// Told now and then while a file is written: how many of its bytes are on the disk so far.
using WriteProgress = std::function<void(std::size_t on_disk)>;

// Replaces path with data in one step: a temporary sibling ".{name}-{random}.tmp" is created new (O_EXCL,
// 0600), written whole, given mode, flushed to disk and renamed over path, and the folder is flushed too. On
// failure the temporary file is removed, path keeps its old content, and the system's error number is
// returned. With progress, the data goes to the disk piece by piece as it is written, each piece told.
std::expected<void, int> write_file_atomic(const std::filesystem::path& path, std::string_view data,
                                           mode_t mode = 0600, const WriteProgress& progress = {});

// Removes the temporary siblings of path that writes of it cut short by a kill left behind (the names
// write_file_atomic gives them, regular files only). Failures are ignored.
void remove_temporaries(const std::filesystem::path& path);

}  // namespace kavrel::platform
