/*
 * Carries out the system side of an update: opening the client's file under the client's identity,
 * starting the installer so that it can outlive the service, and reading the clock. Under systemd
 * the launch tries a transient unit first and falls back to a detached child process when that
 * does not succeed.
 */
#include "kavrel/service_update/linux_system.hpp"

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>

#include <fmt/format.h>

#include "kavrel/ipc/systemd.hpp"
#include "kavrel/platform/open_as.hpp"
#include "kavrel/service_update/spawn.hpp"
#include "kavrel/service_update/updater.hpp"

namespace kavrel::service_update {

std::expected<platform::OwnedFd, std::string> LinuxUpdateSystem::open_source(
    const std::filesystem::path& path, const platform::PeerCred& client) {
    // The client's rights decide what it may hand over, never the service's.
    auto fd = platform::open_as(path, platform::identity_of(client.uid, client.gid));
    if (!fd) return std::unexpected(fd.error().message);
    // The type is read from the open descriptor, not the path, so the file that was checked is the
    // one handed back even if the path is replaced meanwhile.
    struct stat st {};
    if (::fstat(fd->get(), &st) != 0)
        return std::unexpected(std::error_code(errno, std::system_category()).message());
    if (!S_ISREG(st.st_mode)) return std::unexpected(std::string("không phải tệp thường"));
    return std::move(*fd);
}

std::expected<void, std::string> LinuxUpdateSystem::launch_installer(const std::filesystem::path& installer,
                                                                     const std::filesystem::path& folder) {
    SpawnSpec spec{installer, {installer.string(), "/S"}, folder, current_environment(), std::nullopt};
    std::error_code error;
    if (use_systemd_) {
        // Its own transient unit: outside the service's cgroup, so the installer survives stopping the
        // service.
        // The unit starts from systemd's clean environment, not the service's.
        const std::string unit = "kavrel-" + installer.filename().string();
        SpawnSpec unit_spec = spec;
        unit_spec.env.clear();
        auto rc = run_and_wait(systemd_run_argv(unit, unit_spec));
        // A systemd-run that could not be run and one that exited with a non-zero code both fall
        // through to spawn_detached, so the client gets an error only when that fails too.
        if (rc && *rc == 0) {
            log_(fmt::format("đã chạy bộ cài cập nhật (pid {})", ipc::unit_main_pid(unit + ".service")));
            return {};
        }
    }
    auto pid = spawn_detached(spec);
    if (!pid) {
        log_(fmt::format("không chạy được bộ cài cập nhật: {}", pid.error().message()));
        return std::unexpected(std::string(msg::kLaunchFailed));
    }
    log_(fmt::format("đã chạy bộ cài cập nhật (pid {})", *pid));
    return {};
}

std::uint64_t LinuxUpdateSystem::now_unix() {
    auto secs =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
    // A clock set before 1970 gives a negative count, which the cast alone would turn into a huge
    // time.
    return secs.count() < 0 ? 0 : static_cast<std::uint64_t>(secs.count());
}

}  // namespace kavrel::service_update
