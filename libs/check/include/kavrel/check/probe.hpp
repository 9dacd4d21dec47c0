#pragma once

#include <optional>
#include <string>
#include <utility>

#include "kavrel/check/error.hpp"
#include "kavrel/check/report.hpp"
#include "kavrel/model/proxy.hpp"
#include "kavrel/rt/asio.hpp"
#include "kavrel/rt/runtime.hpp"

// The proxy probe: latency through the proxy with at most two requests, then the exit IP and its place.
namespace kavrel::check {

// The texts that must not show in a direct check's errors: the proxy's secrets as every other masking takes
// them (user name and password, in any spelling), and the Base64 of "user:password" its client sends.
ProbeSecrets direct_secrets(const model::Protocol& protocol);

// 1 to 253 bytes without white space, control characters or any of @ / \ ? # [ ] %, and a port.
bool valid_server(const std::string& server, std::uint16_t port);

// Latency in milliseconds: whole milliseconds, saturated at the largest 32-bit value.
std::uint32_t latency_ms(std::chrono::steady_clock::duration elapsed);

// Checks proxies for the check run. Each call is outside work of the runtime (a thread of its own that owns
// copies of its inputs); cancelling the awaiting task, or the runtime's end, stops the call at once, and it
// then reports Cancelled.
class Prober {
  public:
    Prober(NetConfig config, rt::Runtime& runtime) : config_(std::move(config)), runtime_(runtime) {}

    // An http (with or without TLS) or socks5 proxy used directly; other kinds need the engine.
    asio::awaitable<ProbeReport> check_direct(model::Proxy proxy) const;
    // A proxy of any kind behind the local mixed inbound at local.
    asio::awaitable<ProbeReport> check_via_socks(asio::ip::tcp::endpoint local) const;

    const NetConfig& config() const { return config_; }

  private:
    NetConfig config_;
    rt::Runtime& runtime_;
};

inline constexpr std::string_view kBadServer = "địa chỉ máy chủ proxy không hợp lệ";
inline constexpr std::string_view kBadLocalSocks = "địa chỉ SOCKS cục bộ không hợp lệ";
inline constexpr std::string_view kLatencyStatus = "URL đo độ trễ trả mã HTTP {}";
inline constexpr std::string_view kUserAgent = "zovar-izivu/{}";

}  // namespace kavrel::check
