// Connecting in system-proxy mode until traffic flows through the mixed inbound, against starting the same
// engine document by hand; one rotation turn between two proxies against a plain connect; and get_status
// while connected. Everything on loopback: SOCKS proxies (sing-box) and an HTTP server.

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "kavrel/commands/dispatcher.hpp"
#include "kavrel/core/app_core.hpp"
#include "kavrel/core/connect/connect.hpp"
#include "kavrel/core/connect/local_engine.hpp"
#include "kavrel/core/connect/service_client.hpp"
#include "kavrel/core/rotate/timer.hpp"
#include "kavrel/desktop_proxy/linux_system_proxy.hpp"
#include "kavrel/json/writer.hpp"
#include "kavrel/rt/runtime.hpp"
#include "kavrel/runner/local_port.hpp"
#include "kavrel/runner/random.hpp"
#include "kavrel/runner/sing_box.hpp"
#include "kavrel/runner/write_config.hpp"
#include "kavrel/singbox/config.hpp"
#include "kavrel/testkit/testkit.hpp"

namespace {

using namespace kavrel;
using Clock = std::chrono::steady_clock;

// Answers every request with 200 and "ok".
class HttpServer {
  public:
    HttpServer() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
        ::listen(fd_, 64);
        thread_ = std::thread([this] {
            while (!stop_) {
                pollfd p{fd_, POLLIN, 0};
                if (::poll(&p, 1, 50) <= 0) continue;
                int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
                if (c < 0) continue;
                char buf[4096];
                ::recv(c, buf, sizeof buf, 0);
                const char reply[] = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
                ::send(c, reply, sizeof reply - 1, MSG_NOSIGNAL);
                ::close(c);
            }
        });
    }
    ~HttpServer() {
        stop_ = true;
        thread_.join();
        ::close(fd_);
    }
    std::uint16_t port = 0;

  private:
    int fd_ = -1;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// One HTTP request through the mixed inbound as an HTTP proxy; true on "200".
bool fetch_through(std::uint16_t proxy, std::uint16_t target) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(proxy);
    bool ok = false;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
        std::string req =
            "GET http://127.0.0.1:" + std::to_string(target) + "/ HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
        ::send(fd, req.data(), req.size(), MSG_NOSIGNAL);
        char buf[256] = {};
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 2000) > 0 && ::recv(fd, buf, sizeof buf - 1, 0) > 0)
            ok = std::strstr(buf, " 200 ") != nullptr;
    }
    ::close(fd);
    return ok;
}

void wait_for_traffic(std::uint16_t proxy, std::uint16_t target) {
    auto deadline = Clock::now() + std::chrono::seconds(10);
    while (!fetch_through(proxy, target) && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::microseconds(500));
}

// The loopback world: the HTTP server and SOCKS proxies in front of it (one sing-box, an inbound each).
struct World {
    testkit::TempDir dir{"kavrel-bench-connect"};
    rt::Runtime rt;
    HttpServer http;
    std::uint16_t socks_port = *runner::free_local_port();
    std::uint16_t second_port = *runner::free_local_port();
    std::optional<runner::SingBox> socks;
    model::Proxy proxy{"bench", "127.0.0.1", socks_port, model::protocol::Socks5{"u", "bench-pass"}};
    model::Proxy second{"bench-2", "127.0.0.1", second_port, model::protocol::Socks5{"u", "bench-pass"}};

    bool start() {
        json::Doc users = {{{"username", "u"}, {"password", "bench-pass"}}};
        json::Doc doc = {
            {"log", {{"level", "warn"}}},
            {"inbounds",
             {{{"type", "socks"}, {"listen", "127.0.0.1"}, {"listen_port", socks_port}, {"users", users}},
              {{"type", "socks"}, {"listen", "127.0.0.1"}, {"listen_port", second_port}, {"users", users}}}},
            {"outbounds", {{{"type", "direct"}}}}};
        if (!runner::write_config(dir / "socks.json", doc)) return false;
        auto box =
            rt.block_on(runner::SingBox::spawn(*testkit::sing_box_path(), dir / "socks.json", dir.path()));
        if (!box) return false;
        socks.emplace(std::move(*box));
        return true;
    }
    ~World() {
        if (socks) rt.block_on(socks->stop());
    }
};

// The mixed port the system proxy names while connected in system-proxy mode.
std::uint16_t system_proxy_port(core::AppCore& core) {
    auto server = core.platform.system_proxy->get()->server.value_or("");
    return static_cast<std::uint16_t>(std::stoi(server.substr(server.rfind(':') + 1)));
}

core::Settings local_settings() {
    core::Settings s;
    s.mode = core::ConnMode::SystemProxy;
    s.bypass_lan = false;
    s.routing = model::Routing{};
    return s;
}

std::shared_ptr<core::AppCore> open_core(World& w, const std::string& name) {
    core::CorePlatform p;
    p.service = std::make_shared<core::LinuxServiceControl>(
        core::ServiceEndpoint{w.dir / "none.sock", "kavrel-service.service", w.dir / "none.service"});
    p.system_proxy =
        std::make_shared<desktop_proxy::LinuxSystemProxy>(w.dir / (name + "-values.json"), false);
    p.engine = std::make_shared<core::LocalEngineOps>(*testkit::sing_box_path());
    core::CoreConfig config;
    config.seal_key_file = w.dir / "seal.key";
    auto c = core::AppCore::open(w.dir / name, std::move(p), config);
    if (!c) return nullptr;
    *(*c)->settings.lock() = local_settings();
    return *c;
}

// sing-box run on the document connect would write, until a request through its mixed inbound succeeds.
void BM_ByHandUntilTraffic(benchmark::State& state) {
    if (!testkit::sing_box_path()) return state.SkipWithError("sing-box is missing (run scripts/setup)");
    World w;
    if (!w.start()) return state.SkipWithError("no SOCKS proxy");
    for (auto _ : state) {
        std::uint16_t mixed = *runner::free_local_port();
        singbox::RunOptions o;
        o.log_level = "warn";
        o.clash = singbox::ClashApi{*runner::free_local_port(), runner::random_secret()};
        o.mixed_port = mixed;
        o.local_mode = true;
        o.bypass_lan = false;
        o.apply_system_proxy = false;
        auto doc = singbox::build_config(w.proxy, o);
        if (!doc || !runner::write_config(w.dir / "hand.json", *doc)) return state.SkipWithError("document");
        auto start = Clock::now();
        auto box = w.rt.block_on(runner::SingBox::spawn(*testkit::sing_box_path(), w.dir / "hand.json",
                                                        w.dir.path(), std::chrono::milliseconds(0)));
        if (!box) return state.SkipWithError(box.error().text().c_str());
        wait_for_traffic(mixed, w.http.port);
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        w.rt.block_on(box->stop());
    }
}
BENCHMARK(BM_ByHandUntilTraffic)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

// The connect operation in system-proxy mode, until a request through the address the system proxy names
// succeeds. It includes the engine's early-exit window (runner::kEarlyExitWindow), which the by-hand start
// has not; the counter "without_window_ms" leaves it out.
void BM_ConnectUntilTraffic(benchmark::State& state) {
    if (!testkit::sing_box_path()) return state.SkipWithError("sing-box is missing (run scripts/setup)");
    World w;
    if (!w.start()) return state.SkipWithError("no SOCKS proxy");
    auto core = open_core(w, "connect");
    if (!core) return state.SkipWithError("no core");
    auto id = *core->store.lock()->add(w.proxy, std::nullopt, std::nullopt);
    double without_window = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        auto s = w.rt.block_on(core::connect(core, id));
        if (!s) return state.SkipWithError(s.error().c_str());
        wait_for_traffic(system_proxy_port(*core), w.http.port);
        double took = std::chrono::duration<double>(Clock::now() - start).count();
        state.SetIterationTime(took);
        without_window += took - std::chrono::duration<double>(runner::kEarlyExitWindow).count();
        w.rt.block_on(core::disconnect(core));
    }
    state.counters["without_window_ms"] = 1000 * without_window / static_cast<double>(state.iterations());
}
BENCHMARK(BM_ConnectUntilTraffic)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

// The proxy the connection is on.
std::optional<std::int64_t> connected_proxy(core::AppCore& core) {
    return core.conn.lock()->proxy_id;
}

// One rotation turn between two proxies, from the timer firing until traffic flows through the new proxy's
// engine; the counter "plain_connect_ms" is a plain connect in the same world, and "vs_connect" the ratio.
void BM_RotationTurnUntilTraffic(benchmark::State& state) {
    if (!testkit::sing_box_path()) return state.SkipWithError("sing-box is missing (run scripts/setup)");
    World w;
    if (!w.start()) return state.SkipWithError("no SOCKS proxies");
    auto core = open_core(w, "rotate");
    if (!core) return state.SkipWithError("no core");
    auto first = *core->store.lock()->add(w.proxy, std::nullopt, std::nullopt);
    auto second = *core->store.lock()->add(w.second, std::nullopt, std::nullopt);

    double plain = 0;
    constexpr int kPlainRounds = 5;
    for (int i = 0; i < kPlainRounds; ++i) {
        auto start = Clock::now();
        if (!w.rt.block_on(core::connect(core, first))) return state.SkipWithError("connect failed");
        wait_for_traffic(system_proxy_port(*core), w.http.port);
        plain += std::chrono::duration<double>(Clock::now() - start).count();
        w.rt.block_on(core::disconnect(core));
    }
    {
        auto s = core->settings.lock();
        s->rotate_enabled = true;
    }
    if (!w.rt.block_on(core::connect(core, first))) return state.SkipWithError("connect failed");
    double turns = 0;
    for (auto _ : state) {
        auto before = connected_proxy(*core);
        auto start = Clock::now();
        w.rt.block_on(core::fire_rotation_timer(core, core::rotation_turn_number(*core)));
        auto now = connected_proxy(*core);
        if (now == before || (now != first && now != second)) return state.SkipWithError("no turn");
        wait_for_traffic(system_proxy_port(*core), w.http.port);
        double took = std::chrono::duration<double>(Clock::now() - start).count();
        state.SetIterationTime(took);
        turns += took;
    }
    w.rt.block_on(core::disconnect(core));
    double plain_ms = 1000 * plain / kPlainRounds;
    state.counters["plain_connect_ms"] = plain_ms;
    state.counters["vs_connect"] = 1000 * turns / static_cast<double>(state.iterations()) / plain_ms;
}
BENCHMARK(BM_RotationTurnUntilTraffic)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

// get_status through the dispatcher while a system-proxy connection runs (no service installed: the service
// query reads the unit file and the pid file).
void BM_GetStatusWhileConnected(benchmark::State& state) {
    if (!testkit::sing_box_path()) return state.SkipWithError("sing-box is missing (run scripts/setup)");
    World w;
    if (!w.start()) return state.SkipWithError("no SOCKS proxy");
    auto core = open_core(w, "status");
    if (!core) return state.SkipWithError("no core");
    auto id = *core->store.lock()->add(w.proxy, std::nullopt, std::nullopt);
    if (!w.rt.block_on(core::connect(core, id))) return state.SkipWithError("connect failed");
    auto table = commands::make_table();
    commands::Context ctx;
    ctx.core = core;
    ctx.runtime = &w.rt;
    for (auto _ : state) {
        auto answer = w.rt.block_on(commands::dispatch(table, ctx, "get_status", "{}"));
        benchmark::DoNotOptimize(answer);
    }
    w.rt.block_on(core::disconnect(core));
}
BENCHMARK(BM_GetStatusWhileConnected)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
