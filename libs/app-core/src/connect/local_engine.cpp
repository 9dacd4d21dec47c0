/*
 * Starts the engine process for a local connection and turns a failed start into text for the
 * user. LocalEngineOps::start supplies its stored engine path to start_local_core, which awaits
 * the spawn and passes any error through engine_start_error_text.
 */
#include "kavrel/core/connect/local_engine.hpp"

#include <fmt/format.h>

#include <cerrno>

namespace kavrel::core {

std::string engine_start_error_text(const runner::RunnerError& error, const std::filesystem::path& engine) {
    if (const auto* spawn = std::get_if<runner::RunnerError::Spawn>(&error.kind)) {
        auto code = spawn->error.os_code;
        // ENOTDIR means that a parent in the path is not a directory, so it counts as a missing
        // engine just like ENOENT. The message carries the file name only, not the whole path.
        if (code && (*code == ENOENT || *code == ENOTDIR))
            return fmt::format(fmt::runtime(kEngineMissing), engine.filename().string());
    }
    return error.text();
}

asio::awaitable<std::expected<runner::SingBox, std::string>> start_local_core(std::filesystem::path engine,
                                                                              std::filesystem::path config,
                                                                              std::filesystem::path work_dir,
                                                                              runner::Secrets secrets) {
    auto spawning =
        runner::SingBox::spawn(engine, config, work_dir, runner::kEarlyExitWindow, std::move(secrets));
    auto started = co_await std::move(spawning);
    if (!started) co_return std::unexpected(engine_start_error_text(started.error(), engine));
    co_return std::move(*started);
}

asio::awaitable<std::expected<runner::SingBox, std::string>> LocalEngineOps::start(
    std::filesystem::path config, std::filesystem::path work_dir, runner::Secrets secrets) {
    auto starting = start_local_core(engine_, std::move(config), std::move(work_dir), std::move(secrets));
    co_return co_await std::move(starting);
}

}  // namespace kavrel::core
