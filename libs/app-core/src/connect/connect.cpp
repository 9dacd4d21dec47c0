/*
 * Moves the program between connections, one operation at a time under op_lock. A connect loads
 * the proxy, stops what runs, opens a new record in core.conn and then either asks the service for
 * its tunnel or starts a local engine and points the system proxy at it. A disconnect stops the
 * same way and clears the record. The record's generation goes up with each stop and each new
 * record, and the connect steps compare it before they write, so that a late answer cannot touch a
 * newer connection. The engine slot says what has to be stopped; when it is empty, the record's
 * mode and state decide.
 */
#include "kavrel/core/connect/connect.hpp"
#include "kavrel/platform/sys_error.hpp"
#include "kavrel/singbox/dns.hpp"

#include <fmt/format.h>

#include "kavrel/core/app_core.hpp"
#include "kavrel/core/check/check.hpp"
#include "kavrel/core/connect/exit_watch.hpp"
#include "kavrel/core/connect/proxy_notice.hpp"
#include "kavrel/core/connect/service_watch.hpp"
#include "kavrel/core/connect/system_proxy.hpp"
#include "kavrel/redact/redact.hpp"
#include "kavrel/runner/error.hpp"
#include "kavrel/runner/local_port.hpp"
#include "kavrel/runner/random.hpp"
#include "kavrel/singbox/config.hpp"

// GCC 12 pairs asio's recycled coroutine frames (aligned_alloc inside operator new) with the sized delete
// and warns wrongly when the frames of the mode steps are inlined here.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace kavrel::core {

namespace {

using VoidResult = std::expected<void, std::string>;
// A failed engine start is tried once more with new ports, a new secret and a newly written
// document. Failures before the start, such as no free port or a config that can't be built, end
// the connect at once.
constexpr int kStartAttempts = 2;
constexpr int kPortTries = 20;

void reset_traffic(AppCore& core) {
    *core.traffic.lock() = TrafficState{};
}

std::unexpected<std::string> fail(std::string_view text) {
    return std::unexpected(std::string(text));
}

// Whole-machine mode: the service runs the engine; from its first answer on the service watch follows it.
rt::Task<VoidResult> connect_tun(std::shared_ptr<AppCore> core, std::uint64_t generation,
                                 const model::Proxy& proxy, const Settings& s) {
    auto& service = *core->platform.service;
    ServiceState state = service.state();
    if (!state.installed) co_return fail(kServiceNotInstalled);
    if (!state.running) co_return fail(kServiceNotRunning);

    ipc::TunOptions options{s.ipv6, s.bypass_lan, s.dns, s.kill_switch, s.routing};
    auto asking = service.request(ipc::request::Start{proxy, std::move(options)});
    auto reply = co_await std::move(asking);
    if (!reply) co_return fail(reply.error());

    // The slot and the watch hold the same token: stop_current cancels it through the slot to end
    // the watch.
    rt::CancellationToken token;
    {
        auto c = core->conn.lock();
        if (c->generation == generation) c->engine = ServiceEngine{std::nullopt, token};
    }
    auto ex = co_await asio::this_coro::executor;
    spawn_service_watch(ex, core, generation, token);

    // Only Failed and Stopped count as a failed start. Any other state ends the connect as done,
    // and the watch reports what follows. The failures below leave the slot filled, so a later
    // stop still finds the watch to cancel.
    if (const auto* status = std::get_if<ipc::ServiceStatus>(&*reply)) {
        apply_service_status(*core, generation, *status);
        if (status->state == ipc::RunState::Failed) co_return fail(service_failure_text(*status));
        if (status->state == ipc::RunState::Stopped)
            co_return fail(service_start_error_text(status->last_error));
        co_return VoidResult{};
    }
    if (const auto* error = std::get_if<ipc::response::Error>(&*reply)) co_return fail(error->message);
    co_return fail(kServiceBadReply);
}

// Options for an engine without a tunnel: one mixed inbound plus the Clash API on its own port,
// guarded by the secret. The engine is told to leave the system proxy alone because connect_local
// sets it itself, once the engine is up.
singbox::RunOptions local_options(const Settings& s, std::uint16_t mixed, std::uint16_t clash,
                                  const std::string& secret) {
    singbox::RunOptions o;
    o.dns_remote = std::string(singbox::dns::url_of(s.dns));
    o.log_level = "warn";
    o.routing = s.routing;
    o.clash = singbox::ClashApi{clash, secret};
    o.tun_interface = std::nullopt;
    o.mixed_port = mixed;
    o.local_mode = true;
    o.allow_ipv6 = s.ipv6 == Ipv6Choice::Allow;
    o.bypass_lan = s.bypass_lan;
    o.fake_ip = false;
    o.apply_system_proxy = false;
    return o;
}

// System-proxy mode: our own engine, and the system proxy pointed at its mixed inbound.
rt::Task<VoidResult> connect_local(std::shared_ptr<AppCore> core, std::uint64_t generation,
                                   const model::Proxy& proxy, const Settings& s) {
    // Error texts from the config builder and the engine can quote the proxy's credentials, so
    // both go through this matcher before they reach the record or the caller.
    auto secrets = redact::secrets(proxy);
    const redact::SecretMatcher matcher(secrets);
    const auto& run_dir = core->paths.run_dir;
    std::error_code ec;
    std::filesystem::create_directories(run_dir, ec);
    if (ec) co_return fail(fmt::format(fmt::runtime(kRunDirFailed), ec.message()));

    std::string last_error;
    std::optional<runner::SingBox> engine;
    std::uint16_t mixed = 0, clash = 0;
    std::string clash_secret;
    for (int attempt = 0; attempt < kStartAttempts && !engine; ++attempt) {
        auto ports = pick_local_ports();
        if (!ports) co_return fail(ports.error());
        std::tie(mixed, clash) = *ports;
        clash_secret = runner::random_secret();
        auto doc = singbox::build_config(proxy, local_options(s, mixed, clash, clash_secret));
        if (!doc) co_return fail(redact::redact_with_urls(singbox::to_text(doc.error()), matcher));
        auto config_path = core->engine_documents.write("core", *doc);
        if (!config_path)
            co_return fail(fmt::format(fmt::runtime(kWriteConfigFailed), config_path.error().text()));
        auto starting = core->platform.engine->start(*config_path, run_dir, secrets);
        auto started = co_await std::move(starting);
        // Started, the engine has read its document and never reads it again.
        core->engine_documents.remove(*config_path);
        if (started) {
            engine.emplace(std::move(*started));
        } else {
            // Overwritten by each attempt, so the text reported after the loop is that of the last
            // one.
            last_error =
                redact::redact_after(started.error(), runner::kRunnerFormats, matcher, redact::Urls::Masked);
        }
    }
    if (!engine) co_return fail(fmt::format(fmt::runtime(kEngineFailed), last_error));

    SystemProxyConfig ours{true, "127.0.0.1:" + std::to_string(mixed),
                           std::string(system_proxy_bypass_list())};
    if (auto installed = install_system_proxy(*core, ours); !installed) {
        // Neither the slot nor a watch owns the engine yet, so it has to be stopped here.
        co_await engine->stop();
        co_return fail(installed.error());
    }

    // The user's desktop proxy, switched off or pointed elsewhere by them during the connection before, stays
    // so: the connection says it is not applied there, and follows the desktop from here on. The watch goes
    // first so that no change is missed between the two.
    follow_proxy_notice(*core, generation, ours);
    std::optional<std::string> notice = system_proxy_notice(*core, ours);

    // Two signals in opposite directions: exit_token tells the watch to stop the engine, exit_done
    // tells stop_current that the watch is over.
    rt::CancellationToken exit_token;
    rt::CancellationToken exit_done;
    {
        auto c = core->conn.lock();
        if (c->generation == generation) {
            // exit_done stays empty until the watch is spawned. Only the watch cancels it, so a
            // stop that found it here too early would wait for a signal nobody is there to give.
            c->engine = LocalEngine{clash_secret, clash, mixed, ours, exit_token, std::nullopt};
            c->state = ConnState::Connected;
            // The connection counts as Connected even with a notice: error then only says that the
            // desktop doesn't use our proxy.
            c->error = notice;
            c->since = now_unix_secs();
            c->kill_switch_active = false;
        }
    }
    auto ex = co_await asio::this_coro::executor;
    spawn_core_exit_watch(ex, core, generation, std::move(*engine), exit_token, exit_done);
    {
        // The engine may have ended between the spawn and this lock, in which case the watch has
        // already emptied the slot. Hence the slot is looked up again instead of being taken for
        // granted.
        auto c = core->conn.lock();
        auto* local = std::get_if<LocalEngine>(&c->engine);
        if (c->generation == generation && local && !local->exit_done) local->exit_done = exit_done;
    }
    notify_status(*core);
    co_return VoidResult{};
}

bool turn_is_current(AppCore& core, std::uint64_t turn) {
    return core.rotation.lock()->turn == turn;
}

// Tells three failures apart: a stored secret that can't be opened, another store error, and an id
// without a row.
std::expected<model::Proxy, std::string> load_proxy(AppCore& core, std::int64_t id) {
    auto loaded = core.store.lock()->get(id);
    if (!loaded && std::holds_alternative<store::store_error::Unseal>(loaded.error()))
        return std::unexpected(fmt::format(fmt::runtime(kSecretUnopened), store::to_text(loaded.error())));
    if (!loaded) return std::unexpected(store::to_text(loaded.error()));
    if (!*loaded) return std::unexpected(fmt::format(fmt::runtime(kProxyNotFound), id));
    return std::move((*loaded)->proxy);
}

std::uint64_t current_generation(AppCore& core) {
    return core.conn.lock()->generation;
}

// The record of a connection being made; its generation.
std::uint64_t begin_connection(AppCore& core, std::int64_t id, const model::Proxy& proxy, const Settings& s) {
    auto c = core.conn.lock();
    c->live_routing = s.routing;
    c->proxy_id = id;
    c->proxy_name = proxy.name;
    c->since.reset();
    c->error.reset();
    c->exit_ip.reset();
    c->mode = s.mode;
    c->state = ConnState::Connecting;
    // The second step up in a connect: with 7 current, stop_current makes it 8 and this makes it
    // 9. Whatever still holds 7 or 8 no longer matches the record.
    return ++c->generation;
}

}  // namespace

std::string_view system_proxy_bypass_list() {
    return "<local>;localhost;127.*;10.*;172.16.*;172.17.*;172.18.*;172.19.*;172.20.*;172.21.*;172.22.*;172."
           "23.*;"
           "172.24.*;172.25.*;172.26.*;172.27.*;172.28.*;172.29.*;172.30.*;172.31.*;192.168.*";
}

// Returns two different free ports, which connect_local uses as mixed and clash in that order. The
// same port may be offered twice: with 40001 first, another 40001 is dropped and a following 40002
// gives the pair 40001, 40002. After kPortTries equal offers it gives up.
std::expected<std::pair<std::uint16_t, std::uint16_t>, std::string> pick_local_ports() {
    auto port_error = [](const platform::SysError& e) {
        return std::unexpected(fmt::format("{}: {}", kConnectNoFreePort, e.text()));
    };
    auto first = runner::free_local_port();
    if (!first) return port_error(first.error());
    for (int i = 0; i < kPortTries; ++i) {
        auto second = runner::free_local_port();
        if (!second) return port_error(second.error());
        if (*second != *first) return std::pair{*first, *second};
    }
    return std::unexpected(std::string(kConnectNoFreePort));
}

// The settings file is written only when the id changes. A failed save is ignored, since the
// connection is already up; the id then holds in memory only.
void remember_last_proxy(AppCore& core, std::int64_t id) {
    auto s = core.settings.lock();
    if (s->last_proxy_id == id) return;
    s->last_proxy_id = id;
    (void)s->save(core.paths.settings_file);
}

std::string service_start_error_text(const std::optional<std::string>& last_error) {
    return last_error.value_or(std::string(kServiceNoTun));
}

rt::Task<StatusResult> connect(std::shared_ptr<AppCore> core, std::int64_t id) {
    return connect_for_turn(std::move(core), std::nullopt, id);
}

// Connects to the proxy with this id, for a rotation turn if one is given. Errors found before
// stop_current leave the running connection as it is; later ones are written to the record as well
// as returned.
rt::Task<StatusResult> connect_for_turn(std::shared_ptr<AppCore> core, std::optional<std::uint64_t> turn,
                                        std::int64_t id) {
    auto acquiring = core->op_lock.acquire();
    auto permit = co_await std::move(acquiring);

    // Checked once the lock is held, because the wait for it can outlast the turn: a connect or
    // disconnect that ran meanwhile may have ended it.
    if (turn && !turn_is_current(*core, *turn)) co_return fail(kTurnOverridden);
    auto loaded = load_proxy(*core, id);
    if (!loaded) co_return fail(loaded.error());
    model::Proxy proxy = std::move(*loaded);
    Settings s = core->settings_snapshot();

    // Stopping gets the next mode so that a move within one mode can hand over what is in place
    // instead of undoing it first.
    auto stopping = stop_current(core, s.mode);
    auto stopped = co_await std::move(stopping);
    if (!stopped) {
        // stop_current has raised the generation, so it is read afresh; one taken before the stop
        // would no longer match.
        set_conn_error(*core, current_generation(*core), stopped.error());
        co_return fail(stopped.error());
    }

    std::uint64_t generation = begin_connection(*core, id, proxy, s);
    notify_status(*core);
    reset_traffic(*core);

    auto running = s.mode == ConnMode::Tun ? connect_tun(core, generation, proxy, s)
                                           : connect_local(core, generation, proxy, s);
    VoidResult done = co_await std::move(running);
    if (!done) {
        // Stopping for a system-proxy connect leaves the earlier connection's desktop setting in
        // place to be taken over. As this connect failed, nobody takes it over, and it has to be
        // released here.
        if (s.mode == ConnMode::SystemProxy) {
            end_proxy_watch(*core);
            (void)release_system_proxy(*core);
        }
        set_conn_error(*core, generation, done.error());
        stop_rotation(*core);
        co_return fail(done.error());
    }
    remember_last_proxy(*core, id);
    arm_rotation_timer(*core, true);
    co_return build_status(*core);
}

// Asks the service to end its tunnel and succeeds only if the service reports Stopped or is found
// not to be running.
rt::Task<std::expected<void, std::string>> stop_service_mode(std::shared_ptr<AppCore> core) {
    auto& service = *core->platform.service;
    auto asking = service.request(ipc::request::Stop{});
    auto reply = co_await std::move(asking);
    if (!reply) {
        // No reply from a service that still runs is an error, as the tunnel may be up. If it
        // isn't running there is nothing left to stop, and the kill switch flag is cleared with
        // it.
        if (service.state().running) co_return fail(reply.error());
        core->conn.lock()->kill_switch_active = false;
        co_return VoidResult{};
    }
    if (const auto* status = std::get_if<ipc::ServiceStatus>(&*reply)) {
        // Copied before the state is looked at, so the flag is right even when the stop is
        // reported as failed.
        core->conn.lock()->kill_switch_active = status->kill_switch_active;
        if (status->state == ipc::RunState::Stopped) co_return VoidResult{};
        co_return fail(status->last_error.value_or(std::string(kServiceStillTun)));
    }
    if (const auto* error = std::get_if<ipc::response::Error>(&*reply)) co_return fail(error->message);
    co_return fail(kServiceBadReply);
}

// Ends the current connection. next is the mode about to be connected, or empty for a disconnect,
// and decides what is left in place for the successor. The caller holds op_lock.
rt::Task<std::expected<void, std::string>> stop_current(std::shared_ptr<AppCore> core,
                                                        std::optional<ConnMode> next) {
    EngineSlot slot;
    std::optional<ConnMode> mode;
    ConnState state;
    {
        auto c = core->conn.lock();
        // Raising the generation and emptying the slot under one lock settles who cleans up: an
        // exit watch that wakes later finds neither its generation nor its engine and leaves the
        // rest to this call.
        ++c->generation;
        slot = std::exchange(c->engine, std::monostate{});
        mode = c->mode;
        state = c->state;
    }
    end_proxy_watch(*core);
    if (auto* local = std::get_if<LocalEngine>(&slot)) {
        // The watch owns the engine and stops it when cancelled. Waiting for exit_done means the
        // old engine has been stopped before the desktop setting is restored or a new engine
        // starts.
        local->exit_token.cancel();
        if (local->exit_done) {
            auto ending = local->exit_done->cancelled();
            co_await std::move(ending);
        }
        // A system-proxy connect that follows takes our setting over as it stands, the user's edits in it
        // (their switch turned off included), and puts it back should it not come up.
        if (next == ConnMode::SystemProxy) co_return VoidResult{};
        co_return restore_system_proxy(*core, local->ours.server);
    }
    if (auto* service = std::get_if<ServiceEngine>(&slot)) {
        service->watch.cancel();
        // From tunnel to tunnel only the watch ends. No Stop is sent; the Start of the connect
        // that follows goes to the service as it stands.
        if (next == ConnMode::Tun) co_return VoidResult{};
        auto stopping = stop_service_mode(core);
        co_return co_await std::move(stopping);
    }
    // A system-proxy move that failed may have left its marker (the desktop could not be written back then):
    // the disconnect puts the user's setting back once it can.
    if (mode == ConnMode::SystemProxy && state != ConnState::Disconnected && next != ConnMode::SystemProxy &&
        core->platform.system_proxy)
        co_return release_system_proxy(*core);
    // The slot is empty but the record tells of a tunnel connection that failed. The service may
    // still hold the tunnel or the kill switch, so it is asked to stop all the same.
    if (mode == ConnMode::Tun && state != ConnState::Disconnected && next != ConnMode::Tun) {
        auto stopping = stop_service_mode(core);
        co_return co_await std::move(stopping);
    }
    co_return VoidResult{};
}

namespace {

// The record of no connection, as a disconnect leaves it (the generation and the kill switch flag stay).
void mark_disconnected(ConnectionState& c) {
    c.state = ConnState::Disconnected;
    c.mode.reset();
    c.proxy_id.reset();
    c.proxy_name.reset();
    c.since.reset();
    c.error.reset();
    c.exit_ip.reset();
    c.live_routing.reset();
}

}  // namespace

// Clears a failed connection from the record when another mode is chosen. An error of the chosen
// mode itself stays visible.
void forget_failure_of_other_mode(AppCore& core, ConnMode chosen) {
    {
        auto c = core.conn.lock();
        // A filled slot or an active kill switch means something is still in force, and clearing
        // the record would hide it from the user and from the next stop.
        bool still_held = !std::holds_alternative<std::monostate>(c->engine) || c->kill_switch_active;
        if (c->state != ConnState::Error || c->mode == chosen || still_held) return;
        mark_disconnected(*c);
    }
    arm_rotation_timer(core, true);
    notify_status(core);
}

rt::Task<StatusResult> disconnect(std::shared_ptr<AppCore> core) {
    auto acquiring = core->op_lock.acquire();
    auto permit = co_await std::move(acquiring);
    auto stopping = stop_current(core, std::nullopt);
    auto stopped = co_await std::move(stopping);
    {
        auto c = core->conn.lock();
        if (stopped) {
            mark_disconnected(*c);
        } else {
            // Mode and proxy id stay in the record. The slot is already empty, so the next
            // disconnect can only tell from the mode and the Error state that there is something
            // to try again.
            c->state = ConnState::Error;
            c->error = stopped.error();
        }
    }
    reset_traffic(*core);
    arm_rotation_timer(*core, true);
    notify_status(*core);
    if (!stopped) co_return fail(stopped.error());
    co_return build_status(*core);
}

// The order matters: the check is cancelled first, and the documents end only after the
// disconnect. A failed disconnect is ignored so that the program can still end.
rt::Task<void> shutdown(std::shared_ptr<AppCore> core) {
    cancel_running_check(*core);
    auto ending = disconnect(core);
    (void)co_await std::move(ending);
    // A check's engine may still be starting: its document goes now, not after the process has gone.
    core->engine_documents.end();
}

}  // namespace kavrel::core
