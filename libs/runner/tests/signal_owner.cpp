// Waits for SIGTERM as the service does (blocked in every thread, taken by one waiting thread), with the
// runner's spawner thread started first: every SIGTERM sent must reach the waiting thread. One taken by the
// spawner thread would end the process at once. Exits 0 when all arrived.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "../src/launch.hpp"
#include "kavrel/platform/spawn.hpp"

int main() {
    using namespace std::chrono_literals;
    sigset_t term;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &term, nullptr);

    std::promise<kavrel::runner::detail::LaunchResult> started;
    kavrel::runner::detail::launch_async(
        {{"/bin/sleep", "30"}, {}},
        [&](kavrel::runner::detail::LaunchResult r) { started.set_value(std::move(r)); });
    auto child = started.get_future().get();
    if (!child) return 2;

    std::atomic<int> taken = 0;
    std::thread([&] {
        for (;;) {
            int sig = 0;
            if (sigwait(&term, &sig) == 0) ++taken;
        }
    }).detach();
    for (int sent = 1; sent <= 50; ++sent) {
        ::kill(::getpid(), SIGTERM);
        auto until = std::chrono::steady_clock::now() + 10s;
        while (taken < sent) {
            if (std::chrono::steady_clock::now() > until) return 3;
            std::this_thread::sleep_for(1ms);
        }
    }
    kavrel::runner::detail::kill_group(child->pid);
    (void)kavrel::platform::wait_child(child->pid);
    return 0;
}
