#pragma once

#include "kavrel/check/probe.hpp"
#include "kavrel/core/config.hpp"
#include "kavrel/core/ports.hpp"
#include "kavrel/rt/runtime.hpp"

// The network port of kavrel and kavrel-dev: the checker's probes, and the exit-IP and IPv6 lookups run on
// the runtime's blocking pool.
namespace kavrel::commands {

class NetPorts : public core::NetOps {
  public:
    NetPorts(const core::CoreConfig& config, rt::Runtime& runtime);
    asio::awaitable<core::ProbeReport> check_direct(model::Proxy proxy) override;
    asio::awaitable<core::ProbeReport> check_via_socks(asio::ip::tcp::endpoint local) override;
    asio::awaitable<core::CurrentIp> lookup_exit_ip(std::optional<asio::ip::tcp::endpoint> local) override;
    asio::awaitable<std::optional<std::string>> public_ip() override;

  private:
    core::CoreConfig config_;
    rt::Runtime& runtime_;
    check::Prober prober_;
};

}  // namespace kavrel::commands
