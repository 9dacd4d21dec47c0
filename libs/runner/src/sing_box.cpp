#include "kavrel/runner/sing_box.hpp"

#include <signal.h>
#include <unistd.h>

#include <fmt/format.h>

#include <array>
#include <thread>

#include "kavrel/platform/spawn.hpp"
#include "kavrel/rt/timeout.hpp"
#include "launch.hpp"

namespace kavrel::runner {

namespace {

constexpr std::size_t kReadBuffer = 8192;

// Reads one pipe to its end, line by line, into the shared buffer. Bytes that are not UTF-8 are replaced,
// never a reason to stop: a pipe nobody drains would stall the engine or kill it with SIGPIPE.
asio::awaitable<void> collect(asio::posix::stream_descriptor pipe, std::shared_ptr<LineBuffer> lines,
                              std::shared_ptr<const redact::SecretMatcher> secrets) {
    LineSplitter splitter(std::move(secrets));
    // The numbers of this pipe's recent lines in the buffer the two pipes share; older ones are dropped
    // there.
    std::vector<std::size_t> mine(kKeptLines);
    std::size_t emitted = 0;
    auto emit = [&](std::string line) { mine[emitted++ % kKeptLines] = lines->push(std::move(line)); };
    auto mask_end = [&](std::size_t back, std::size_t bytes) {
        if (back <= emitted && back <= kKeptLines)
            lines->mask_end(mine[(emitted - back) % kKeptLines], bytes);
    };
    std::array<char, kReadBuffer> buf;
    for (;;) {
        auto [ec, n] = co_await pipe.async_read_some(asio::buffer(buf),
                                                     asio::experimental::as_tuple(asio::use_awaitable));
        if (n > 0) splitter.feed(std::string_view(buf.data(), n), emit, mask_end);
        if (ec) break;
    }
    splitter.finish(emit, mask_end);
}

}  // namespace

struct SingBox::Child {
    Child(asio::any_io_executor ex, detail::Launched l)
        : pid(l.pid), pidfd(ex, l.pidfd), lines(std::make_shared<LineBuffer>()) {}
    pid_t pid;
    bool reaped = false;
    std::optional<std::int32_t> code;
    bool ended = false;
    asio::posix::stream_descriptor pidfd;
    std::shared_ptr<LineBuffer> lines;
};

SingBox::SingBox(std::unique_ptr<Child> child) : child_(std::move(child)) {}
SingBox::SingBox(SingBox&&) noexcept = default;
SingBox& SingBox::operator=(SingBox&& other) noexcept {
    if (this != &other) {
        release();
        child_ = std::move(other.child_);
    }
    return *this;
}
SingBox::~SingBox() {
    release();
}

void SingBox::release() {
    if (!child_ || child_->reaped) return;
    pid_t pid = child_->pid;
    const bool running = !child_->ended;
    child_->reaped = true;
    // As in stop: the engine gets its grace period to take down its routes, then the group is killed. This
    // runs off the caller's thread, which must not wait for it.
    if (running) ::kill(pid, SIGTERM);
    std::thread([pid, running] {
        if (running) {
            auto deadline = std::chrono::steady_clock::now() + kStopGrace;
            while (!detail::peek_exit(pid).ended && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        detail::kill_group(pid);
        (void)platform::wait_child(pid);
    }).detach();
}

asio::awaitable<std::expected<SingBox, RunnerError>> SingBox::spawn(const std::filesystem::path& sing_box,
                                                                    const std::filesystem::path& config,
                                                                    const std::filesystem::path& workdir,
                                                                    std::chrono::milliseconds window,
                                                                    Secrets secrets) {
    auto ex = co_await asio::this_coro::executor;
    detail::LaunchSpec spec{
        {sing_box.string(), "run", "-c", config.string(), "-D", workdir.string(), "--disable-color"},
        workdir};
    auto launched = co_await detail::launch(std::move(spec));
    if (!launched) co_return std::unexpected(RunnerError{RunnerError::Spawn{launched.error()}});

    SingBox box(std::make_unique<Child>(ex, *launched));
    auto prepared = std::make_shared<const redact::SecretMatcher>(secrets);
    asio::co_spawn(ex,
                   collect(asio::posix::stream_descriptor(ex, launched->out), box.child_->lines, prepared),
                   asio::detached);
    asio::co_spawn(
        ex,
        collect(asio::posix::stream_descriptor(ex, launched->err), box.child_->lines, std::move(prepared)),
        asio::detached);

    std::optional<std::expected<std::optional<std::int32_t>, rt::TimedOut>> waited;
    std::exception_ptr failed;
    try {
        waited.emplace(co_await rt::with_timeout(box.wait(), window));
    } catch (...) {
        failed = std::current_exception();
    }
    if (failed) {
        // Cancelled (or failed) here, nobody gets this engine: it has to be gone before the start gives up,
        // or the caller's next step (a check announcing its end, another start) would meet it running.
        co_await asio::this_coro::reset_cancellation_state();
        co_await box.stop();
        std::rethrow_exception(failed);
    }
    if (!*waited) co_return std::move(box);
    // Ended inside the window: give the collectors a moment to store the last lines.
    co_await rt::sleep_for(std::chrono::milliseconds(100));
    std::string tail = box.tail(kEarlyExitTailLines);
    co_return std::unexpected(RunnerError{RunnerError::EarlyExit{**waited, std::move(tail)}});
}

asio::awaitable<std::optional<std::int32_t>> SingBox::wait() {
    Child& c = *child_;
    for (;;) {
        if (c.ended || c.reaped) co_return c.code;
        auto state = detail::peek_exit(c.pid);
        if (state.ended) {
            c.ended = true;
            c.code = state.code;
            co_return c.code;
        }
        co_await c.pidfd.async_wait(asio::posix::descriptor_base::wait_read, asio::use_awaitable);
    }
}

asio::awaitable<void> SingBox::stop(std::chrono::milliseconds grace) {
    Child& c = *child_;
    if (c.reaped) co_return;
    // sing-box removes the routes and rules it added for its TUN interface only when it may shut down;
    // killed outright it leaves them, and with them a machine whose traffic goes nowhere.
    if (!c.ended && ::kill(c.pid, SIGTERM) == 0) co_await rt::with_timeout(wait(), grace);
    // A refused kill ends the stop at once: waiting could then last forever.
    if (!detail::kill_group(c.pid)) co_return;
    // Cancelled here, the child is killed all the same and reaped when released.
    co_await wait();
    (void)platform::wait_child(c.pid);
    c.reaped = true;
}

std::vector<std::string> SingBox::logs() const {
    return child_->lines->lines();
}

std::string SingBox::tail(std::size_t n) const {
    return child_->lines->tail(n);
}

bool SingBox::has_exited() {
    Child& c = *child_;
    if (c.ended || c.reaped) return true;
    auto state = detail::peek_exit(c.pid);
    if (state.ended) {
        c.ended = true;
        c.code = state.code;
    }
    return state.ended;
}

std::optional<pid_t> SingBox::pid() const {
    if (!child_ || child_->reaped) return std::nullopt;
    return child_->pid;
}

}  // namespace kavrel::runner
