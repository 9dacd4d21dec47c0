/*
 * Lists a folder through a duplicate descriptor, because closedir closes the one it reads from and
 * the caller's must stay open.
 */
#include "kavrel/platform/folder.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

namespace kavrel::platform {

std::expected<std::vector<std::string>, int> folder_names(int dir) {
    int copy = ::fcntl(dir, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) return std::unexpected(errno);
    DIR* d = ::fdopendir(copy);
    if (!d) {
        int e = errno;
        ::close(copy);
        return std::unexpected(e);
    }
    // The copy shares its position with dir, which may have been read before.
    ::rewinddir(d);
    std::vector<std::string> names;
    // readdir returns null both at the end and on failure; errno, cleared beforehand, tells the
    // two apart.
    errno = 0;
    while (auto* e = ::readdir(d)) {
        std::string_view name = e->d_name;
        if (name != "." && name != "..") names.emplace_back(name);
    }
    // Kept now, as closedir may change errno.
    int err = errno;
    ::closedir(d);
    if (err != 0) return std::unexpected(err);
    return names;
}

}  // namespace kavrel::platform
