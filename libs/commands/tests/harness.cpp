#include "harness.hpp"

#include <stdexcept>

namespace kavrel::commands::test {

Harness::Harness(core::CorePlatform platform, core::CoreConfig config)
    : data_(dir / "data"), table_(make_table()) {
    if (!platform.runtime) platform.runtime = &runtime;
    if (config.seal_key_file.empty()) config.seal_key_file = dir / "config" / "seal.key";
    auto opened = core::AppCore::open(data_, std::move(platform), std::move(config));
    if (!opened) throw std::runtime_error(opened.error());
    core_ = std::move(*opened);
}

Answer Harness::call(std::string name, std::string args_json) {
    return runtime.block_on(dispatch(table_, context(), std::move(name), std::move(args_json)));
}

Context Harness::context() {
    return Context{core_,
                   &runtime,
                   shell,
                   [this](std::string_view name, std::string payload) {
                       std::lock_guard lock(events_mutex_);
                       events_.emplace_back(std::string(name), std::move(payload));
                   },
                   {}};
}

std::vector<std::pair<std::string, std::string>> Harness::events() {
    std::lock_guard lock(events_mutex_);
    return events_;
}

}  // namespace kavrel::commands::test
