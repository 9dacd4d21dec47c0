/*
 * Lists the names of running programs from a proc tree, and writes clipboard text to a file. The
 * listing collects the numeric directories first, sorts them by pid, then resolves a name for each
 * until the cap is reached. The clipboard write works on a converted copy of the text, which is
 * wiped on both the failing and the normal way out.
 */
#include "kavrel/commands/desktop_ports.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <system_error>

#include "kavrel/platform/read_file.hpp"

namespace kavrel::commands {

namespace {

// The whole name must be a number: "self" does not parse, and "12x" stops before the end of the
// name.
std::optional<long> pid_of(const std::string& name) {
    long pid = 0;
    auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), pid);
    if (ec != std::errc{} || end != name.data() + name.size() || name.empty()) return std::nullopt;
    return pid;
}

// The process's program name, or nothing for a kernel thread or a process that is gone.
std::optional<std::string> program_name(const std::filesystem::path& dir) {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink(dir / "exe", ec);
    if (!ec) {
        std::string name = exe.filename().string();
        constexpr std::string_view deleted = " (deleted)";
        // Linux adds this suffix to the link once the executable is unlinked: "/usr/bin/app
        // (deleted)" gives "app".
        if (name.ends_with(deleted)) name.resize(name.size() - deleted.size());
        if (!name.empty()) return name;
        return std::nullopt;
    }
    // Only a refused link falls back to comm, where Linux keeps a name of at most 15 bytes; other
    // errors mean there is no program to name.
    if (ec != std::errc::permission_denied) return std::nullopt;
    auto comm = platform::read_file(dir / "comm");
    if (!comm) return std::nullopt;
    std::string name = std::move(*comm);
    if (name.ends_with('\n')) name.pop_back();
    if (name.empty()) return std::nullopt;
    return name;
}

}  // namespace

std::expected<std::vector<std::string>, std::string> list_running_programs(
    const std::filesystem::path& proc_root) {
    std::error_code ec;
    std::filesystem::directory_iterator it(proc_root, ec);
    if (ec) return std::unexpected(fmt::format(fmt::runtime(kAppListFailed), ec.value()));
    std::vector<std::pair<long, std::filesystem::path>> pids;
    // An error part way ends the walk and keeps the pids found so far; only a failure to open
    // proc_root is reported.
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        if (auto pid = pid_of(it->path().filename().string())) pids.emplace_back(*pid, it->path());
    }
    // Pairs sort by the number first, so 9 comes before 10, and the cap keeps the lowest pids that
    // have a name.
    std::sort(pids.begin(), pids.end());
    std::vector<std::string> names;
    for (const auto& [pid, dir] : pids) {
        if (names.size() == kMaxRunningApps) break;
        if (auto name = program_name(dir)) names.push_back(std::move(*name));
    }
    return names;
}

std::string clipboard_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Drops the '\r' of a "\r\n" pair only: "a\r\nb" becomes "a\nb", while a lone '\r' stays.
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        out.push_back(text[i]);
    }
    return out;
}

std::expected<void, std::string> FileClipboard::write_text(const std::string& text) {
    std::string bytes = clipboard_text(text);
    // O_NOFOLLOW makes the open fail when the path itself is a symbolic link.
    int fd = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        // Saved first, as later calls may change errno.
        int err = errno;
        explicit_bzero(bytes.data(), bytes.size());
        return std::unexpected(fmt::format("không ghi được (mã lỗi {})", err));
    }
    std::size_t done = 0;
    int err = 0;
    while (done < bytes.size()) {
        // A write may take only part of the bytes, so done moves on by what was taken; an
        // interrupted call is repeated.
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            err = errno;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
    explicit_bzero(bytes.data(), bytes.size());
    if (err != 0) return std::unexpected(fmt::format("không ghi được (mã lỗi {})", err));
    return {};
}

}  // namespace kavrel::commands
