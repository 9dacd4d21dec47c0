/*
 * Decides from owner and mode bits whether the installed programs may be run as root. Each path is
 * checked on its own, and the text of the first refusal goes back to the caller.
 */
#include "installation.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace kavrel::service {

std::expected<void, std::string> check_root_only(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        // Nothing there is nothing changed; the folder's own check keeps others from adding it.
        if (errno == ENOENT) return {};
        return std::unexpected(fmt::format(fmt::runtime(kUnreadable), path.string(), std::strerror(errno)));
    }
    if (st.st_uid != 0)
        return std::unexpected(fmt::format(fmt::runtime(kNotRootOwned), path.string(), st.st_uid));
    // The group and other write bits are 0022: mode 0775 leaves 0020 and is refused, 0755 leaves 0
    // and passes. The text shows the mode without its file type bits.
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return std::unexpected(
            fmt::format(fmt::runtime(kWritableByOthers), path.string(), st.st_mode & 07777));
    return {};
}

std::expected<void, std::string> check_installation(const std::filesystem::path& install_dir,
                                                    const std::filesystem::path& program,
                                                    const std::filesystem::path& sing_box) {
    // A missing program passes, so the folder has to be checked along with the files.
    for (const auto* path : {&install_dir, &program, &sing_box})
        if (auto ok = check_root_only(*path); !ok) return ok;
    return {};
}

std::expected<void, std::string> check_installation(const Paths& paths) {
    return check_installation(paths.install_dir, paths.program, paths.sing_box);
}

}  // namespace kavrel::service
