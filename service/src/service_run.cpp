/*
 * Runs the service from start to stop and decides which local users it serves. run takes the
 * instance lock, prepares the folders, opens the log, starts the controller and then blocks in
 * serve until the stop is raised. After that it shuts the controller down and waits for its actor.
 * Failures before the log is open are only returned; a failed bind is also logged, after the same
 * shutdown.
 */
#include "service_run.hpp"

#include <systemd/sd-login.h>

#include <cstdlib>

#include <fmt/format.h>

#include "controller.hpp"
#include "instance_lock.hpp"
#include "pid_file.hpp"
#include "update_module.hpp"

namespace kavrel::service {

std::optional<uid_t> active_session_uid() {
    char* session = nullptr;
    uid_t uid = 0;
    if (sd_seat_get_active("seat0", &session, &uid) < 0 || !session) return std::nullopt;
    // A login screen's session on the seat is not a user's.
    char* kind = nullptr;
    bool user = sd_session_get_class(session, &kind) >= 0 && kind && std::string_view(kind) == "user";
    // sd-login allocates both strings and leaves freeing them to the caller; free accepts the null
    // that a failed class lookup leaves.
    std::free(kind);
    std::free(session);
    if (!user) return std::nullopt;
    return uid;
}

PeerPolicy default_policy(std::optional<uid_t> allow_uid) {
    // The active session is looked up at each call, not once at start, so after a user switch the
    // next connection is judged by the new user. Root and the allowed uid pass without that
    // lookup.
    return [allow_uid](const platform::PeerCred& peer) {
        if (peer.uid == 0) return true;
        if (allow_uid && peer.uid == *allow_uid) return true;
        auto active = active_session_uid();
        return active && *active == peer.uid;
    };
}

std::expected<void, std::string> run(const RunConfig& config, StopSignal& stop,
                                     const std::function<void()>& on_ready, Log& log) {
    auto pipe_error = [&](const std::string& cause) {
        return fmt::format("Lỗi pipe: không tạo được pipe {} (có thể tiến trình khác đã chiếm tên): {}",
                           config.socket_path.string(), cause);
    };
    // The guard comes first: a second instance must not touch the running one's folders.
    auto lock = InstanceLock::take(config.socket_path.parent_path() / "service.lock");
    if (!lock) return std::unexpected(pipe_error(lock.error()));

    auto paths = Paths::resolve(config.state_root);
    if (!paths) return std::unexpected(fmt::format("Không xác định được đường dẫn: {}", paths.error()));
    // Must precede the backend's construction below, which is given these paths.
    if (config.engine) paths->sing_box = *config.engine;
    if (auto r = paths->prepare(); !r)
        return std::unexpected(fmt::format("Không chuẩn bị được thư mục làm việc: {}", r.error()));
    // Only after prepare: it moves the previous service.log away, and init refuses a name that
    // exists.
    log.init(paths->log);
    log.line(fmt::format("dịch vụ khởi động (bản {})", kVersion));
    remove_dead_engine_rules(log);

    auto update_config = service_update::UpdateConfig::make(paths->update_dir, paths->install_dir);
    update_config.verify_key = config.verify_key;
    auto updater = make_update_handler(*paths, log, std::move(update_config));
    rt::Runtime runtime;
    auto [controller, actor] =
        Controller::start(runtime, std::make_unique<LinuxBackend>(*paths, log, config.tun_wait),
                          engine_config_builder(), std::make_shared<SystemClock>());
    std::expected<void, std::string> result;
    {
        // This scope ends before the controller is shut down, so the pid file and then the socket
        // are removed first and no new client can arrive during the shutdown.
        conn::Handlers handlers{controller, updater};
        auto listener = Listener::bind(config.socket_path);
        if (listener) {
            auto pid_file = PidFile::write(config.socket_path);
            // A missing pid file is not fatal: the cause is logged and clients are still served.
            if (!pid_file) log.line(pid_file.error());
            ServerOptions options{config.socket_path,
                                  8,
                                  config.read_timeout,
                                  config.write_timeout,
                                  default_policy(config.allow_uid),
                                  [&log](std::string_view text) { log.line(text); }};
            serve(runtime, *listener, handlers, options, stop, on_ready);
        } else {
            result = std::unexpected(fmt::format("Lỗi pipe: {}", listener.error()));
        }
    }
    // serve has ended its connections by now, so none of them is still waiting on the controller.
    controller.shutdown_sync();
    actor.wait();
    log.line("dịch vụ dừng");
    if (!result) log.line(result.error());
    return result;
}

}  // namespace kavrel::service
