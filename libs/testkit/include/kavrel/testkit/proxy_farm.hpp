#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kavrel/model/proxy.hpp"

// A sing-box acting as server for many proxies of the kinds only the engine speaks (Shadowsocks, VMess,
// VLESS, Trojan, Hysteria2, TUIC) and HTTPS proxies with a self-signed certificate, all on loopback. Each
// served proxy has an inbound of its own whose traffic leaves from its own loopback address, so a service
// behind it sees which proxy was used.
namespace kavrel::testkit {

enum class FarmKind { Shadowsocks, Vmess, Vless, Trojan, Hysteria2, Tuic, Https };

struct FarmSpec {
    FarmKind kind = FarmKind::Shadowsocks;
    std::string exit_ip;        // a 127.x.y.z address the proxy's traffic leaves from
    bool wrong_secret = false;  // the client record carries a secret the server does not know
};

struct FarmProxy {
    model::Proxy proxy;  // the client's record
    std::string exit_ip;
    bool alive = true;
};

class ProxyFarm {
  public:
    // Writes the server document into folder and starts the engine; throws when it does not start.
    ProxyFarm(const std::filesystem::path& folder, const std::vector<FarmSpec>& specs);
    ~ProxyFarm();
    ProxyFarm(const ProxyFarm&) = delete;
    ProxyFarm& operator=(const ProxyFarm&) = delete;

    const std::vector<FarmProxy>& proxies() const { return proxies_; }
    // Every secret of the client records (passwords, UUIDs).
    std::vector<std::string> secrets() const;

  private:
    struct Engine;
    std::vector<FarmProxy> proxies_;
    std::unique_ptr<Engine> engine_;
};

// A port free for both TCP and UDP on loopback a moment ago, never handed out twice by this process.
std::uint16_t free_tcp_udp_port();

}  // namespace kavrel::testkit
