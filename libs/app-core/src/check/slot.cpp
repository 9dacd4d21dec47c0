// The one check slot: filled by check_proxies, cancelled by cancel_running_check, emptied by the run.
#include "kavrel/core/check/check.hpp"

namespace kavrel::core {

void cancel_running_check(AppCore& core) {
    auto run = core.check_run.lock();
    if (*run) (*run)->cancel();
}

void clear_check_round(AppCore& core) {
    core.check_run.lock()->reset();
}

std::expected<void, std::string> check_proxies(const std::shared_ptr<AppCore>& core,
                                               const std::vector<std::int64_t>& ids, rt::Runtime& runtime) {
    rt::CancellationToken token;
    {
        auto run = core->check_run.lock();
        if (*run) return std::unexpected(std::string(kCheckBusy));
        *run = token;
    }
    // Made with the slot's token, so that the slot is emptied however the run ends. The run reads the rows as
    // it goes: read first, a million of them took twenty seconds before anything was checked.
    CheckRunGuard guard(core);
    runtime.spawn(run_check(ids, core, std::move(token), std::move(guard), runtime));
    return {};
}

}  // namespace kavrel::core
