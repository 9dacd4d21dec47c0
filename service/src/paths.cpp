/*
 * Works out where the service keeps its files and brings its folders into a known state on disk.
 * make and resolve only compute paths; prepare then passes the root, service and update folders
 * through secure_dir and empties the service folder with clean_dir. Removal goes through open
 * folder descriptors and names relative to them, so a path swapped for a link midway does not lead
 * it elsewhere. The first failure stops the work and comes back as text naming the path.
 */
#include "paths.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include <fmt/format.h>

#include "kavrel/platform/folder.hpp"
#include "kavrel/platform/owned_fd.hpp"
#include "kavrel/platform/sys_error.hpp"

namespace kavrel::service {

namespace {

namespace fs = std::filesystem;
using platform::OwnedFd;

std::string sys_error(const fs::path& path, int err) {
    return fmt::format("{}: {}", path.string(), platform::SysError::from_errno(err).text());
}

std::unexpected<std::string> fail(const fs::path& path, int err) {
    return std::unexpected(sys_error(path, err));
}

// Removes the entry name inside the open folder dir, never following a link: a link goes as itself, a real
// folder with everything in it.
std::expected<void, std::string> remove_entry(int dir, const fs::path& where, const std::string& name) {
    struct stat st {};
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        // An entry that has already gone counts as removed.
        if (errno == ENOENT) return {};
        return fail(where / name, errno);
    }
    if (S_ISDIR(st.st_mode)) {
        // O_NOFOLLOW makes this fail if the entry was replaced by a link after the fstatat above.
        OwnedFd sub(::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!sub.valid()) return fail(where / name, errno);
        auto names = platform::folder_names(sub.get());
        if (!names) return fail(where / name, names.error());
        for (const auto& n : *names)
            if (auto r = remove_entry(sub.get(), where / name, n); !r) return r;
        // AT_REMOVEDIR takes only an empty folder, so the contents have to go first.
        if (::unlinkat(dir, name.c_str(), AT_REMOVEDIR) != 0) return fail(where / name, errno);
        return {};
    }
    if (::unlinkat(dir, name.c_str(), 0) != 0) return fail(where / name, errno);
    return {};
}

}  // namespace

Paths Paths::make(const fs::path& install_dir, const fs::path& state_root) {
    Paths p;
    p.install_dir = install_dir;
    p.program = install_dir / kProgramName;
    p.sing_box = install_dir / "sing-box";
    p.service_dir = state_root / "service";
    p.update_dir = state_root / "update";
    p.config = p.service_dir / "config.json";
    p.log = p.service_dir / "service.log";
    return p;
}

std::expected<Paths, std::string> Paths::resolve(const fs::path& state_root) {
    std::error_code ec;
    auto self = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return std::unexpected(ec.message());
    // The parent of "/" is "/" itself, so the second test rejects a path that has no real folder
    // above it.
    if (!self.has_parent_path() || self.parent_path() == self)
        return std::unexpected("không xác định được thư mục cài đặt");
    auto paths = make(self.parent_path(), state_root);
    // make assumes the program is called kProgramName; the file actually running may have another
    // name, so the path read from /proc replaces it.
    paths.program = self;
    return paths;
}

std::expected<void, std::string> secure_dir(const fs::path& dir) {
    // Creating first, instead of testing first, leaves no gap between the test and the creation;
    // EEXIST leads to the inspection below.
    if (::mkdir(dir.c_str(), 0700) == 0) {
        // The umask may have taken bits away; only owner access is wanted anyway.
        if (::chmod(dir.c_str(), 0700) != 0) return fail(dir, errno);
        return {};
    }
    if (errno != EEXIST) return fail(dir, errno);
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0) return fail(dir, errno);
    if (S_ISLNK(st.st_mode)) {
        // unlink removes the link itself and leaves its target untouched.
        if (::unlink(dir.c_str()) != 0) return fail(dir, errno);
        if (::mkdir(dir.c_str(), 0700) != 0 || ::chmod(dir.c_str(), 0700) != 0)
            return std::unexpected(fmt::format("không tạo lại được {} sau khi xoá liên kết: {}", dir.string(),
                                               platform::SysError::from_errno(errno).text()));
        return {};
    }
    if (!S_ISDIR(st.st_mode)) return std::unexpected(fmt::format("{} không phải thư mục", dir.string()));
    OwnedFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.valid()) return fail(dir, errno);
    // Owner and mode are set through the descriptor, so they apply to the folder that was opened
    // even if the path is replaced meanwhile.
    if (::fchown(fd.get(), ::geteuid(), ::getegid()) != 0) return fail(dir, errno);
    if (::fchmod(fd.get(), 0700) != 0) return fail(dir, errno);
    return {};
}

std::expected<void, std::string> clean_dir(const fs::path& dir) {
    OwnedFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.valid()) return fail(dir, errno);
    auto names = platform::folder_names(fd.get());
    if (!names) return fail(dir, names.error());
    for (const auto& name : *names) {
        if (name == "service.old.log") continue;
        if (name == "service.log") {
            // The rename replaces an existing service.old.log, so one earlier log is kept,
            // whichever of the two names is listed first.
            if (::renameat(fd.get(), "service.log", fd.get(), "service.old.log") != 0)
                return fail(dir / name, errno);
            continue;
        }
        if (auto r = remove_entry(fd.get(), dir, name); !r) return r;
    }
    return {};
}

std::expected<void, std::string> Paths::prepare() const {
    auto root = service_dir.parent_path();
    if (root.empty() || root == service_dir) return std::unexpected("thư mục làm việc không hợp lệ");
    // The root comes first because mkdir makes a single level: "service" and "update" need it to
    // exist.
    for (const auto& dir : {root, service_dir, update_dir})
        if (auto r = secure_dir(dir); !r) return r;
    return clean_dir(service_dir);
}

}  // namespace kavrel::service
