/*
 * Runs queued launch jobs one at a time on a single detached thread, which forks the child, opens
 * a pidfd for it and passes the result to the job's callback. launch_async just queues the job and
 * wakes that thread, so the outcome arrives through the callback. kill_group and peek_exit bypass
 * the queue and act on a pid from the calling thread.
 */
#include "launch.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <thread>

#include "kavrel/platform/spawn.hpp"
#include "kavrel/sync/cond_var.hpp"
#include "kavrel/sync/guarded.hpp"

namespace kavrel::runner::detail {

namespace {

struct Job {
    LaunchSpec spec;
    std::move_only_function<void(LaunchResult)> done;
};

// The thread every child is forked from. It is never stopped: its end would kill every child (by the
// parent-death signal), which happens anyway when the process ends.
class Spawner {
  public:
    Spawner() {
        std::thread([this] { loop(); }).detach();
    }
    void submit(Job job) {
        jobs_.lock()->push_back(std::move(job));
        queued_.notify_one();
    }

  private:
    void loop() {
        for (;;) {
            Job job;
            {
                // The lock ends with this block, so submitters are not held up while a child is
                // started.
                auto jobs = jobs_.lock();
                while (jobs->empty()) queued_.wait(jobs);
                job = std::move(jobs->front());
                jobs->pop_front();
            }
            // The callback runs on this thread, so a slow one delays every later launch.
            job.done(start(job.spec));
        }
    }
    static LaunchResult start(const LaunchSpec& spec);

    sync::Guarded<std::deque<Job>> jobs_;
    sync::CondVar queued_;
};

Spawner& spawner() {
    // Deliberately never destroyed: see Spawner.
    static Spawner* s = new Spawner();
    return *s;
}

LaunchResult Spawner::start(const LaunchSpec& spec) {
    auto child = platform::spawn_child(spec.argv, {spec.cwd, false, spec.handed, spec.detached});
    if (!child) return std::unexpected(std::move(child.error()));
    if (spec.detached) return Launched{};
    int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, child->pid, 0));
    if (pidfd < 0) {
        // Saved first, because the cleanup calls below may overwrite errno.
        int e = errno;
        kill_group(child->pid);
        (void)platform::wait_child(child->pid);
        ::close(child->out);
        ::close(child->err);
        return std::unexpected(platform::SysError::from_errno(e));
    }
    ::fcntl(pidfd, F_SETFD, FD_CLOEXEC);
    return Launched{child->pid, pidfd, child->out, child->err};
}

}  // namespace

void launch_async(LaunchSpec spec, std::move_only_function<void(LaunchResult)> done) {
    spawner().submit(Job{std::move(spec), std::move(done)});
}

bool kill_group(pid_t pid) {
    // Negating 0 or -1 would aim the signal at our own group or at process 1.
    if (pid <= 0) return false;
    ::kill(-pid, SIGKILL);
    return ::kill(pid, SIGKILL) == 0 || errno == ESRCH;
}

ExitState peek_exit(pid_t pid) {
    siginfo_t info{};
    int r;
    do {
        // WNOWAIT leaves the child unreaped, so its pid stays reserved and a later wait still gets
        // its status.
        r = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT);
    } while (r < 0 && errno == EINTR);
    if (r < 0) return {true, std::nullopt};
    // With WNOHANG a running child also yields success, told apart by si_pid staying 0.
    if (info.si_pid == 0) return {false, std::nullopt};
    if (info.si_code == CLD_EXITED) return {true, info.si_status};
    // A child ended by SIGKILL (9) gives -9, which cannot collide with an exit status.
    return {true, -info.si_status};
}

}  // namespace kavrel::runner::detail
