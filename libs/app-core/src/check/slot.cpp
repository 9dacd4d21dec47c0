// The one check slot: filled by check_proxies, cancelled by cancel_running_check, emptied by the run.
#include <unordered_set>

#include "kavrel/core/check/check.hpp"
#include "kavrel/store/error.hpp"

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
    // Made with the slot's token, so that a failure while the rows are read cannot leave the slot taken.
    CheckRunGuard guard(core);
    std::vector<CheckInput> inputs;
    std::unordered_set<std::int64_t> seen;
    for (std::int64_t id : ids) {
        if (!seen.insert(id).second) continue;
        auto row = core->store.lock()->get(id);
        if (!row) {
            inputs.push_back(check_input::Failed{id, store::to_text(row.error())});
        } else if (*row) {
            inputs.push_back(check_input::Loaded{id, std::move((*row)->proxy)});
        }
    }
    runtime.spawn(run_check(std::move(inputs), core, std::move(token), std::move(guard)));
    return {};
}

}  // namespace kavrel::core
