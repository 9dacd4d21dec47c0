#include "harness.hpp"

#include <stdexcept>

namespace kavrel::commands::test {

Harness::Harness(core::CorePlatform platform, core::CoreConfig config)
    : data_(dir / "data"), table_(make_table()) {
    if (config.seal_key_file.empty()) config.seal_key_file = dir / "config" / "seal.key";
    auto opened = core::AppCore::open(data_, std::move(platform), std::move(config));
    if (!opened) throw std::runtime_error(opened.error());
    core_ = std::move(*opened);
}

Answer Harness::call(std::string name, std::string args_json) {
    return runtime.block_on(
        dispatch(table_, context(), std::move(name), std::move(args_json)));
}

}  // namespace kavrel::commands::test
