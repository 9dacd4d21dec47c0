// A check run: the first event, failed inputs, the direct and the engine branch side by side, the end.
#include <algorithm>

#include "kavrel/core/check/check.hpp"
#include "kavrel/redact/redact.hpp"
#include "kavrel/rt/task_group.hpp"
#include "kavrel/singbox/outbound.hpp"
#include "kavrel/store/rows.hpp"
#include "permit.hpp"

namespace kavrel::core {
namespace {

bool is_direct(const model::Proxy& proxy) {
    return std::holds_alternative<model::protocol::Http>(proxy.protocol) ||
           std::holds_alternative<model::protocol::Socks5>(proxy.protocol);
}

void report(AppCore& core, const CheckProgress& progress) {
    if (core.platform.events) core.platform.events->check_progress(progress);
}

rt::Task<void> direct_branch(std::vector<check_input::Loaded> list, std::shared_ptr<AppCore> core,
                             std::shared_ptr<rt::Semaphore> permits, rt::CancellationToken token,
                             std::shared_ptr<RunProgress> progress) {
    rt::TaskGroup tasks(co_await asio::this_coro::executor);
    for (auto& input : list) {
        auto permit = co_await permit_or_cancel(*permits, token);
        if (!permit) break;
        auto secrets = redact::secrets(input.proxy);
        auto hash = store::proxy_dedupe_hash(input.proxy);
        auto probe = core->platform.net->check_direct(std::move(input.proxy));
        tasks.spawn(check_task(input.id, std::move(hash), std::move(secrets), std::move(probe), token,
                               std::move(*permit), core, progress));
    }
    co_await tasks.wait_all();
}

rt::Task<void> engine_branch(std::vector<check_input::Loaded> list, std::shared_ptr<AppCore> core,
                             std::shared_ptr<rt::Semaphore> permits, rt::CancellationToken token,
                             std::shared_ptr<RunProgress> progress) {
    std::vector<check_input::Loaded> kept;
    for (auto& input : list) {
        auto built = singbox::outbound(input.proxy, "check");
        if (built) {
            kept.push_back(std::move(input));
            continue;
        }
        auto text = redact::redact_with_urls(singbox::to_text(built.error()), redact::secrets(input.proxy));
        save_check_result(*core, *progress, error_item(input.id, std::move(text)),
                          store::proxy_dedupe_hash(input.proxy));
    }
    const std::size_t size = std::max<std::size_t>(core->config.check_batch_size, 1);
    for (std::size_t at = 0; at < kept.size(); at += size) {
        if (token.is_cancelled()) break;
        std::vector<check_input::Loaded> chunk(
            std::make_move_iterator(kept.begin() + static_cast<long>(at)),
            std::make_move_iterator(kept.begin() + static_cast<long>(std::min(at + size, kept.size()))));
        co_await check_through_core(std::move(chunk), core, permits, token, progress);
    }
}

}  // namespace

rt::Task<void> run_check(std::vector<CheckInput> inputs, std::shared_ptr<AppCore> core,
                         rt::CancellationToken token, CheckRunGuard guard) {
    using namespace asio::experimental::awaitable_operators;
    auto progress = std::make_shared<RunProgress>(inputs.size());
    report(*core, CheckProgress{0, progress->total, std::nullopt});
    std::vector<check_input::Loaded> direct;
    std::vector<check_input::Loaded> engine;
    for (auto& input : inputs) {
        if (auto* failed = std::get_if<check_input::Failed>(&input)) {
            std::uint64_t done = progress->done.fetch_add(1) + 1;
            report(*core, CheckProgress{done, progress->total, error_item(failed->id, failed->error)});
        } else {
            auto& loaded = std::get<check_input::Loaded>(input);
            (is_direct(loaded.proxy) ? direct : engine).push_back(std::move(loaded));
        }
    }
    auto permits = std::make_shared<rt::Semaphore>(std::max<std::size_t>(core->config.check_concurrency, 1));
    auto direct_run = direct_branch(std::move(direct), core, permits, token, progress);
    auto engine_run = engine_branch(std::move(engine), core, permits, token, progress);
    co_await (std::move(direct_run) && std::move(engine_run));
    guard.release();
    const bool cancelled = token.is_cancelled();
    if (core->platform.events) core->platform.events->check_done(CheckDone{progress->total, cancelled});
}

}  // namespace kavrel::core
