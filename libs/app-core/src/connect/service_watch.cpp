/*
 * Polls the service at a fixed interval and folds each answer into the connection record, until
 * the token is cancelled. Every write first compares the generation under the lock, so an answer
 * meant for an ended connection changes nothing. Listeners are notified only when the visible
 * fields changed, and only after the lock is released, because building the status locks the same
 * record again.
 */
#include "kavrel/core/connect/service_watch.hpp"

#include <fmt/format.h>

#include "kavrel/core/app_core.hpp"
#include "kavrel/core/connect/status.hpp"
#include "kavrel/rt/timeout.hpp"
#include "kavrel/text/trim.hpp"

namespace kavrel::core {

namespace {

// Applies the service's state to the record; false when it belongs to an ended connection.
void apply_state(ConnectionState& c, const ipc::ServiceStatus& status) {
    if (auto* engine = std::get_if<ServiceEngine>(&c.engine)) engine->clash_api = status.clash_api;
    c.kill_switch_active = status.kill_switch_active;
    switch (status.state) {
        case ipc::RunState::Starting:
            c.state = ConnState::Connecting;
            c.error.reset();
            break;
        case ipc::RunState::Running:
            c.state = ConnState::Connected;
            c.error.reset();
            // The service's own start time wins; otherwise a known time is kept, and the clock is
            // read only when there is none. With c.since at 1000 and no time in the answer, it
            // stays 1000.
            if (status.since) {
                c.since = status.since;
            } else if (!c.since) {
                c.since = now_unix_secs();
            }
            if (status.proxy_name) c.proxy_name = status.proxy_name;
            break;
        case ipc::RunState::Restarting:
            c.state = ConnState::Reconnecting;
            c.error = status.last_error.value_or(std::string(kEngineRestarting));
            break;
        case ipc::RunState::Failed:
            c.state = ConnState::Error;
            c.error = service_failure_text(status);
            break;
        case ipc::RunState::Stopped:
            // Stopped is a failure only for a connection that was active. A record already in
            // Error keeps its text, and Disconnected stays as it is.
            if (c.state == ConnState::Connecting || c.state == ConnState::Connected ||
                c.state == ConnState::Reconnecting) {
                c.state = ConnState::Error;
                c.error = std::string(kServiceLeftTun);
            }
            break;
    }
}

}  // namespace

void apply_service_status(AppCore& core, std::uint64_t generation, const ipc::ServiceStatus& status) {
    bool changed;
    {
        auto c = core.conn.lock();
        if (c->generation != generation) return;
        StatusFields before = status_fields(*c);
        apply_state(*c, status);
        changed = before != status_fields(*c);
    }
    if (changed) notify_status(core);
}

void set_conn_error(AppCore& core, std::uint64_t generation, std::string text) {
    bool changed;
    {
        auto c = core.conn.lock();
        if (c->generation != generation) return;
        StatusFields before = status_fields(*c);
        c->state = ConnState::Error;
        c->error = std::move(text);
        changed = before != status_fields(*c);
    }
    if (changed) notify_status(core);
}

// An active kill switch puts its notice first, with the trimmed error as detail if there is one.
// Without it the error stands alone, or kEngineCannotRun when it is missing or blank.
std::string service_failure_text(const ipc::ServiceStatus& status) {
    std::string detail(status.last_error ? text::trim(*status.last_error) : std::string_view());
    if (status.kill_switch_active) {
        if (detail.empty()) return std::string(kKillSwitchNotice);
        return fmt::format("{} Chi tiết: {}", kKillSwitchNotice, detail);
    }
    return detail.empty() ? std::string(kEngineCannotRun) : detail;
}

rt::Task<void> service_watch_loop(std::shared_ptr<AppCore> core, std::uint64_t generation,
                                  rt::CancellationToken token) {
    using namespace asio::experimental::awaitable_operators;
    for (;;) {
        auto pause = rt::sleep_for(core->config.watch_interval);
        auto cancelled = token.cancelled();
        // The first to finish cancels the other, and index 1 means the token won. The extra check
        // covers a cancellation that arrives just as the pause ends.
        auto woke = co_await (std::move(pause) || std::move(cancelled));
        if (woke.index() == 1 || token.is_cancelled()) co_return;

        auto asking = core->platform.service->request(ipc::request::Status{});
        auto reply = co_await std::move(asking);
        // Cancellation may have come during the request, and the answer is then dropped.
        if (token.is_cancelled()) co_return;
        if (!reply) {
            // The loop goes on after a lost service, so a later Running answer clears this error
            // and restores Connected.
            set_conn_error(*core, generation, fmt::format(fmt::runtime(kLostService), reply.error()));
        } else if (const auto* status = std::get_if<ipc::ServiceStatus>(&*reply)) {
            apply_service_status(*core, generation, *status);
        } else if (const auto* error = std::get_if<ipc::response::Error>(&*reply)) {
            set_conn_error(*core, generation, error->message);
        }
    }
}

void spawn_service_watch(asio::any_io_executor ex, std::shared_ptr<AppCore> core, std::uint64_t generation,
                         rt::CancellationToken token) {
    // The strand keeps the two halves of the wait from running at once on a multi-threaded
    // executor. An exception ends the loop and is dropped by the empty handler.
    asio::co_spawn(asio::make_strand(ex), service_watch_loop(std::move(core), generation, std::move(token)),
                   [](std::exception_ptr) {});
}

}  // namespace kavrel::core
