#include <sys/wait.h>

#include <fmt/format.h>

#include <array>
#include <thread>

#include "kavrel/platform/spawn.hpp"
#include "kavrel/rt/timeout.hpp"
#include "kavrel/runner/output_lines.hpp"
#include "kavrel/runner/sing_box.hpp"
#include "kavrel/text/chars.hpp"
#include "kavrel/text/trim.hpp"
#include "kavrel/text/utf8.hpp"
#include "launch.hpp"

namespace kavrel::runner {

namespace {

constexpr std::size_t kLongestRejected = 500;  // characters

// Kills and reaps a check that is abandoned (cancelled or timed out) before it was waited for.
struct ChildGuard {
    pid_t pid;
    bool reaped = false;
    ~ChildGuard() {
        if (reaped) return;
        detail::kill_group(pid);
        std::thread([pid = pid] { (void)platform::wait_child(pid); }).detach();
    }
};

// Reads the output to its end, holding only its start: an engine that writes without end never grows the
// memory.
asio::awaitable<void> read_all(asio::posix::stream_descriptor& pipe, HeldText& into) {
    std::array<char, 8192> buf;
    for (;;) {
        auto [ec, n] = co_await pipe.async_read_some(asio::buffer(buf),
                                                     asio::experimental::as_tuple(asio::use_awaitable));
        into.append(std::string_view(buf.data(), n));
        if (ec) co_return;
    }
}

// Reads both outputs to their end, then waits for the child and reaps it: its exit code (-1 when a signal
// ended it), or why the wait failed, which says nothing of the verdict.
asio::awaitable<std::expected<int, platform::SysError>> finish(
    asio::posix::stream_descriptor& out, HeldText& out_text, asio::posix::stream_descriptor& err,
    HeldText& err_text, asio::posix::stream_descriptor& pidfd, ChildGuard& guard) {
    using namespace asio::experimental::awaitable_operators;
    co_await (read_all(out, out_text) && read_all(err, err_text));
    co_await pidfd.async_wait(asio::posix::descriptor_base::wait_read, asio::use_awaitable);
    auto status = platform::wait_child(guard.pid);
    // Failed or not, there is nothing left to reap.
    guard.reaped = true;
    if (!status) co_return std::unexpected(std::move(status.error()));
    if (WIFEXITED(*status)) co_return WEXITSTATUS(*status);
    co_return -1;
}

// Masked whole, as the run's lines are, then trimmed and cut.
std::string shown_text(HeldText& held, const redact::SecretMatcher& secrets) {
    auto masked = held.take(secrets);
    auto trimmed = text::trim(masked);
    return std::string(text::take_chars(trimmed, kLongestRejected));
}

}  // namespace

asio::awaitable<std::expected<void, RunnerError>> check_config(const std::filesystem::path& sing_box,
                                                               const std::filesystem::path& config,
                                                               std::chrono::milliseconds time_limit,
                                                               Secrets secrets) {
    auto ex = co_await asio::this_coro::executor;
    detail::LaunchSpec spec;
    spec.argv = {sing_box.string(), "check", "-c", config.string(), "--disable-color"};
    auto launched = co_await detail::launch(std::move(spec));
    if (!launched) co_return std::unexpected(RunnerError{RunnerError::Spawn{launched.error()}});

    ChildGuard guard{launched->pid};
    asio::posix::stream_descriptor out(ex, launched->out), err(ex, launched->err), pidfd(ex, launched->pidfd);
    HeldText out_text, err_text;
    auto run = finish(out, out_text, err, err_text, pidfd, guard);
    auto code = co_await rt::with_timeout(std::move(run), time_limit);
    if (!code) {
        auto secs = std::chrono::duration_cast<std::chrono::seconds>(time_limit).count();
        co_return std::unexpected(RunnerError{RunnerError::Spawn{
            platform::SysError{fmt::format(fmt::runtime(kCheckTimedOut), secs), std::nullopt}}});
    }
    if (!*code) co_return std::unexpected(RunnerError{RunnerError::Spawn{std::move(code->error())}});
    if (**code == 0) co_return std::expected<void, RunnerError>{};

    const redact::SecretMatcher prepared(secrets);
    std::string output = shown_text(err_text, prepared);
    if (output.empty()) output = shown_text(out_text, prepared);
    co_return std::unexpected(RunnerError{RunnerError::Rejected{std::move(output)}});
}

}  // namespace kavrel::runner
