#pragma once

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "kavrel/rt/asio.hpp"
#include "kavrel/runner/error.hpp"

// Starting child processes so that they die with their owner (our counterpart of a kill-on-close job):
// each child leads its own process group and gets SIGKILL when the thread that forked it ends. Children are
// therefore forked by one thread that lives as long as the process.
namespace kavrel::runner::detail {

struct LaunchSpec {
    std::vector<std::string> argv;  // argv[0] is the program's path; no shell is involved
    std::filesystem::path cwd;      // empty: the caller's
};

// A started child. The descriptors are close-on-exec and owned by the receiver.
struct Launched {
    pid_t pid = -1;
    int pidfd = -1;
    int out = -1;  // reading end of the child's standard output
    int err = -1;  // reading end of the child's standard error
};

using LaunchResult = std::expected<Launched, platform::SysError>;

// Hands spec to the long-lived spawner thread; done runs there with the result.
void launch_async(LaunchSpec spec, std::move_only_function<void(LaunchResult)> done);

// Awaitable form: resumes the caller on its own executor.
inline auto launch(LaunchSpec spec) {
    return asio::async_initiate<const asio::use_awaitable_t<>, void(std::exception_ptr, LaunchResult)>(
        [](auto handler, LaunchSpec spec) {
            launch_async(std::move(spec), [handler = std::move(handler)](LaunchResult r) mutable {
                auto ex = asio::get_associated_executor(handler);
                asio::post(ex, [handler = std::move(handler), r = std::move(r)]() mutable {
                    std::move(handler)(nullptr, std::move(r));
                });
            });
        },
        asio::use_awaitable, std::move(spec));
}

// Kills the child's whole group (while its leader is unreaped the group id cannot be reused). False when
// the child itself could not be signalled for another reason than having ended already.
bool kill_group(pid_t pid);
// Exit state of an unreaped child without reaping it: nullopt while it runs; otherwise its code (the exit
// status, or minus the signal number that ended it), or nullopt inside when it cannot be read.
struct ExitState {
    bool ended = false;
    std::optional<std::int32_t> code;
};
ExitState peek_exit(pid_t pid);

}  // namespace kavrel::runner::detail
