/*
 * Owns the local engine while it runs and waits for whichever comes first, a cancel or the
 * engine's own end. On a cancel it only stops the engine, and the canceller sees to the rest. On
 * an unasked end it takes the connection out of the slot, restores the system proxy and records
 * the error.
 */
#include "kavrel/core/connect/exit_watch.hpp"

#include <fmt/format.h>

#include "kavrel/core/app_core.hpp"
#include "kavrel/core/connect/connect.hpp"
#include "kavrel/core/connect/proxy_notice.hpp"
#include "kavrel/core/connect/service_watch.hpp"
#include "kavrel/core/connect/system_proxy.hpp"
#include "kavrel/runner/error.hpp"

namespace kavrel::core {

namespace {

// Marks the watch as ended however its frame goes away.
struct EndMark {
    rt::CancellationToken done;
    ~EndMark() { done.cancel(); }
};

rt::Task<void> core_exit_watch(std::shared_ptr<AppCore> core, std::uint64_t generation,
                               runner::SingBox engine, rt::CancellationToken token,
                               rt::CancellationToken done) {
    using namespace asio::experimental::awaitable_operators;
    // Made before the first wait, so that done is cancelled on every way out, exceptions included;
    // stop_current would otherwise wait forever.
    EndMark mark{std::move(done)};
    auto cancelled = token.cancelled();
    auto waiting = engine.wait();
    auto woke = co_await (std::move(cancelled) || std::move(waiting));
    if (woke.index() == 0) {
        co_await engine.stop();
        co_return;
    }
    std::optional<std::int32_t> code = std::get<1>(woke);

    std::optional<LocalEngine> taken;
    {
        auto c = core->conn.lock();
        // If stop_current was faster, the slot is empty or belongs to a newer connection, and the
        // proxy setting is no longer this watch's to restore.
        if (c->generation == generation && std::holds_alternative<LocalEngine>(c->engine)) {
            taken = std::move(std::get<LocalEngine>(c->engine));
            c->engine = std::monostate{};
        }
    }
    if (!taken) co_return;

    std::string message = fmt::format(fmt::runtime(kEngineEnded),
                                      code ? std::to_string(*code) : std::string(runner::kUnknownCode));
    end_proxy_watch(*core);
    auto restored = restore_system_proxy(*core, taken->ours.server);
    message += restored ? std::string(kProxyRemoved) : restored.error();
    set_conn_error(*core, generation, std::move(message));
}

}  // namespace

void spawn_core_exit_watch(asio::any_io_executor ex, std::shared_ptr<AppCore> core, std::uint64_t generation,
                           runner::SingBox engine, rt::CancellationToken token, rt::CancellationToken done) {
    // The || above runs both waits side by side, so they share a strand.
    asio::co_spawn(
        asio::make_strand(ex),
        core_exit_watch(std::move(core), generation, std::move(engine), std::move(token), std::move(done)),
        [](std::exception_ptr) {});
}

}  // namespace kavrel::core
