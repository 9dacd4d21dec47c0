#include <sys/wait.h>

#include <fmt/format.h>

#include <array>
#include <thread>

#include "kavrel/platform/spawn.hpp"
#include "kavrel/redact/redact.hpp"
#include "kavrel/rt/timeout.hpp"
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

asio::awaitable<void> read_all(asio::posix::stream_descriptor& pipe, std::string& into) {
    std::array<char, 8192> buf;
    for (;;) {
        auto [ec, n] = co_await pipe.async_read_some(asio::buffer(buf),
                                                     asio::experimental::as_tuple(asio::use_awaitable));
        into.append(buf.data(), n);
        if (ec) co_return;
    }
}

// Reads both outputs to their end, then waits for the child and reaps it: its exit code (-1 when a signal
// ended it), or why the wait failed, which says nothing of the verdict.
asio::awaitable<std::expected<int, platform::SysError>> finish(
    asio::posix::stream_descriptor& out, std::string& out_text, asio::posix::stream_descriptor& err,
    std::string& err_text, asio::posix::stream_descriptor& pidfd, ChildGuard& guard) {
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

std::string trimmed_text(std::string_view bytes) {
    return std::string(text::trim(text::lossy_utf8(bytes)));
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
    std::string out_text, err_text;
    auto run = finish(out, out_text, err, err_text, pidfd, guard);
    auto code = co_await rt::with_timeout(std::move(run), time_limit);
    if (!code) {
        auto secs = std::chrono::duration_cast<std::chrono::seconds>(time_limit).count();
        co_return std::unexpected(RunnerError{RunnerError::Spawn{
            platform::SysError{fmt::format(fmt::runtime(kCheckTimedOut), secs), std::nullopt}}});
    }
    if (!*code) co_return std::unexpected(RunnerError{RunnerError::Spawn{std::move(code->error())}});
    if (**code == 0) co_return std::expected<void, RunnerError>{};

    std::string output = trimmed_text(err_text);
    if (output.empty()) output = trimmed_text(out_text);
    // Masked whole, then cut: a secret across the cut would no longer be found.
    output = redact::redact(output, secrets);
    output.resize(text::take_chars(output, kLongestRejected).size());
    co_return std::unexpected(RunnerError{RunnerError::Rejected{std::move(output)}});
}

}  // namespace kavrel::runner
