#pragma once

// A core whose connections run in whole-machine mode through a scripted service that starts every proxy it
// is asked for; the helpers the connection command tests share.
#include <mutex>

#include "kavrel/core/connect/status.hpp"
#include "list_fixture.hpp"

namespace kavrel::commands::test {

// A service that starts every proxy it is asked for and reports it running.
class RunningService : public core::ServiceControl {
  public:
    core::ServiceState state() override { return {true, true}; }
    asio::awaitable<std::expected<ipc::Response, std::string>> request(ipc::Request r) override {
        ipc::ServiceStatus s;
        if (std::holds_alternative<ipc::request::Stop>(r)) co_return ipc::Response{s};
        std::lock_guard lock(mu);
        if (const auto* start = std::get_if<ipc::request::Start>(&r)) running = start->proxy.name;
        s.state = running ? ipc::RunState::Running : ipc::RunState::Stopped;
        s.proxy_name = running;
        co_return ipc::Response{s};
    }
    std::mutex mu;
    std::optional<std::string> running;
};

inline core::CorePlatform tun_platform() {
    core::CorePlatform p;
    p.service = std::make_shared<RunningService>();
    return p;
}

inline core::CoreConfig tun_config() {
    core::CoreConfig c;
    c.ip_change_wait = std::chrono::seconds(0);
    c.ip_change_timeout = std::chrono::seconds(5);
    return c;
}

// A core with a scripted service and the helpers the tests share.
struct World {
    Harness h{tun_platform(), tun_config()};

    std::vector<std::int64_t> add(int n, std::string_view extra = "") {
        std::vector<std::int64_t> ids;
        for (int i = 1; i <= n; ++i)
            ids.push_back(add_link(h, fmt::format("socks5://10.0.0.{}:1080#p{}", i, i), extra));
        return ids;
    }
    void settings(std::function<void(core::Settings&)> edit) {
        core::Settings s = h.core().settings_snapshot();
        s.mode = core::ConnMode::Tun;
        s.rotate_enabled = true;
        edit(s);
        ASSERT_TRUE(h.core().update_settings(s));
    }
    void connect(std::int64_t id) { ok(h.call("connect", fmt::format(R"({{"id":{}}})", id))); }
    core::Status status() { return core::build_status(h.core()); }
    std::int64_t current() { return status().proxy_id.value_or(-1); }
};

}  // namespace kavrel::commands::test
