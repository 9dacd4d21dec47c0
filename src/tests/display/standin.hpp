#pragma once

// Another program on the private session bus for the display tests (a tray watcher, a desktop portal):
// started with pipes on its standard input and output, read line by line while this process's main loop keeps
// serving, and killed when released.
#include <fcntl.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kavrel::shell::test {

// Runs the main loop until done holds or seconds pass; whether it held.
inline bool serve_until(const std::function<bool()>& done, double seconds = 10) {
    const gint64 end = g_get_monotonic_time() + static_cast<gint64>(seconds * G_USEC_PER_SEC);
    while (!done()) {
        if (g_get_monotonic_time() > end) return false;
        if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(2000);
    }
    return true;
}

// The path of a stand-in program the build put in the environment variable name.
inline std::optional<std::string> standin_path(const char* name) {
    const char* path = std::getenv(name);
    if (path == nullptr || *path == '\0') return std::nullopt;
    return std::string(path);
}

class StandIn {
  public:
    explicit StandIn(const std::string& program, std::vector<std::string> args = {}) {
        args.insert(args.begin(), program);
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        gint in = -1, out = -1;
        GError* error = nullptr;
        started_ = g_spawn_async_with_pipes(nullptr, argv.data(), nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr,
                                            nullptr, &pid_, &in, &out, nullptr, &error);
        if (!started_) {
            ADD_FAILURE() << "cannot start " << program << ": " << error->message;
            g_error_free(error);
            return;
        }
        in_ = in;
        out_ = out;
        fcntl(out_, F_SETFL, fcntl(out_, F_GETFL) | O_NONBLOCK);
    }
    ~StandIn() { stop(); }
    StandIn(const StandIn&) = delete;
    StandIn& operator=(const StandIn&) = delete;

    // Its next line of output (without the line end); empty when none comes within seconds.
    std::string next_line(double seconds = 10) {
        std::string line;
        serve_until(
            [&] {
                const auto end = buffer_.find('\n');
                if (end != std::string::npos) {
                    line = buffer_.substr(0, end);
                    buffer_.erase(0, end + 1);
                    return true;
                }
                char chunk[512];
                const ssize_t n = read(out_, chunk, sizeof chunk);
                if (n > 0) buffer_.append(chunk, static_cast<std::size_t>(n));
                return false;
            },
            seconds);
        return line;
    }

    void send(const std::string& command) {
        const std::string line = command + "\n";
        ASSERT_EQ(write(in_, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    }

    void stop() {
        if (!started_) return;
        started_ = false;
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
        g_spawn_close_pid(pid_);
        close(in_);
        close(out_);
    }

  private:
    bool started_ = false;
    GPid pid_ = 0;
    int in_ = -1;
    int out_ = -1;
    std::string buffer_;
};

}  // namespace kavrel::shell::test
