#include "engine_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace kavrel::service {

namespace {

constexpr std::size_t kKeptLines = 300;
constexpr std::size_t kLineCut = 2000;
constexpr auto kReaderGrace = std::chrono::milliseconds(100);

// The first kLineCut bytes, not splitting a UTF-8 sequence.
std::string cut(std::string line) {
    if (line.size() <= kLineCut) return line;
    std::size_t end = kLineCut;
    while (end > 0 && (static_cast<unsigned char>(line[end]) & 0xC0) == 0x80) --end;
    line.resize(end);
    return line;
}

struct Started {
    pid_t pid = -1;
    int output = -1;  // read end of the merged stdout/stderr pipe
};

// Forks and execs argv in a new process group, killed when the forking thread ends. Nothing but
// async-signal-safe calls run between fork and exec; an exec failure comes back through a close-on-exec pipe.
std::expected<Started, runner::SysError> start(const std::vector<std::string>& argv,
                                               const std::filesystem::path& work_dir) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    int out[2];
    int report[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return std::unexpected(runner::SysError::from_errno(errno));
    if (::pipe2(report, O_CLOEXEC) != 0) {
        int err = errno;
        ::close(out[0]);
        ::close(out[1]);
        return std::unexpected(runner::SysError::from_errno(err));
    }
    pid_t parent = ::getpid();
    const char* dir = work_dir.empty() ? nullptr : work_dir.c_str();
    pid_t pid = ::fork();
    if (pid == 0) {
        ::setpgid(0, 0);
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) ::_exit(127);
        int null = ::open("/dev/null", O_RDONLY);
        if (null >= 0) ::dup2(null, 0);
        ::dup2(out[1], 1);
        ::dup2(out[1], 2);
        if (dir && ::chdir(dir) != 0) {
            int err = errno;
            [[maybe_unused]] auto n = ::write(report[1], &err, sizeof err);
            ::_exit(127);
        }
        ::execv(args[0], args.data());
        int err = errno;
        [[maybe_unused]] auto n = ::write(report[1], &err, sizeof err);
        ::_exit(127);
    }
    int fork_err = errno;
    ::close(out[1]);
    ::close(report[1]);
    if (pid < 0) {
        ::close(out[0]);
        ::close(report[0]);
        return std::unexpected(runner::SysError::from_errno(fork_err));
    }
    int child_err = 0;
    auto n = ::read(report[0], &child_err, sizeof child_err);
    ::close(report[0]);
    if (n == sizeof child_err) {
        ::close(out[0]);
        ::waitpid(pid, nullptr, 0);
        return std::unexpected(runner::SysError::from_errno(child_err));
    }
    return Started{pid, out[0]};
}

ExitStatus status_of(int wstatus) {
    if (WIFEXITED(wstatus)) return ExitStatus{WEXITSTATUS(wstatus)};
    return ExitStatus{};
}

std::string join_tail(const std::deque<std::string>& lines, std::size_t n) {
    std::string out;
    auto first = lines.size() > n ? lines.size() - n : 0;
    for (auto i = first; i < lines.size(); ++i) {
        if (!out.empty()) out += " | ";
        out += lines[i];
    }
    return out;
}

}  // namespace

struct EngineProcess::State {
    pid_t pid = -1;
    std::mutex mutex;
    std::condition_variable ended_cv;
    std::deque<std::string> lines;
    std::optional<ExitStatus> exit;
    std::function<void()> wake;
    std::thread reader;
    std::thread waiter;
    bool reader_done = false;
    bool stopped = false;

    void keep(std::string line) {
        std::lock_guard lock(mutex);
        lines.push_back(cut(std::move(line)));
        if (lines.size() > kKeptLines) lines.pop_front();
    }
};

std::expected<std::unique_ptr<EngineProcess>, runner::RunnerError> EngineProcess::spawn(
    const std::filesystem::path& sing_box, const std::filesystem::path& config,
    const std::filesystem::path& work_dir, std::chrono::milliseconds window) {
    auto started =
        start({sing_box.string(), "run", "-c", config.string(), "-D", work_dir.string(), "--disable-color"},
              work_dir);
    if (!started) return std::unexpected(runner::RunnerError{runner::RunnerError::Spawn{started.error()}});
    auto state = std::make_shared<State>();
    state->pid = started->pid;
    // Output is drained to its end whatever it holds, so the child never blocks on a full pipe.
    state->reader = std::thread([state, fd = started->output] {
        std::string partial;
        char buf[4096];
        for (;;) {
            auto n = ::read(fd, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            partial.append(buf, static_cast<std::size_t>(n));
            std::size_t pos;
            while ((pos = partial.find('\n')) != std::string::npos) {
                std::string line = partial.substr(0, pos);
                if (!line.empty() && line.back() == '\r') line.pop_back();
                partial.erase(0, pos + 1);
                state->keep(std::move(line));
            }
            if (partial.size() > 65536) partial.resize(kLineCut);
        }
        ::close(fd);
        if (!partial.empty()) state->keep(std::move(partial));
        std::lock_guard lock(state->mutex);
        state->reader_done = true;
        state->ended_cv.notify_all();
    });
    state->waiter = std::thread([state] {
        int wstatus = 0;
        pid_t r;
        do r = ::waitpid(state->pid, &wstatus, 0);
        while (r < 0 && errno == EINTR);
        std::function<void()> wake;
        {
            // Give the reader a moment to store the last lines before anyone reads the tail.
            std::unique_lock lock(state->mutex);
            state->ended_cv.wait_for(lock, kReaderGrace, [&] { return state->reader_done; });
            state->exit = r == state->pid ? status_of(wstatus) : ExitStatus{};
            wake = state->wake;
            state->ended_cv.notify_all();
        }
        if (wake) wake();
    });
    auto process = std::make_unique<EngineProcess>(state);
    std::unique_lock lock(state->mutex);
    if (state->ended_cv.wait_for(lock, window, [&] { return state->exit.has_value(); })) {
        auto exit = *state->exit;
        auto tail = join_tail(state->lines, 5);
        lock.unlock();
        return std::unexpected(runner::RunnerError{runner::RunnerError::EarlyExit{exit.code, tail}});
    }
    return process;
}

EngineProcess::EngineProcess(std::shared_ptr<State> state) : state_(std::move(state)) {}

EngineProcess::~EngineProcess() {
    stop();
}

pid_t EngineProcess::pid() const {
    return state_->pid;
}

std::string EngineProcess::tail(std::size_t n) const {
    std::lock_guard lock(state_->mutex);
    return join_tail(state_->lines, n);
}

std::optional<ExitStatus> EngineProcess::try_wait() {
    std::lock_guard lock(state_->mutex);
    return state_->exit;
}

void EngineProcess::on_exit(std::function<void()> wake) {
    bool ended;
    {
        std::lock_guard lock(state_->mutex);
        state_->wake = wake;
        ended = state_->exit.has_value();
    }
    if (ended) wake();
}

void EngineProcess::stop() {
    {
        std::lock_guard lock(state_->mutex);
        if (state_->stopped) return;
        state_->stopped = true;
        state_->wake = nullptr;
        if (!state_->exit) {
            ::kill(-state_->pid, SIGKILL);
            ::kill(state_->pid, SIGKILL);
        }
    }
    if (state_->waiter.joinable()) state_->waiter.join();
    if (state_->reader.joinable()) state_->reader.join();
}

std::expected<CommandOutput, runner::SysError> run_command(const std::vector<std::string>& argv,
                                                           std::chrono::milliseconds limit) {
    auto started = start(argv, {});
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
        pollfd p{started->output, POLLIN, 0};
        int r = ::poll(&p, 1, static_cast<int>(left.count()));
        if (r < 0 && errno == EINTR) continue;
        if (r == 0) continue;
        auto n = ::read(started->output, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        if (result.output.size() < (1u << 20)) result.output.append(buf, static_cast<std::size_t>(n));
    }
    ::close(started->output);
    int wstatus = 0;
    while (::waitpid(started->pid, &wstatus, 0) < 0 && errno == EINTR) {
    }
    result.code = status_of(wstatus).code;
    return result;
}

std::expected<void, runner::RunnerError> check_config(const std::filesystem::path& sing_box,
                                                      const std::filesystem::path& config,
                                                      std::chrono::milliseconds limit) {
    auto r = run_command({sing_box.string(), "check", "-c", config.string(), "--disable-color"}, limit);
    if (!r) return std::unexpected(runner::RunnerError{runner::RunnerError::Spawn{r.error()}});
    if (r->code == 0 && !r->timed_out) return {};
    auto output = r->output;
    while (!output.empty() && (output.back() == '\n' || output.back() == '\r' || output.back() == ' '))
        output.pop_back();
    if (r->timed_out)
        output = "sing-box check không trả lời sau " + std::to_string(limit.count() / 1000) + " giây";
    return std::unexpected(runner::RunnerError{runner::RunnerError::Rejected{output}});
}

}  // namespace kavrel::service
