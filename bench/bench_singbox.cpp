// Time to build the whole connection document for each proxy kind, with a few routing rules.
#include <benchmark/benchmark.h>

#include "kavrel/singbox/config.hpp"

namespace {

using namespace kavrel;
namespace p = model::protocol;
namespace t = model::transport;

const std::string kUuid = "bf000d23-0752-40b4-affe-68f7707a9661";

model::Tls tls() {
    model::Tls tls;
    tls.server_name = "proxy.example";
    tls.alpn = {"h2", "http/1.1"};
    return tls;
}

singbox::RunOptions options() {
    singbox::RunOptions o;
    o.tun_interface = "Kavrel";
    o.clash = singbox::ClashApi{9090, "0123456789abcdef0123456789abcdef"};
    o.routing = model::Routing::make_default();
    o.routing.rules = {
        model::RouteRule{"a", true, model::RuleKind::Domain, "example.com", model::RuleAction::Direct},
        model::RouteRule{"b", true, model::RuleKind::Ip, "203.0.113.0/24", model::RuleAction::Block},
        model::RouteRule{"c", true, model::RuleKind::App, "firefox", model::RuleAction::Proxy},
    };
    return o;
}

void build(benchmark::State& state, model::Protocol protocol) {
    const model::Proxy proxy{"bench", "proxy.example", 443, std::move(protocol)};
    const singbox::RunOptions o = options();
    for (auto _ : state) {
        auto doc = singbox::build_config(proxy, o);
        if (!doc) state.SkipWithError(singbox::to_text(doc.error()).c_str());
        benchmark::DoNotOptimize(doc);
    }
}

model::Tls reality() {
    model::Tls r = tls();
    r.reality = model::Reality{"rV3MkgYw6nuHxpT93xpOlfx1rLpe_Oi7kVmZauIl7Ws", "0123abcd"};
    return r;
}

}  // namespace

BENCHMARK_CAPTURE(build, http, p::Http{"user", "pass", tls()});
BENCHMARK_CAPTURE(build, socks5, p::Socks5{"user", "pass"});
BENCHMARK_CAPTURE(build, shadowsocks, p::Shadowsocks{"aes-128-gcm", "pass", "obfs-local", "obfs=http"});
BENCHMARK_CAPTURE(build, vmess,
                  p::Vmess{kUuid, 0, "", model::Transport{t::Ws{"/ws?ed=2048", "cdn.example"}}, tls()});
BENCHMARK_CAPTURE(build, vless, p::Vless{kUuid, "xtls-rprx-vision", std::nullopt, reality()});
BENCHMARK_CAPTURE(build, trojan, p::Trojan{"pass", model::Transport{t::Grpc{"svc"}}, tls()});
BENCHMARK_CAPTURE(build, hysteria2, p::Hysteria2{"pass", "salamander", "obfs", 50, 100, tls()});
BENCHMARK_CAPTURE(build, tuic, p::Tuic{kUuid, "pass", "bbr", "native", tls()});
BENCHMARK_CAPTURE(
    build, wireguard,
    p::WireGuard{"priv", "pub", std::nullopt, {"10.7.0.2/32"}, 1420, std::vector<std::uint8_t>{1, 2, 3}});

BENCHMARK_MAIN();
