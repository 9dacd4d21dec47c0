#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kavrel/rt/asio.hpp"
#include "kavrel/runner/error.hpp"
#include "kavrel/runner/output_lines.hpp"

namespace kavrel::runner {

// How long a started engine must live to count as started; both programs use it.
inline constexpr std::chrono::milliseconds kEarlyExitWindow{1500};
// Lines of output shown when the engine ends inside the window.
inline constexpr std::size_t kEarlyExitTailLines = 5;
// How long a configuration check may take before the engine is killed.
inline constexpr std::chrono::seconds kCheckTimeLimit{30};
// How long a stopped engine may take to end by itself before its group is killed.
inline constexpr std::chrono::milliseconds kStopGrace{3000};
inline constexpr std::string_view kCheckTimedOut = "sing-box kiểm tra cấu hình quá {} giây";

// Runs `sing-box check -c CONFIG --disable-color`. Exit 0 is success; any other exit is Rejected with the
// trimmed standard error (or standard output when that is blank), its secrets masked, cut to 500 characters.
// A check still running after time_limit is killed and reported as Spawn, as is one whose end cannot be
// waited for.
asio::awaitable<std::expected<void, RunnerError>> check_config(
    const std::filesystem::path& sing_box, const std::filesystem::path& config,
    std::chrono::milliseconds time_limit = kCheckTimeLimit, Secrets secrets = {});

// A running (or ended) sing-box child with the recent lines of its output. It owns the child: releasing it
// kills the child's whole process group. The child also dies when the process that owns it dies.
// Used by one task at a time.
class SingBox {
  public:
    // Starts `sing-box run -c CONFIG -D WORKDIR --disable-color` in WORKDIR and waits the early-exit window:
    // an engine that ends within it gives EarlyExit with its exit code and the last 5 lines of output.
    // Cancelled while it waits, it stops the engine (as stop does) before the cancellation goes on. Every
    // line of output is kept with the secrets masked.
    static asio::awaitable<std::expected<SingBox, RunnerError>> spawn(
        const std::filesystem::path& sing_box, const std::filesystem::path& config,
        const std::filesystem::path& workdir, std::chrono::milliseconds window = kEarlyExitWindow,
        Secrets secrets = {});

    SingBox(SingBox&&) noexcept;
    SingBox& operator=(SingBox&&) noexcept;
    ~SingBox();

    // Completes when the child has ended: its exit status, or minus the signal that ended it; nothing
    // when its state cannot be read. Cancellable.
    asio::awaitable<std::optional<std::int32_t>> wait();
    // Asks the child to end (SIGTERM), kills its whole group once it has ended or the grace period is over,
    // and waits until the child has ended. Reports no failure.
    asio::awaitable<void> stop(std::chrono::milliseconds grace = kStopGrace);
    // The kept lines, oldest first (at most 300).
    std::vector<std::string> logs() const;
    // The last n lines joined with " | ", oldest first.
    std::string tail(std::size_t n) const;
    // True once the child has ended or when its state cannot be read. Does not wait.
    bool has_exited();
    // The child's process id until it has been reaped.
    std::optional<pid_t> pid() const;

  private:
    struct Child;
    explicit SingBox(std::unique_ptr<Child> child);
    void release();

    std::unique_ptr<Child> child_;
};

}  // namespace kavrel::runner
