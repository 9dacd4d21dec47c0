/*
 * Generates the same proxy row for the same index on each call and opens cores to hold such rows.
 * make_entry fills the model types directly, while make_link_entry writes JSON text and sends it
 * through model::parse_proxy. A benchmark inserts these rows into a core from open_core, exports
 * through the path that OnePath answers, then restores into a second core under another name in
 * the same folder. Both cores are given the same seal.key path there. keep_link is handed to the
 * restore as its link function.
 */
#pragma once

// What the backup benchmarks share: a realistic proxy mix, an AppCore over a temporary folder, and a save
// dialog that always answers one path.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "kavrel/core/app_core.hpp"
#include "kavrel/model/proxy_json.hpp"
#include "kavrel/testkit/testkit.hpp"

namespace kavrel::bench {

// Every kind in turn, each a different endpoint with its credentials; rich ones also carry a group, tags and
// for some a link.
inline store::ProxyInsert make_entry(int i, bool rich) {
    using namespace model::protocol;
    std::string server = "node-" + std::to_string(i) + ".example.net";
    // Stays within 1024 to 61023, so the cast to 16 bits loses nothing. The port repeats after
    // 60,000 entries (i = 60000 gives 1024 again), but the server name carries i itself, so
    // endpoints remain distinct.
    auto port = static_cast<std::uint16_t>(1024 + i % 60000);
    model::Tls tls;
    tls.server_name = "cdn.example.com";
    tls.alpn = {"h2", "http/1.1"};
    tls.fingerprint = "chrome";
    model::Protocol protocol;
    // The lean mix keeps 100,000 proxies under the 50 MiB file limit (deep TLS blocks cost ~600 bytes each
    // once indented).
    switch (rich ? i % 5 : 2 + 2 * (i % 2)) {
        case 0:
            // Set on this call's own tls before it is copied into Vless, so the other kinds are
            // built without a REALITY block.
            tls.reality =
                model::Reality{"Zm9vYmFyYmF6cXV4cXV1eGNvcmdlZ3JhdWx0Z2FycGx", std::string("6ba85179")};
            protocol =
                Vless{"b831381d-6324-4d53-ad4f-8cda48b30811", std::string("xtls-rprx-vision"), {}, tls};
            break;
        case 1:
            protocol = Trojan{"trojan-password-" + std::to_string(i),
                              model::transport::Ws{"/ws", "cdn.example.com"}, tls};
            break;
        // A lean entry with an even i lands here (2 + 2 * 0 = 2). The tls built above is not used
        // by this kind or by Socks5, which keeps lean rows short.
        case 2:
            protocol = Shadowsocks{"2022-blake3-aes-128-gcm", "c2hhZG93c29ja3MtcGFzcw==", {}, {}};
            break;
        case 3:
            protocol = Hysteria2{"hy2-" + std::to_string(i), {}, {}, 100, 100, tls};
            break;
        // Reached as 4: by rich entries with i % 5 == 4, and by lean ones with an odd i (2 + 2 * 1
        // = 4).
        default:
            protocol =
                Socks5{std::string("user" + std::to_string(i)), std::string("pass-" + std::to_string(i))};
    }
    store::ProxyInsert item;
    item.proxy = model::Proxy{"Proxy " + std::to_string(i), server, port, protocol};
    // Lean rows leave here with no group, tags or link.
    if (!rich) return item;
    item.group = "Nhóm " + std::to_string(i % 20);
    item.tags = {"vn", "fast"};
    if (i % 3 == 0) item.ip_change_link = "https://change.example.net/ip?token=" + std::to_string(i);
    return item;
}

// Every kind of share link in turn (HTTPS, SOCKS5, Shadowsocks, VMess over WebSocket, VLESS with REALITY,
// Trojan, Hysteria2, TUIC, WireGuard), each a different endpoint, with a group, two tags and for every
// third a link: what a list filled from subscriptions holds.
inline store::ProxyInsert make_link_entry(int i) {
    // Each {i} is replaced by the entry's number below. Kinds without one (Shadowsocks, VMess,
    // VLESS, WireGuard) repeat their credentials and differ only by server name.
    static const char* const kProtocols[] = {
        R"({"type":"http","username":"user","password":"pass-{i}","tls":{"server_name":"cdn.example.com","insecure":false,"alpn":["h2"],"fingerprint":null,"reality":null}})",
        R"({"type":"socks5","username":"user{i}","password":"pass-{i}"})",
        R"({"type":"shadowsocks","method":"2022-blake3-aes-128-gcm","password":"c2hhZG93c29ja3MtcGFzcw==","plugin":null,"plugin_opts":null})",
        R"({"type":"vmess","uuid":"11111111-1111-1111-1111-111111111111","alter_id":0,"security":"auto","transport":{"type":"ws","path":"/ws","host":"cdn.example.com"},"tls":{"server_name":"cdn.example.com","insecure":false,"alpn":[],"fingerprint":"chrome","reality":null}})",
        R"({"type":"vless","uuid":"b831381d-6324-4d53-ad4f-8cda48b30811","flow":"xtls-rprx-vision","transport":null,"tls":{"server_name":"www.example.com","insecure":false,"alpn":[],"fingerprint":"chrome","reality":{"public_key":"jNXHt1yRo0vDuchQlIP6Z0ZvjT3KtzVI-T4E7RoLJS0","short_id":"6ba85179"}}})",
        R"({"type":"trojan","password":"trojan-{i}","transport":{"type":"grpc","service_name":"gun"},"tls":{"server_name":"cdn.example.com","insecure":false,"alpn":[],"fingerprint":null,"reality":null}})",
        R"({"type":"hysteria2","password":"hy2-{i}","obfs":null,"obfs_password":null,"up_mbps":100,"down_mbps":100,"tls":{"server_name":"cdn.example.com","insecure":false,"alpn":["h3"],"fingerprint":null,"reality":null}})",
        R"({"type":"tuic","uuid":"33333333-3333-3333-3333-333333333333","password":"tuic-{i}","congestion_control":"bbr","udp_relay_mode":null,"tls":{"server_name":"cdn.example.com","insecure":false,"alpn":["h3"],"fingerprint":null,"reality":null}})",
        R"({"type":"wire_guard","private_key":"yAnz5TF+lXXJte14tji3zlMNq+hd2rYUIgJBgB3fBmk=","peer_public_key":"xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg=","pre_shared_key":null,"local_address":["10.7.0.2/32"],"mtu":1420,"reserved":null})",
    };
    const std::string n = std::to_string(i);
    // Nine templates, so i = 10 takes index 1 and becomes a SOCKS5 proxy with user10 and pass-10.
    // i must not be negative, since the cast would turn it into a huge index.
    std::string protocol = kProtocols[static_cast<std::size_t>(i) % std::size(kProtocols)];
    // Searches from the start after each replacement. It ends because the digits put in can't form
    // a new {i}.
    for (std::size_t at; (at = protocol.find("{i}")) != std::string::npos;) protocol.replace(at, 3, n);
    store::ProxyInsert item;
    // The pieces are joined without JSON escaping, which holds because n is only digits and the
    // templates are already valid JSON. The port is fixed at 443, so the server name alone makes
    // the endpoint unique.
    item.proxy = model::parse_proxy(R"({"name":"Proxy )" + n + R"(","server":"node-)" + n +
                                    R"(.example.net","port":443,"protocol":)" + protocol + "}")
                     .value();
    item.group = "Nhóm " + std::to_string(i % 20);
    item.tags = {"vn", "fast"};
    // As 3 divides the nine kinds, links fall only on indexes 0, 3 and 6: HTTPS, VMess and
    // Hysteria2.
    if (i % 3 == 0) item.ip_change_link = "https://change.example.net/ip?token=" + n;
    return item;
}

// Neither dialog ever reports a cancel, so one object serves both an export and the preview of the
// file it wrote. Call choose between operations, as path_ is a plain member that both answers
// read.
class OnePath : public core::DialogOps {
  public:
    explicit OnePath(std::filesystem::path p) : path_(std::move(p)) {}
    void choose(std::filesystem::path p) { path_ = std::move(p); }
    core::DialogAnswer save_file(const core::FileDialog&) override { return core::dialog::Chosen{path_}; }
    core::DialogAnswer open_file(const core::FileDialog&) override { return core::dialog::Chosen{path_}; }

  private:
    std::filesystem::path path_;
};

// Cores that live in one folder need different names. dialogs may be null when the caller sets
// backup_file itself, as the restore benchmarks do.
inline std::shared_ptr<core::AppCore> open_core(const testkit::TempDir& dir, std::string name,
                                                std::shared_ptr<core::DialogOps> dialogs,
                                                std::shared_ptr<core::EventSink> events = nullptr) {
    core::CorePlatform platform;
    platform.dialogs = std::move(dialogs);
    platform.events = std::move(events);
    core::CoreConfig config;
    config.version = "1.10.0";
    config.seal_key_file = dir / "seal.key";
    return core::AppCore::open(dir / name, std::move(platform), std::move(config)).value();
}

// Returns the link unchanged, and an absent one stays absent, so a restore adds every link as the
// backup has it.
inline std::optional<std::string> keep_link(const std::optional<std::string>& link) {
    return link;
}

}  // namespace kavrel::bench
