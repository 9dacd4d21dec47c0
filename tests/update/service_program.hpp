/*
 * Starts a kavrel-service program as a child process and ties its life to an object: the
 * constructor forks and executes it, and the destructor sends SIGINT and waits until it has ended.
 * The constructor returns without waiting for the service to be ready, so a caller has to wait for
 * its socket or another sign before connecting.
 */
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

// A kavrel-service program run as "--console" with its state and socket in a folder of the test; stopped
// with SIGINT (Ctrl+C). Its output goes to root/console.txt.
namespace kavrel::service {

class ServiceProgram {
  public:
    ServiceProgram(const std::filesystem::path& program, const std::filesystem::path& root,
                   const std::filesystem::path& socket, std::vector<std::string> extra = {}) {
        std::vector<std::string> args = {program.string(),          "--console", "--state-root",
                                         (root / "state").string(), "--socket",  socket.string()};
        args.insert(args.end(), extra.begin(), extra.end());
        // Points into the strings of args, so that list must be complete by now; like the output
        // path, it is built before the fork.
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        const std::string out = (root / "console.txt").string();
        pid_ = ::fork();
        if (pid_ == 0) {
            int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (fd >= 0) {
                ::dup2(fd, 1);
                ::dup2(fd, 2);
            }
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
    }
    ~ServiceProgram() {
        ::kill(pid_, SIGINT);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    // A copy would signal and wait for the same process a second time.
    ServiceProgram(const ServiceProgram&) = delete;
    ServiceProgram& operator=(const ServiceProgram&) = delete;
    bool running() const { return ::waitpid(pid_, nullptr, WNOHANG) == 0; }
    pid_t pid() const { return pid_; }

  private:
    pid_t pid_ = -1;
};

}  // namespace kavrel::service
