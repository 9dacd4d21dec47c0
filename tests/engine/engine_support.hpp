#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "kavrel/json/writer.hpp"
#include "kavrel/rt/runtime.hpp"
#include "kavrel/runner/sing_box.hpp"

// Helpers for the tests that run documents through the real engine: the engine binary, its processes,
// loopback ports, a tiny HTTP server and an HTTP client that goes through a proxy.
namespace kavrel::engine_test {

using namespace std::chrono_literals;

// The engine binary, or nullopt (tests first call testkit::require_engine).
std::optional<std::filesystem::path> engine();

// `sing-box check` of a document written to path; the engine's output when it refuses, else nullopt.
std::optional<std::string> check(const std::filesystem::path& path, const json::Doc& doc);

// A loopback port free for both TCP and UDP a moment ago, never handed out twice by this process.
std::uint16_t free_port();

// True once a TCP connection to 127.0.0.1:port succeeds, false at the deadline.
bool wait_for_port(std::uint16_t port, std::chrono::milliseconds limit = 10s);

// One running engine in its own process group; the whole group is killed when released.
class Engine {
  public:
    // With a namespace name the engine runs inside that network namespace.
    Engine(const std::filesystem::path& config, const std::filesystem::path& workdir,
           const std::string& netns = {});
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;
    bool running();
    std::string output() const;

  private:
    pid_t pid_ = -1;
    std::filesystem::path log_;
};

// Our own document run the way the programs run it: through the runner, which waits out its early-exit window
// and keeps the engine's recent lines. Throws with the runner's text when the engine does not start.
class RunnerEngine {
  public:
    RunnerEngine(const std::filesystem::path& config, const std::filesystem::path& workdir);
    ~RunnerEngine();
    RunnerEngine(const RunnerEngine&) = delete;
    RunnerEngine& operator=(const RunnerEngine&) = delete;
    bool running();
    std::string output() const;

  private:
    rt::Runtime rt_;
    std::optional<runner::SingBox> box_;
};

// Answers every request with "peer=ADDRESS", the address the connection came from.
class HttpServer {
  public:
    explicit HttpServer(const std::string& address = "127.0.0.1");
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;
    std::uint16_t port() const { return port_; }

  private:
    void serve();
    int fd_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

struct HttpReply {
    int status = 0;
    std::string body;
};

// A plain request on HOST:port; nullopt when the connection or the reply fails.
std::optional<HttpReply> http_get(std::uint16_t port, const std::string& path,
                                  const std::vector<std::string>& headers = {},
                                  const std::string& host = "127.0.0.1");
// GET http://HOST:target/ sent to the HTTP proxy on 127.0.0.1:proxy_port.
std::optional<HttpReply> get_through_proxy(std::uint16_t proxy_port, std::uint16_t target,
                                           const std::string& host = "127.0.0.1");
// The same request tunnelled through a SOCKS5 handshake (no authentication) on 127.0.0.1:proxy_port.
std::optional<HttpReply> get_through_socks(std::uint16_t proxy_port, std::uint16_t target);

// Retries get_through_socks until a 200 reply or the deadline.
std::optional<HttpReply> socks_until_ok(std::uint16_t proxy_port, std::uint16_t target,
                                        std::chrono::milliseconds limit = 15s);

// Retries get_through_proxy until a 200 reply or the deadline (the far end may still be starting).
std::optional<HttpReply> get_until_ok(std::uint16_t proxy_port, std::uint16_t target,
                                      std::chrono::milliseconds limit = 15s,
                                      const std::string& host = "127.0.0.1");

// The first IPv4 address that the DNS server at server:53 gives for name, asked once over UDP; nullopt when
// no A record comes back within a few seconds.
std::optional<std::string> resolve_a(const std::string& server, const std::string& name);

bool enter_netns(const std::string& name);

// Runs f on a thread that has entered the named network namespace; sockets made there stay in it.
template <class F>
auto in_netns(const std::string& name, F f) {
    std::optional<decltype(f())> result;
    std::thread worker([&] {
        if (enter_netns(name)) result.emplace(f());
    });
    worker.join();
    if (!result) throw std::runtime_error("cannot enter network namespace " + name);
    return std::move(*result);
}

// A self-signed certificate and key for "localhost", made by the engine itself.
struct KeyPair {
    std::filesystem::path certificate;
    std::filesystem::path key;
};
KeyPair tls_keypair(const std::filesystem::path& folder);

// Key pairs of the engine's generators: {private, public}.
std::pair<std::string, std::string> reality_keypair();
std::pair<std::string, std::string> wireguard_keypair();

}  // namespace kavrel::engine_test
