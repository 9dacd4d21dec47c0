/*
 * Answers the update check and runs the installation. The installer code in the core reaches the
 * outside through hooks set here: progress events for the page, the program's exit and the
 * elevated installer run.
 */
#include <fmt/format.h>

#include "bind.hpp"
#include "kavrel/commands/register.hpp"
#include "kavrel/core/update/check.hpp"
#include "kavrel/core/update/install.hpp"

namespace kavrel::commands {

namespace {

rt::Task<Answer> check_update(Context ctx) {
    core::UpdateInfo info = co_await core::update::check_for_update(*ctx.core, *ctx.runtime);
    co_return info.to_json();
}

rt::Task<Answer> install_update(Context ctx) {
    core::update::InstallHooks hooks;
    // Without an emit function the progress hook stays empty. With one, 512 of 2048 is sent as
    // {"done":512,"total":2048}.
    if (ctx.emit)
        hooks.progress = [emit = ctx.emit](std::uint64_t done, std::uint64_t total) {
            emit("update-progress", fmt::format(R"({{"done":{},"total":{}}})", done, total));
        };
    hooks.exit_app = ctx.exit_app;
    // The install directory is copied into the hook, so it doesn't depend on ctx.
    hooks.run_elevated = [dir = ctx.core->config.install_dir](const core::update::DownloadedUpdate& update) {
        return core::update::run_installer_elevated(dir, update);
    };
    auto done = co_await core::update::install_update(ctx.core, *ctx.runtime, std::move(hooks));
    co_return answer_null(done);
}

}  // namespace

void register_update_commands(Table& table) {
    table.add(no_args("check_update", Guard::Locked, check_update));
    table.add(no_args("install_update", Guard::Locked, install_update));
}

}  // namespace kavrel::commands
