#pragma once

// One command answered through the real dispatcher by an AppCore opened over a GUI data folder, as a kavrel
// process answers it: for the benchmark programs that measure a process of their own.
#include <filesystem>
#include <string>
#include <utility>

#include "kavrel/commands/dispatcher.hpp"
#include "kavrel/core/app_core.hpp"
#include "kavrel/rt/runtime.hpp"

namespace kavrel::bench {

// The command's answer, or why the data folder could not be opened.
inline commands::Answer command_once(const std::filesystem::path& data, const std::filesystem::path& seal_key,
                                     std::string name, std::string args_json) {
    rt::Runtime runtime;
    core::CorePlatform platform;
    platform.runtime = &runtime;
    core::CoreConfig config;
    config.seal_key_file = seal_key;
    auto core = core::AppCore::open(data, std::move(platform), std::move(config));
    if (!core) return std::unexpected(core.error());
    auto table = commands::make_table();
    commands::Context ctx{std::move(*core), &runtime, nullptr, {}, {}};
    return runtime.block_on(commands::dispatch(table, ctx, std::move(name), std::move(args_json)));
}

}  // namespace kavrel::bench
