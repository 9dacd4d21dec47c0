#include "kavrel/runner/detached.hpp"

#include <future>

#include "launch.hpp"

namespace kavrel::runner {

std::expected<void, platform::SysError> start_detached(std::vector<std::string> argv,
                                                       std::vector<int> handed) {
    // Forked by the spawner thread like every child, so that it starts with no signal blocked.
    std::promise<detail::LaunchResult> started;
    auto result = started.get_future();
    // In "/", so that it keeps no folder of ours in use.
    detail::launch_async(detail::LaunchSpec{std::move(argv), "/", std::move(handed), true},
                         [&started](detail::LaunchResult r) { started.set_value(std::move(r)); });
    auto r = result.get();
    if (!r) return std::unexpected(r.error());
    return {};
}

}  // namespace kavrel::runner
