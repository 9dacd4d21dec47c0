/*
 * Downloads an update, takes the connection down and gets the package installed: first through the
 * running service and, if that gives no verdict, through a helper that pkexec runs elevated. The
 * download comes first, so a failed one leaves the connection alone. The reconnect marker is
 * settled before the shutdown, while the status still tells whether a proxy was in use. The app's
 * exit is scheduled only once one of the two ways has taken the package.
 */
#include "kavrel/core/update/install.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>
#include <cerrno>
#include <chrono>
#include <cstdio>

#include "kavrel/core/app_core.hpp"
#include "kavrel/core/connect/connect.hpp"
#include "kavrel/core/connect/status.hpp"
#include "kavrel/ipc/protocol.hpp"
#include "kavrel/platform/spawn.hpp"
#include "kavrel/runner/write_config.hpp"
#include "kavrel/text/base64.hpp"
#include "kavrel/text/utf8.hpp"

namespace kavrel::core::update {

namespace {

using Fail = std::unexpected<std::string>;

// The reconnect marker: written while a connection is up (or coming up) with a proxy, removed otherwise.
void record_connection(AppCore& core) {
    Status status = build_status(core);
    // Reconnecting counts as up, so a dropped connection that is being repaired when the update
    // starts still leaves a marker.
    bool up = status.state == ConnState::Connecting || status.state == ConnState::Connected ||
              status.state == ConnState::Reconnecting;
    if (up && status.proxy_id) {
        // The result of the write is dropped: a marker that cannot be saved does not hold up the
        // update.
        json::Doc marker{{"at", now_unix_secs()}, {"proxyId", *status.proxy_id}};
        (void)runner::write_config(core.paths.reconnect_file, marker);
    } else {
        // With ec a failed removal does not throw, and a marker that is already absent is no
        // error.
        std::error_code ec;
        std::filesystem::remove(core.paths.reconnect_file, ec);
    }
}

// The service path. Refused: the service's own text, with no fallback (it checked the file and said no).
struct ServiceOutcome {
    // Both flags false means there was no verdict: install_update then tries the elevated way, and
    // error only goes into the line on stderr.
    bool handed_off = false;
    bool refused = false;
    std::string error;
};

rt::Task<ServiceOutcome> hand_to_service(AppCore& core, const DownloadedUpdate& update) {
    auto service = core.platform.service;
    if (!service) co_return ServiceOutcome{false, false, std::string(kServiceDown)};
    ServiceState state = service->state();
    if (!state.installed || !state.running) co_return ServiceOutcome{false, false, std::string(kServiceDown)};
    std::string path = update.file.string();
    // A file name on Linux is plain bytes and need not be UTF-8. Such a path ends here as no
    // verdict, so the elevated way gets its turn with the same file.
    if (!text::valid_utf8(path)) co_return ServiceOutcome{false, false, std::string(kBadInstallerPath)};
    ipc::UpdateRequest request{path,
                               update.version,
                               update.sha256,
                               text::encode_base64(update.signature),
                               update.partial ? ipc::UpdateKind::Partial : ipc::UpdateKind::Full,
                               {update.required_files.begin(), update.required_files.end()}};
    auto reply = co_await service->request(ipc::Request(std::move(request)));
    // A request that fails is no refusal, so the fallback may still run.
    if (!reply) co_return ServiceOutcome{false, false, reply.error()};
    if (std::holds_alternative<ipc::response::UpdateStarted>(*reply))
        co_return ServiceOutcome{true, false, {}};
    if (auto* e = std::get_if<ipc::response::Error>(&*reply))
        co_return ServiceOutcome{false, true, e->message};
    co_return ServiceOutcome{false, false, std::string(kServiceOddReply)};
}

// install_update spawns this and returns at once; the 150 ms let its result reach the caller
// before the app ends. An empty exit_app is skipped.
rt::Task<void> exit_after_update(std::function<void()> exit_app) {
    asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::milliseconds(150));
    co_await timer.async_wait(asio::use_awaitable);
    if (exit_app) exit_app();
}

}  // namespace

// The arguments go by position. The signature travels as base64 because a zero byte among its raw
// bytes would cut an argument short.
std::vector<std::string> elevated_installer_argv(const std::filesystem::path& pkexec,
                                                 const std::filesystem::path& install_dir,
                                                 const DownloadedUpdate& update) {
    std::vector<std::string> argv{pkexec.string(),
                                  (install_dir / "kavrel-service").string(),
                                  "install-update",
                                  update.file.string(),
                                  update.version,
                                  update.sha256,
                                  text::encode_base64(update.signature),
                                  update.partial ? "partial" : "full"};
    // The name=hash pairs follow the eight fixed arguments, one for each required file.
    for (const auto& [name, hash] : update.required_files) argv.push_back(name + "=" + hash);
    return argv;
}

// The first match in the order of the span wins. A place that cannot be inspected counts as
// absent, as the error goes into ec.
std::optional<std::filesystem::path> find_pkexec(std::span<const std::string_view> places) {
    for (std::string_view place : places) {
        std::filesystem::path path(place);
        std::error_code ec;
        if (std::filesystem::is_regular_file(path, ec) && ::access(path.c_str(), X_OK) == 0) return path;
    }
    return std::nullopt;
}

// Blocks until the child has ended, so a coroutine has to run it through runtime.blocking and not
// on its own thread.
std::expected<void, std::string> run_installer_elevated(const std::filesystem::path& install_dir,
                                                        const DownloadedUpdate& update,
                                                        std::span<const std::string_view> pkexec_places) {
    auto pkexec = find_pkexec(pkexec_places);
    // No child ran, so the code is -1, and ENOENT tells that there is no pkexec.
    if (!pkexec) return Fail(fmt::format(kElevationFailed, -1, ENOENT));
    // Its output goes nowhere: a pipe of ours would be held open by the installer it starts, which outlives
    // this wait.
    platform::SpawnOptions options;
    options.quiet = true;
    auto child = platform::spawn_child(elevated_installer_argv(*pkexec, install_dir, update), options);
    if (!child) return Fail(fmt::format(kElevationFailed, -1, child.error().os_code.value_or(0)));
    auto status = platform::wait_child(child->pid);
    if (!status) return Fail(fmt::format(kElevationFailed, -1, status.error().os_code.value_or(0)));
    if (WIFEXITED(*status) && WEXITSTATUS(*status) == 0) return {};
    // pkexec: 126 when the user dismissed the prompt, 127 when not authorised.
    if (WIFEXITED(*status) && (WEXITSTATUS(*status) == 126 || WEXITSTATUS(*status) == 127))
        return Fail(std::string(kElevationRefused));
    // Death by a signal is told as the negative signal number: SIGTERM, 15, gives -15, while an
    // exit code of 3 stays 3.
    int code = WIFEXITED(*status) ? WEXITSTATUS(*status) : -WTERMSIG(*status);
    return Fail(fmt::format(kElevationFailed, code, 0));
}

rt::Task<std::expected<void, std::string>> install_update(std::shared_ptr<AppCore> core, rt::Runtime& runtime,
                                                          InstallHooks hooks) {
    auto downloaded = co_await download_update(*core, runtime, hooks.progress);
    if (!downloaded) co_return Fail(downloaded.error());
    record_connection(*core);
    co_await shutdown(core);

    // The shared_ptr held by this coroutine keeps the core alive after the shutdown, so its
    // platform can still be used here.
    ServiceOutcome service = co_await hand_to_service(*core, *downloaded);
    if (!service.handed_off) {
        // The service looked at the file and said no: its word stands, nothing runs the file another way.
        if (service.refused) co_return Fail(service.error);
        fmt::print(stderr, kFallbackLine, service.error);
        // The lambda owns copies of the hook and the update, so the blocking work needs nothing
        // from this coroutine's frame.
        auto elevate = [run = hooks.run_elevated, update = *downloaded] { return run(update); };
        auto launched = co_await runtime.blocking(std::move(elevate));
        if (!launched) co_return Fail(launched.error());
    }
    // Spawned and not awaited: waiting for it here would run exit_app before the result is
    // returned.
    runtime.spawn(exit_after_update(std::move(hooks.exit_app)));
    co_return std::expected<void, std::string>{};
}

}  // namespace kavrel::core::update
