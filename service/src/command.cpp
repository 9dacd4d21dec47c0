#include "command.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "kavrel/platform/spawn.hpp"

namespace kavrel::service {

namespace {

constexpr std::size_t kLongestOutput = 1u << 20;

}  // namespace

std::expected<CommandOutput, platform::SysError> run_command(const std::vector<std::string>& argv,
                                                             std::chrono::milliseconds limit) {
    // The forking thread waits for the child here, so the child lives no longer than this call.
    auto started = platform::spawn_child(argv, platform::SpawnOptions{{}, true});
    if (!started) return std::unexpected(started.error());
    CommandOutput result;
    auto deadline = std::chrono::steady_clock::now() + limit;
    char buf[4096];
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                          std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            result.timed_out = true;
            ::kill(-started->pid, SIGKILL);
            ::kill(started->pid, SIGKILL);
            break;
        }
        pollfd p{started->out, POLLIN, 0};
        int r = ::poll(&p, 1, static_cast<int>(left.count()));
        if (r < 0 && errno == EINTR) continue;
        if (r == 0) continue;
        auto n = ::read(started->out, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        if (result.output.size() < kLongestOutput) result.output.append(buf, static_cast<std::size_t>(n));
    }
    ::close(started->out);
    // A wait that fails tells nothing of how the command ended: never read it as success.
    auto wstatus = platform::wait_child(started->pid);
    if (!wstatus) return std::unexpected(wstatus.error());
    if (WIFEXITED(*wstatus)) result.code = WEXITSTATUS(*wstatus);
    return result;
}

}  // namespace kavrel::service
