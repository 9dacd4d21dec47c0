// A check run: the ids counted, the first event, the direct and the engine branch side by side, each reading
// its rows as it goes, the end.
#include <algorithm>

#include "kavrel/core/check/check.hpp"
#include "kavrel/core/check/feed.hpp"
#include "kavrel/redact/redact.hpp"
#include "kavrel/rt/task_group.hpp"
#include "kavrel/singbox/outbound.hpp"
#include "kavrel/store/rows.hpp"
#include "permit.hpp"

namespace kavrel::core {
namespace {

void report(AppCore& core, const CheckProgress& progress) {
    if (core.platform.events) core.platform.events->check_progress(progress);
}

// A row that could not be read: counted and reported, nothing stored.
void report_failed(AppCore& core, RunProgress& progress, const check_input::Failed& failed) {
    std::uint64_t done = progress.done.fetch_add(1) + 1;
    report(core, CheckProgress{done, progress.total, error_item(failed.id, failed.error)});
}

struct Started {
    std::vector<std::int64_t> ids;  // each once, at its first place
    std::uint64_t total = 0;        // how many of them name a row
};

Started start(std::vector<std::int64_t> ids, AppCore* core) {
    Started started{first_of_each(ids), 0};
    ids = {};
    started.total = count_rows(*core, started.ids);
    return started;
}

std::vector<CheckInput> read_next(CheckFeed* feed, AppCore* core) {
    return feed->next(*core);
}

// The next inputs of the feed, read on the blocking pool. Once the run is cancelled no more rows are read,
// but the first read always happens, so a run of a few hundred ids reports its unreadable rows and its
// engine proxies without an outbound even when cancelled at once.
rt::Task<std::optional<std::vector<CheckInput>>> next_inputs(CheckFeed& feed, AppCore& core,
                                                             rt::Runtime& runtime,
                                                             const rt::CancellationToken& token,
                                                             bool& first) {
    if (feed.done() || (!first && token.is_cancelled())) co_return std::nullopt;
    first = false;
    co_return co_await runtime.call(read_next, &feed, &core);
}

rt::Task<void> direct_branch(CheckFeed feed, std::shared_ptr<AppCore> core, rt::Runtime& runtime,
                             std::shared_ptr<rt::Semaphore> permits, rt::CancellationToken token,
                             std::shared_ptr<RunProgress> progress) {
    rt::TaskGroup tasks(co_await asio::this_coro::executor);
    bool first = true;
    bool stopped = false;
    while (!stopped) {
        auto inputs = co_await next_inputs(feed, *core, runtime, token, first);
        if (!inputs) break;
        for (const auto& input : *inputs)
            if (const auto* failed = std::get_if<check_input::Failed>(&input))
                report_failed(*core, *progress, *failed);
        for (auto& input : *inputs) {
            auto* loaded = std::get_if<check_input::Loaded>(&input);
            if (loaded == nullptr) continue;
            auto permit = co_await permit_or_cancel(*permits, token);
            if (!permit) {
                stopped = true;
                break;
            }
            auto secrets = redact::secrets(loaded->proxy);
            auto hash = store::proxy_dedupe_hash(loaded->proxy);
            auto probe = core->platform.net->check_direct(std::move(loaded->proxy));
            tasks.spawn(check_task(loaded->id, std::move(hash), std::move(secrets), std::move(probe), token,
                                   std::move(*permit), core, progress));
        }
    }
    co_await tasks.wait_all();
}

rt::Task<void> engine_branch(CheckFeed feed, std::shared_ptr<AppCore> core, rt::Runtime& runtime,
                             std::shared_ptr<rt::Semaphore> permits, rt::CancellationToken token,
                             std::shared_ptr<RunProgress> progress) {
    const std::size_t size = std::max<std::size_t>(core->config.check_batch_size, 1);
    std::vector<check_input::Loaded> kept;
    bool first = true;
    for (;;) {
        // Rows are read until a chunk is full; every input of a read is prepared, whatever the token says.
        while (kept.size() < size) {
            auto inputs = co_await next_inputs(feed, *core, runtime, token, first);
            if (!inputs) break;
            for (auto& input : *inputs) {
                if (const auto* failed = std::get_if<check_input::Failed>(&input)) {
                    report_failed(*core, *progress, *failed);
                    continue;
                }
                auto& loaded = std::get<check_input::Loaded>(input);
                auto built = singbox::outbound(loaded.proxy, "check");
                if (built) {
                    kept.push_back(std::move(loaded));
                    continue;
                }
                auto text =
                    redact::redact_with_urls(singbox::to_text(built.error()), redact::secrets(loaded.proxy));
                save_check_result(*core, *progress, error_item(loaded.id, std::move(text)),
                                  store::proxy_dedupe_hash(loaded.proxy));
            }
        }
        if (kept.empty() || token.is_cancelled()) break;
        const auto cut = kept.begin() + static_cast<long>(std::min(size, kept.size()));
        std::vector<check_input::Loaded> chunk(std::make_move_iterator(kept.begin()),
                                               std::make_move_iterator(cut));
        kept.erase(kept.begin(), cut);
        co_await check_through_core(std::move(chunk), core, permits, token, progress);
    }
}

}  // namespace

rt::Task<void> run_check(std::vector<std::int64_t> ids, std::shared_ptr<AppCore> core,
                         rt::CancellationToken token, CheckRunGuard guard, rt::Runtime& runtime) {
    using namespace asio::experimental::awaitable_operators;
    auto started = co_await runtime.call(start, std::move(ids), core.get());
    auto progress = std::make_shared<RunProgress>(started.total);
    report(*core, CheckProgress{0, progress->total, std::nullopt});
    auto distinct = std::make_shared<const std::vector<std::int64_t>>(std::move(started.ids));
    auto permits = std::make_shared<rt::Semaphore>(std::max<std::size_t>(core->config.check_concurrency, 1));
    auto direct_run =
        direct_branch(CheckFeed(distinct, CheckBranch::Direct), core, runtime, permits, token, progress);
    auto engine_run =
        engine_branch(CheckFeed(distinct, CheckBranch::Engine), core, runtime, permits, token, progress);
    co_await (std::move(direct_run) && std::move(engine_run));
    guard.release();
    const bool cancelled = token.is_cancelled();
    if (core->platform.events) core->platform.events->check_done(CheckDone{progress->total, cancelled});
}

}  // namespace kavrel::core
