#pragma once

#include <chrono>
#include <memory>

#include "kavrel/rt/runtime.hpp"
#include "kavrel/runner/sing_box.hpp"

#include "backend.hpp"
#include "controller.hpp"
#include "kill_switch.hpp"
#include "log.hpp"
#include "paths.hpp"

namespace kavrel::service {

// Removes the policy rules an engine that was killed outright left behind (see engine_rules.hpp), saying in
// the log what it did; at the service's start and before each engine starts.
void remove_dead_engine_rules(Log& log);

// Lookups of the TUN interface after the engine starts, and the pause after each failed one.
struct TunWait {
    int lookups = 20;
    std::chrono::milliseconds pause{250};
    bool prepare = true;  // make the interface before the engine starts (tun_device.hpp)
};

// The controller's backend on Linux: the runner's file, port and secret helpers, the runner's check and
// engine child, the nftables kill switch. The runner is asynchronous and the backend's calls are not: the
// backend owns a small runtime and waits on it from the blocking pool thread that runs the call.
class LinuxBackend final : public Backend {
  public:
    LinuxBackend(Paths paths, Log& log, TunWait tun_wait = {},
                 std::chrono::milliseconds early_exit_window = runner::kEarlyExitWindow);

    std::expected<void, std::string> write_config(const json::Doc& doc) override;
    void remove_config() override;
    std::string random_secret() override;
    std::expected<std::uint16_t, std::string> free_port() override;
    std::expected<void, std::string> check(const std::vector<std::string>& secrets) override;
    std::expected<std::unique_ptr<SingBoxProcess>, std::string> spawn(
        const std::vector<std::string>& secrets) override;
    std::expected<void, std::string> firewall_enable(bool bypass_lan) override;
    void firewall_disable() override;
    std::expected<void, std::string> firewall_allow_tun() override;
    std::uint64_t now_unix() override;

  private:
    Paths paths_;
    Log& log_;
    TunWait tun_wait_;
    std::chrono::milliseconds early_exit_window_;
    // Shared with every engine it starts, so that it outlives them.
    std::shared_ptr<rt::Runtime> runtime_;
    // Shared with the engines started under it, which close its TUN permit when they go.
    std::shared_ptr<KillSwitch> kill_switch_;
};

// The configuration builder of the real service: the engine document library.
ConfigBuilder engine_config_builder();

}  // namespace kavrel::service
