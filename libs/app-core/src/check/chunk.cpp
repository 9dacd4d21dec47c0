// One chunk of engine-kind proxies: a temporary sing-box with a local port per proxy, each probed through
// its port; no engine after two attempts reports every proxy of the chunk with the reason.
#include <fmt/format.h>

#include <algorithm>
#include <iterator>
#include <set>

#include "kavrel/core/check/check.hpp"
#include "kavrel/redact/redact.hpp"
#include "kavrel/rt/task_group.hpp"
#include "kavrel/runner/error.hpp"
#include "kavrel/runner/local_port.hpp"
#include "kavrel/singbox/config.hpp"
#include "kavrel/store/rows.hpp"
#include "permit.hpp"

namespace kavrel::core {
namespace {

constexpr int kAttempts = 2;

// N distinct ports from at most 5N + 10 requests, or the reason there are not enough.
std::expected<std::vector<std::uint16_t>, std::string> distinct_ports(std::size_t n) {
    std::set<std::uint16_t> seen;
    std::vector<std::uint16_t> ports;
    // Bounded, since the system may hand out the same port again and again: for 100 proxies the
    // loop gives up after 510 requests.
    for (std::size_t requests = 5 * n + 10; ports.size() < n && requests > 0; --requests) {
        auto port = runner::free_local_port();
        if (!port) return std::unexpected(fmt::format(fmt::runtime(kCheckNoFreePort), port.error().text()));
        // The set drops repeats while the vector keeps the order, so that port i can belong to
        // proxy i.
        if (seen.insert(*port).second) ports.push_back(*port);
    }
    if (ports.size() < n) return std::unexpected(std::string(kNotEnoughPorts));
    return ports;
}

// The engine together with the ports it was configured with: ports[i] leads to chunk[i], so
// neither may be reordered.
struct Started {
    runner::SingBox engine;
    std::vector<std::uint16_t> ports;
};

// The attempts; nothing with cancelled set when the run was cancelled while the engine started.
rt::Task<std::expected<Started, std::string>> start_chunk_engine(
    const std::vector<check_input::Loaded>& chunk, const runner::Secrets& secrets, AppCore& core,
    const rt::CancellationToken& token, bool& cancelled) {
    using namespace asio::experimental::awaitable_operators;
    std::string last_error;
    for (int attempt = 1; attempt <= kAttempts; ++attempt) {
        // Drawn anew on each attempt, because a port free a moment ago may have been taken before
        // the engine could listen on it.
        auto ports = distinct_ports(chunk.size());
        if (!ports) {
            last_error = ports.error();
            continue;
        }
        std::vector<std::pair<model::Proxy, std::uint16_t>> pairs;
        for (std::size_t i = 0; i < chunk.size(); ++i) pairs.emplace_back(chunk[i].proxy, (*ports)[i]);
        auto doc = singbox::build_check_config(pairs);
        // A document that can't be built or written ends the chunk at once; the second attempt is
        // for missing ports and for an engine that didn't start.
        if (!doc) co_return std::unexpected(singbox::to_text(doc.error()));
        auto file = core.engine_documents.write("check", *doc);
        if (!file) co_return std::unexpected(file.error().text());
        auto wait = token.cancelled();
        auto start = start_check_engine(core, *file, core.paths.run_dir, secrets);
        auto raced = co_await (std::move(wait) || std::move(start));
        // Started, the engine has read its document; the passwords in it need not wait for the probes.
        core.engine_documents.remove(*file);
        // The token is asked as well as the race, since the engine may win just as the run is
        // cancelled. An engine that did start is stopped here, as the caller gets no handle to it.
        // The empty error is never shown: the caller looks at the cancelled flag first.
        if (token.is_cancelled() || raced.index() == 0) {
            if (raced.index() == 1 && std::get<1>(raced)) co_await std::get<1>(raced)->stop();
            cancelled = true;
            co_return std::unexpected(std::string());
        }
        auto& started = std::get<1>(raced);
        if (started) co_return Started{std::move(*started), std::move(*ports)};
        last_error = started.error();
    }
    co_return std::unexpected(last_error);
}

}  // namespace

// Sees one chunk through from the engine's start to its stop. The permits are shared with the
// direct branch, so both together stay within the run's concurrency. A chunk cancelled during the
// start reports nothing.
rt::Task<void> check_through_core(std::vector<check_input::Loaded> chunk, std::shared_ptr<AppCore> core,
                                  std::shared_ptr<rt::Semaphore> permits, rt::CancellationToken token,
                                  std::shared_ptr<RunProgress> progress) {
    std::vector<std::string> all;
    for (const auto& input : chunk) std::ranges::move(redact::secrets(input.proxy), std::back_inserter(all));
    // Longest first, so that a secret containing another is masked whole: with "abcd" and "ab",
    // masking "ab" first would leave "cd" readable.
    const auto chunk_secrets = redact::longest_first(std::move(all));
    bool cancelled = false;
    auto started = co_await start_chunk_engine(chunk, chunk_secrets, *core, token, cancelled);
    if (cancelled) co_return;
    if (!started) {
        auto text = fmt::format(fmt::runtime(kNoCheckEngine),
                                redact::redact_after(started.error(), runner::kRunnerFormats, chunk_secrets,
                                                     redact::Urls::Masked));
        // Each proxy gets the same sentence as an event and is counted, but nothing is stored: the
        // rows keep the result of their last check.
        for (const auto& input : chunk) {
            std::uint64_t done = progress->done.fetch_add(1) + 1;
            if (core->platform.events)
                core->platform.events->check_progress(
                    CheckProgress{done, progress->total, error_item(input.id, text)});
        }
        co_return;
    }
    {
        rt::TaskGroup tasks(co_await asio::this_coro::executor);
        for (std::size_t i = 0; i < chunk.size(); ++i) {
            // Taken before the probe is spawned, which holds the loop back while the run is at its
            // limit. On cancellation the loop ends, but the probes already spawned are still
            // waited for and the engine is still stopped.
            auto permit = co_await permit_or_cancel(*permits, token);
            if (!permit) break;
            auto secrets = redact::secrets(chunk[i].proxy);
            auto hash = store::proxy_dedupe_hash(chunk[i].proxy);
            asio::ip::tcp::endpoint local(asio::ip::address_v4::loopback(), started->ports[i]);
            auto probe = core->platform.net->check_via_socks(local);
            tasks.spawn(check_task(chunk[i].id, std::move(hash), std::move(secrets), std::move(probe), token,
                                   std::move(*permit), core, progress));
        }
        // Must come before the stop: the probes go through the engine's local ports.
        co_await tasks.wait_all();
    }
    co_await started->engine.stop();
}

}  // namespace kavrel::core
