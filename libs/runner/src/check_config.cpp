#include <sys/wait.h>

#include <fmt/format.h>

#include <array>
#include <thread>

#include "kavrel/json/utf8.hpp"
#include "kavrel/rt/timeout.hpp"
#include "kavrel/runner/sing_box.hpp"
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
        std::thread([pid = pid] { detail::reap(pid); }).detach();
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

// Reads both outputs to their end, then waits for the child and reaps it.
asio::awaitable<int> finish(asio::posix::stream_descriptor& out, std::string& out_text,
                            asio::posix::stream_descriptor& err, std::string& err_text,
                            asio::posix::stream_descriptor& pidfd, ChildGuard& guard) {
    using namespace asio::experimental::awaitable_operators;
    co_await (read_all(out, out_text) && read_all(err, err_text));
    co_await pidfd.async_wait(asio::posix::descriptor_base::wait_read, asio::use_awaitable);
    int status = 0;
    while (::waitpid(guard.pid, &status, 0) < 0 && errno == EINTR) {
    }
    guard.reaped = true;
    if (WIFEXITED(status)) co_return WEXITSTATUS(status);
    co_return -1;
}

// Unicode White_Space at the start of s: its length in bytes, or 0.
std::size_t space_at(std::string_view s) {
    static constexpr std::string_view kSpaces[] = {
        "\t",           "\n",           "\v",           "\f",           "\r",           " ",
        "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82",
        "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88",
        "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F",
        "\xE3\x80\x80"};
    for (auto sp : kSpaces)
        if (s.starts_with(sp)) return sp.size();
    return 0;
}

std::size_t space_before(std::string_view s) {
    for (std::size_t len = 1; len <= 3 && len <= s.size(); ++len) {
        std::string_view last = s.substr(s.size() - len);
        if (space_at(last) == len) return len;
    }
    return 0;
}

std::string trimmed_text(std::string_view bytes) {
    std::string text = json::lossy_utf8(bytes);
    std::string_view v = text;
    while (std::size_t n = space_at(v)) v.remove_prefix(n);
    while (std::size_t n = space_before(v)) v.remove_suffix(n);
    return std::string(v);
}

}  // namespace

asio::awaitable<std::expected<void, RunnerError>> check_config(const std::filesystem::path& sing_box,
                                                               const std::filesystem::path& config,
                                                               std::chrono::milliseconds time_limit) {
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
    if (*code == 0) co_return std::expected<void, RunnerError>{};

    std::string output = trimmed_text(err_text);
    if (output.empty()) output = trimmed_text(out_text);
    output.resize(first_scalars(output, kLongestRejected).size());
    co_return std::unexpected(RunnerError{RunnerError::Rejected{std::move(output)}});
}

}  // namespace kavrel::runner
