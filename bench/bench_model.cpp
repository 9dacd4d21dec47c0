// Proxy records per second: read a record from its JSON text, write it back, and compute its dedupe key.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "kavrel/model/identity.hpp"
#include "kavrel/model/proxy_json.hpp"

namespace {

// One record of each kind, as a store or a backup holds them.
const std::vector<std::string> records = {
    R"({"name":"HTTP 1","server":"proxy.example.com","port":8080,"protocol":{"type":"http","username":"user","password":"secret","tls":null}})",
    R"({"name":"SOCKS","server":"10.20.30.40","port":1080,"protocol":{"type":"socks5","username":"u","password":"p"}})",
    R"({"name":"SS","server":"ss.example.net","port":8388,"protocol":{"type":"shadowsocks","method":"2022-blake3-aes-128-gcm","password":"c2VjcmV0c2VjcmV0c2VjcmV0","plugin":null,"plugin_opts":null}})",
    R"({"name":"VMess WS","server":"vm.example.org","port":443,"protocol":{"type":"vmess","uuid":"b831381d-6324-4d53-ad4f-8cda48b30811","alter_id":0,"security":"auto","transport":{"type":"ws","path":"/ray","host":"cdn.example.org"},"tls":{"server_name":"cdn.example.org","insecure":false,"alpn":["h2","http/1.1"],"fingerprint":"chrome","reality":null}}})",
    R"({"name":"VLESS Reality","server":"203.0.113.7","port":443,"protocol":{"type":"vless","uuid":"b831381d-6324-4d53-ad4f-8cda48b30811","flow":"xtls-rprx-vision","transport":null,"tls":{"server_name":"www.example.com","insecure":false,"alpn":[],"fingerprint":"chrome","reality":{"public_key":"jNXHt1yRo0vDuchQlIP6Z0ZvjT3KtzVI-T4E7RoLJS0","short_id":"0123abcd"}}}})",
    R"({"name":"Trojan","server":"tr.example.com","port":443,"protocol":{"type":"trojan","password":"trojan-pass","transport":{"type":"grpc","service_name":"grpc"},"tls":{"server_name":null,"insecure":true,"alpn":["h2"],"fingerprint":null,"reality":null}}})",
    R"({"name":"Hy2","server":"hy.example.com","port":8443,"protocol":{"type":"hysteria2","password":"hy-pass","obfs":"salamander","obfs_password":"ob","up_mbps":100,"down_mbps":500,"tls":{"server_name":"hy.example.com","insecure":false,"alpn":["h3"],"fingerprint":null,"reality":null}}})",
    R"({"name":"TUIC","server":"2001:db8::10","port":443,"protocol":{"type":"tuic","uuid":"b831381d-6324-4d53-ad4f-8cda48b30811","password":"tuic-pass","congestion_control":"bbr","udp_relay_mode":"native","tls":{"server_name":"tuic.example.com","insecure":false,"alpn":["h3"],"fingerprint":null,"reality":null}}})",
    R"({"name":"WG","server":"wg.example.com","port":51820,"protocol":{"type":"wire_guard","private_key":"eCtXsJZ27+4PbhDkHnB923tkUn2Gj59wZw5wFA75MnU=","peer_public_key":"Cr8hWlKvtDt7nrvf+f0brNQQzabAqrjfBvas9pmowjo=","pre_shared_key":null,"local_address":["172.16.0.2/32","fd01:5ca1:ab1e::2/128"],"mtu":1280,"reserved":[1,2,3]}})",
};

void read_write_key(benchmark::State& state) {
    std::size_t n = 0;
    for (auto _ : state) {
        const std::string& text = records[n % records.size()];
        auto proxy = kavrel::model::parse_proxy(text);
        if (!proxy) {
            state.SkipWithError("a record failed to read");
            break;
        }
        std::string json = kavrel::model::to_json(*proxy);
        std::string key = kavrel::model::dedupe_key(*proxy);
        benchmark::DoNotOptimize(json.data());
        benchmark::DoNotOptimize(key.data());
        ++n;
    }
    state.counters["records/s"] = benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsRate);
}
BENCHMARK(read_write_key);

}  // namespace

BENCHMARK_MAIN();
