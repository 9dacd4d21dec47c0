#include "engine_process.hpp"

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <system_error>
#include <utility>

#include "kavrel/rt/cancellation.hpp"
#include "kavrel/rt/timeout.hpp"
#include "kavrel/sync/cond_var.hpp"
#include "kavrel/sync/mutex.hpp"

namespace kavrel::service {

namespace {
// The child's end can be seen before its collectors have stored the last lines it printed.
constexpr auto kReaderGrace = std::chrono::milliseconds(100);
}  // namespace

struct EngineProcess::State {
    State(runner::SingBox b, std::optional<pid_t> p)
        : box(std::move(b)), pid(p), pidfd(p ? static_cast<int>(::syscall(SYS_pidfd_open, *p, 0)) : -1) {}
    ~State() {
        if (pidfd >= 0) ::close(pidfd);
    }

    // Used by the owning task alone; other threads only read its line buffer through tail().
    runner::SingBox box;
    rt::CancellationToken stop_requested;

    sync::Mutex mutex;
    sync::CondVar finished_cv;
    std::optional<ExitStatus> exit KAVREL_GUARDED_BY(mutex);
    std::optional<pid_t> pid KAVREL_GUARDED_BY(mutex);
    std::function<void()> wake KAVREL_GUARDED_BY(mutex);
    bool finished KAVREL_GUARDED_BY(mutex) = false;
    // Readable once the child has ended, whoever looks: an end is known before the task reports it.
    const int pidfd = -1;
};

namespace {

using State = EngineProcess::State;

// A child ended by a signal (a negative code from the runner) has no exit code to show.
ExitStatus status_of(std::optional<std::int32_t> code) {
    if (code && *code >= 0) return ExitStatus{code};
    return ExitStatus{};
}

void mark_finished(State& s) {
    auto held = s.mutex.lock();
    s.pid.reset();
    s.finished = true;
    s.finished_cv.notify_all();
}

// Marks the owning task's end however it ends, so that stop() never waits for a task that is gone. (The
// analysis skips destructors' bodies, hence the function.)
struct Finish {
    std::shared_ptr<State> s;
    ~Finish() { mark_finished(*s); }
};

rt::Task<void> own(std::shared_ptr<State> s) {
    using namespace asio::experimental::awaitable_operators;
    Finish finish{s};
    std::optional<std::optional<std::int32_t>> ended;  // set when the child ended before a stop
    try {
        auto race = s->box.wait() || s->stop_requested.cancelled();
        auto first = co_await std::move(race);
        if (first.index() == 0) ended = std::get<0>(first);
    } catch (const std::system_error&) {
        ended.emplace();  // its state cannot be read: an end without a code
    }
    if (ended) {
        auto grace = rt::sleep_for(kReaderGrace) || s->stop_requested.cancelled();
        co_await std::move(grace);
        std::function<void()> wake;
        {
            auto held = s->mutex.lock();
            s->exit = status_of(*ended);
            wake = std::exchange(s->wake, nullptr);
        }
        s->finished_cv.notify_all();
        if (wake) wake();
    }
    try {
        co_await s->box.stop();
        // Stopped before it ended: its end is known now, but nobody is woken for an end they asked for.
        if (!ended && !s->box.pid()) {
            auto code = co_await s->box.wait();
            auto held = s->mutex.lock();
            s->exit = status_of(code);
        }
    } catch (const std::system_error&) {
        // Released with the state, the child is killed and reaped all the same.
    }
}

}  // namespace

std::expected<std::unique_ptr<EngineProcess>, runner::RunnerError> EngineProcess::spawn(
    std::shared_ptr<rt::Runtime> rt, const std::filesystem::path& sing_box,
    const std::filesystem::path& config, const std::filesystem::path& work_dir,
    std::chrono::milliseconds window, runner::Secrets secrets) {
    auto started =
        rt->block_on(runner::SingBox::spawn(sing_box, config, work_dir, window, std::move(secrets)));
    if (!started) return std::unexpected(std::move(started.error()));
    auto pid = started->pid();
    auto state = std::make_shared<State>(std::move(*started), pid);
    rt->spawn(own(state));
    return std::make_unique<EngineProcess>(std::move(rt), std::move(state));
}

EngineProcess::EngineProcess(std::shared_ptr<rt::Runtime> rt, std::shared_ptr<State> state)
    : rt_(std::move(rt)), state_(std::move(state)) {}

EngineProcess::~EngineProcess() {
    stop();
}

std::string EngineProcess::tail(std::size_t n) const {
    return state_->box.tail(n);
}

std::optional<ExitStatus> EngineProcess::try_wait() {
    auto held = state_->mutex.lock();
    if (state_->exit || state_->finished || state_->pidfd < 0) return state_->exit;
    pollfd p{state_->pidfd, POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0) return std::nullopt;
    // It has ended: its end is reported within the short wait for its last lines, and a caller that looks
    // meanwhile must not take it for running.
    while (!state_->exit && !state_->finished) state_->finished_cv.wait(held);
    return state_->exit;
}

void EngineProcess::on_exit(std::function<void()> wake) {
    {
        auto held = state_->mutex.lock();
        if (!state_->exit) {
            state_->wake = std::move(wake);
            return;
        }
    }
    wake();
}

void EngineProcess::stop() {
    {
        auto held = state_->mutex.lock();
        state_->wake = nullptr;
    }
    state_->stop_requested.cancel();
    auto held = state_->mutex.lock();
    while (!state_->finished) state_->finished_cv.wait(held);
}

std::optional<pid_t> EngineProcess::pid() const {
    auto held = state_->mutex.lock();
    return state_->pid;
}

}  // namespace kavrel::service
