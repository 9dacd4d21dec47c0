/*
 * Starts two background tasks: a loop that checks for updates and a single attempt to have a
 * connection again after a start. startup_connect first adopts a connection the service still
 * runs; failing that, it connects to the proxy of a fresh marker or, with auto-connect on, to the
 * last one used. op_lock covers the asking and the adopting and is released before connect is
 * called.
 */
#include "kavrel/core/startup/tasks.hpp"

#include <fmt/format.h>

#include "kavrel/core/app_core.hpp"
#include "kavrel/core/clock.hpp"
#include "kavrel/core/connect/connect.hpp"
#include "kavrel/core/connect/service_watch.hpp"
#include "kavrel/core/startup/reconnect.hpp"
#include "kavrel/core/update/check.hpp"
#include "kavrel/platform/read_file.hpp"

namespace kavrel::core {

namespace {

rt::Task<void> sleep_for(std::chrono::seconds d) {
    asio::steady_timer timer(co_await asio::this_coro::executor, d);
    co_await timer.async_wait(asio::use_awaitable);
}

// The service's status when it still runs a connection.
rt::Task<std::optional<ipc::ServiceStatus>> running_service_status(AppCore& core) {
    auto& service = *core.platform.service;
    if (!service.state().running) co_return std::nullopt;
    auto asking = service.request(ipc::request::Status{});
    auto reply = co_await std::move(asking);
    // A failed request, a reply of another kind and a stopped service are all treated as nothing
    // to adopt.
    if (!reply) co_return std::nullopt;
    const auto* status = std::get_if<ipc::ServiceStatus>(&*reply);
    if (status == nullptr || status->state == ipc::RunState::Stopped) co_return std::nullopt;
    co_return *status;
}

// The last proxy's id when it is the proxy the service reports by name.
std::optional<std::int64_t> adopted_proxy_id(AppCore& core, const ipc::ServiceStatus& status) {
    // The service reports only a name, so the stored row of the last proxy must carry the same
    // one. Without a match the connection is still adopted, but with no id, and the rotation timer
    // is then not armed.
    auto last = core.settings_snapshot().last_proxy_id;
    if (!last || !status.proxy_name) return std::nullopt;
    auto stored = core.store.lock()->get(*last);
    if (!stored || !*stored || (*stored)->proxy.name != *status.proxy_name) return std::nullopt;
    return last;
}

// Takes over the service's running connection as the core's own. startup_connect holds op_lock
// during the call.
rt::Task<void> adopt(std::shared_ptr<AppCore> core, ipc::ServiceStatus status) {
    auto proxy_id = adopted_proxy_id(*core, status);
    rt::CancellationToken token;
    auto routing = core->settings_snapshot().routing;
    std::uint64_t generation = 0;
    {
        auto c = core->conn.lock();
        // Read before the reset below, which would lose it. If the old generation was 4, the
        // adopted connection gets 5.
        generation = c->generation + 1;
        *c = ConnectionState{};
        c->generation = generation;
        // A starting value only; apply_service_status follows with the service's report for this
        // same generation.
        c->state = ConnState::Connecting;
        c->mode = ConnMode::Tun;
        c->proxy_id = proxy_id;
        c->proxy_name = status.proxy_name;
        c->since = status.since;
        c->live_routing = std::move(routing);
        c->engine = ServiceEngine{std::nullopt, token};
    }
    apply_service_status(*core, generation, status);
    notify_status(*core);
    auto ex = co_await asio::this_coro::executor;
    // The watch gets the token that is also stored in the engine, and the generation of this
    // adoption.
    spawn_service_watch(ex, core, generation, token);
    arm_rotation_timer(*core, true);
}

// The marker, consumed: read, deleted when it parses, and given back only when fresh.
std::optional<Reconnect> take_fresh_marker(const std::filesystem::path& file) {
    // The limit equals the one parse_reconnect sets for its input.
    auto text = platform::read_file(file, 4096);
    if (!text) return std::nullopt;
    auto marker = parse_reconnect(*text);
    if (!marker) return std::nullopt;
    std::error_code ec;
    // A stale marker is deleted too, while one that does not parse stays on disk. A failed removal
    // is ignored and the marker is still used.
    std::filesystem::remove(file, ec);
    if (!reconnect_fresh(*marker, unix_now())) return std::nullopt;
    return marker;
}

}  // namespace

Wait timer_wait() {
    return [](std::chrono::seconds d) { return sleep_for(d); };
}

rt::Task<void> update_check_loop(std::shared_ptr<AppCore> core, rt::Runtime& runtime, Wait wait) {
    auto first = wait(core->config.update_first_delay);
    co_await std::move(first);
    for (;;) {
        // Read anew in each round, so switching the setting takes effect at the next check without
        // a restart. While it is off, the loop goes on waiting.
        if (core->settings_snapshot().auto_check_update) {
            auto checking = update::check_for_update(*core, runtime);
            UpdateInfo info = co_await std::move(checking);
            if (info.available && core->platform.events) core->platform.events->update_available(info);
        }
        auto pause = wait(core->config.update_interval);
        co_await std::move(pause);
    }
}

rt::Task<void> startup_connect(std::shared_ptr<AppCore> core) {
    bool may_connect = true;
    {
        auto acquiring = core->op_lock.acquire();
        auto permit = co_await std::move(acquiring);
        auto asking = running_service_status(*core);
        auto status = co_await std::move(asking);
        if (status) {
            auto adopting = adopt(core, *status);
            co_await std::move(adopting);
            may_connect = false;
        }
    }
    // Taken even when a connection was adopted, so that the marker is used up and does not cause a
    // connect at a later start.
    auto marker = take_fresh_marker(core->paths.reconnect_file);
    Settings s = core->settings_snapshot();
    if (!may_connect) co_return;
    std::optional<std::int64_t> target;
    // The marker comes first and works with auto-connect switched off as well.
    if (marker)
        target = marker->proxy_id;
    else if (s.auto_connect)
        target = s.last_proxy_id;
    if (!target) co_return;
    // Read before connect begins, so set_conn_error below can be given the generation that
    // preceded this attempt.
    const std::uint64_t before = core->conn.lock()->generation;
    auto connecting = connect(core, *target);
    auto connected = co_await std::move(connecting);
    if (connected) co_return;
    // Nobody asked for this connect, so its failure is said where the user looks: the log and the status (a
    // failure before the connect began has no status of its own yet).
    fmt::print(stderr, fmt::runtime(kStartConnectFailedLine), *target, connected.error());
    set_conn_error(*core, before, connected.error());
}

void start_startup_tasks(std::shared_ptr<AppCore> core, rt::Runtime& runtime) {
    runtime.spawn(update_check_loop(core, runtime, timer_wait()));
    // The pointer is moved only in this last use; the update loop above has received its own copy.
    // The loop also keeps a reference to the runtime, which must outlive it.
    runtime.spawn(startup_connect(std::move(core)));
}

}  // namespace kavrel::core
