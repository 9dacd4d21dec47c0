#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "kavrel/testkit/testkit.hpp"

// Helpers for the service's end-to-end tests: background programs, threads inside a network namespace, a
// socket client speaking the line protocol, and a tiny HTTP server that tells who called.
namespace kavrel::service_test {

using namespace std::chrono_literals;

// A program running in the background, its output (both streams) in a file; killed when released.
class Child {
  public:
    explicit Child(const std::vector<std::string>& argv, const std::filesystem::path& output);
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    pid_t pid() const { return pid_; }
    void signal(int sig) const;
    // The exit code once it has ended (-1 when killed by a signal), nothing at the deadline.
    std::optional<int> wait(std::chrono::milliseconds limit);
    std::string output() const;

  private:
    pid_t pid_ = -1;
    std::optional<int> exit_;
    std::filesystem::path output_;
};

// Runs fn on a thread that has entered the named network namespace and waits for it.
void in_netns(const std::string& ns, const std::function<void()>& fn);

// Polls cond until it holds or the deadline passes; the last value of cond.
inline bool wait_until(const std::function<bool()>& cond, std::chrono::milliseconds limit,
                       std::chrono::milliseconds step = 50ms) {
    return testkit::wait_for(cond, limit, step);
}

// One client connection to the service's socket.
class Client {
  public:
    explicit Client(const std::filesystem::path& socket);
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;
    bool connected() const { return fd_ >= 0; }
    bool send(const std::string& bytes);
    // The next line (without "\n"), or nothing at the deadline or when the service closed the connection.
    std::optional<std::string> read_line(std::chrono::milliseconds limit = 30s);
    // True when the service closes the connection within the limit (no bytes arrive before).
    bool closed_by_peer(std::chrono::milliseconds limit);
    std::optional<std::string> request(const std::string& line, std::chrono::milliseconds limit = 60s);

  private:
    int fd_ = -1;
    std::string buffer_;
};

// Answers every HTTP request with "peer=ADDRESS", the address the connection came from. Listens inside ns.
class HttpServer {
  public:
    HttpServer(const std::string& ns, const std::string& address, std::uint16_t port);
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

  private:
    int fd_ = -1;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// GET / from inside ns; the body, or nothing when the connection or the reply fails.
std::optional<std::string> http_get(const std::string& ns, const std::string& address, std::uint16_t port,
                                    std::chrono::milliseconds limit = 3s);

// Whether a network interface exists inside ns.
bool has_interface(const std::string& ns, const std::string& name);

// Processes whose command line holds the text.

}  // namespace kavrel::service_test
