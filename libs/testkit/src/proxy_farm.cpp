/*
 * Runs one sing-box engine that serves a proxy on loopback for each spec, and keeps the matching
 * client entries in proxies_. The constructor makes a certificate with the engine itself, builds
 * the whole configuration in memory, writes it to the folder and then starts the engine on it. The
 * index of a spec ties everything together: its port, secrets, inbound, outbound, routing rule and
 * client entry are all made in the same turn of the loop. A step that fails throws, so a finished
 * farm has a started engine, which the destructor stops.
 */
#include "kavrel/testkit/proxy_farm.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <mutex>
#include <set>
#include <stdexcept>

#include "kavrel/json/writer.hpp"
#include "kavrel/rt/runtime.hpp"
#include "kavrel/runner/sing_box.hpp"
#include "kavrel/testkit/local_engine.hpp"
#include "kavrel/testkit/sockets.hpp"
#include "kavrel/testkit/testkit.hpp"

namespace kavrel::testkit {
namespace {

namespace p = model::protocol;
using json::Doc;

bool bind_ok(int type, std::uint16_t port) {
    int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

// Right and wrong identifiers never meet, because each index owns two numbers: index 3 ends in
// 1006 when right and in 1007 when wrong, in hex after the offset 0x1000.
std::string uuid_for(std::size_t i, bool wrong) {
    char text[40];
    std::snprintf(text, sizeof text, "6f1c2a3b-4d5e-4f60-8a7b-%012zx", i * 2 + (wrong ? 1 : 0) + 0x1000);
    return text;
}

std::string password_for(std::size_t i, bool wrong) {
    return "farm-secret-" + std::to_string(i) + (wrong ? "-bad" : "");
}

// The farm's certificate is made afresh and not handed to the clients, so they are told to accept
// it unchecked.
model::Tls client_tls(std::vector<std::string> alpn = {}) {
    model::Tls tls;
    tls.server_name = "localhost";
    tls.insecure = true;
    tls.alpn = std::move(alpn);
    return tls;
}

}  // namespace

// Finds a port free for both TCP and UDP, since Hysteria2 and TUIC listen on UDP and the other
// kinds on TCP. The system picks a TCP port and bind_ok tries the same number for UDP. The ports
// given out are remembered for the life of the process, because the system may offer a closed port
// again before its first user has bound it.
std::uint16_t free_tcp_udp_port() {
    static std::mutex mu;
    static std::set<std::uint16_t> given;
    std::lock_guard lock(mu);
    for (;;) {
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        std::uint16_t port = net::bind_any_port(fd);
        ::close(fd);
        if (given.count(port) == 0 && bind_ok(SOCK_DGRAM, port)) {
            given.insert(port);
            return port;
        }
    }
}

struct ProxyFarm::Engine {
    rt::Runtime runtime;
    // Declared after the runtime and so destroyed before it. It stays empty until the engine has
    // started.
    std::optional<runner::SingBox> box;
};

ProxyFarm::ProxyFarm(const std::filesystem::path& folder, const std::vector<FarmSpec>& specs)
    : engine_(std::make_unique<Engine>()) {
    auto sing_box = sing_box_path();
    if (!sing_box) throw std::runtime_error("the engine is missing");
    auto keys = run({sing_box->string(), "generate", "tls-keypair", "localhost"});
    auto cert_at = keys.out.find("-----BEGIN CERTIFICATE-----");
    if (keys.exit_code != 0 || cert_at == std::string::npos)
        throw std::runtime_error("no certificate: " + keys.out);
    std::filesystem::create_directories(folder);
    const auto cert = folder / "cert.pem";
    const auto key = folder / "key.pem";
    // The command's output holds the key first and the certificate after it, so it is split at the
    // certificate's opening line. Each temporary stream closes at the end of its statement, which
    // puts the files on disk before the engine reads them.
    std::ofstream(key) << keys.out.substr(0, cert_at);
    std::ofstream(cert) << keys.out.substr(cert_at);
    auto tls = [&](std::vector<std::string> alpn) {
        Doc t = {{"enabled", true},
                 {"server_name", "localhost"},
                 {"certificate_path", cert.string()},
                 {"key_path", key.string()}};
        if (!alpn.empty()) t["alpn"] = alpn;
        return t;
    };
    Doc inbounds = Doc::array(), outbounds = Doc::array(), rules = Doc::array();
    for (std::size_t i = 0; i < specs.size(); ++i) {
        const auto& s = specs[i];
        const std::uint16_t port = free_tcp_udp_port();
        const std::string uuid = uuid_for(i, false), pass = password_for(i, false);
        // The inbound is always given the right secret and only the client's copy may be wrong, so
        // a wrong one is turned down by the engine and not by a broken setup.
        const std::string client_uuid = uuid_for(i, s.wrong_secret),
                          client_pass = password_for(i, s.wrong_secret);
        const std::string tag = "in-" + std::to_string(i);
        Doc in = {{"tag", tag}, {"listen", "127.0.0.1"}, {"listen_port", port}};
        model::Protocol protocol;
        switch (s.kind) {
            case FarmKind::Shadowsocks:
                in["type"] = "shadowsocks";
                in["method"] = "aes-256-gcm";
                in["password"] = pass;
                protocol = p::Shadowsocks{"aes-256-gcm", client_pass, std::nullopt, std::nullopt};
                break;
            case FarmKind::Vmess:
                in["type"] = "vmess";
                in["users"] = {{{"uuid", uuid}, {"alterId", 0}}};
                protocol = p::Vmess{client_uuid, 0, "auto", std::nullopt, std::nullopt};
                break;
            case FarmKind::Vless:
                in["type"] = "vless";
                in["users"] = {{{"uuid", uuid}}};
                in["tls"] = tls({});
                protocol = p::Vless{client_uuid, std::nullopt, std::nullopt, client_tls()};
                break;
            case FarmKind::Trojan:
                in["type"] = "trojan";
                in["users"] = {{{"password", pass}}};
                in["tls"] = tls({});
                protocol = p::Trojan{client_pass, std::nullopt, client_tls()};
                break;
            case FarmKind::Hysteria2:
                in["type"] = "hysteria2";
                in["users"] = {{{"password", pass}}};
                // The two kinds that run over QUIC name h3 on both the server and the client, as
                // the two ends must agree on a protocol.
                in["tls"] = tls({"h3"});
                protocol = p::Hysteria2{client_pass,  std::nullopt, std::nullopt,
                                        std::nullopt, std::nullopt, client_tls({"h3"})};
                break;
            case FarmKind::Tuic:
                in["type"] = "tuic";
                in["users"] = {{{"uuid", uuid}, {"password", pass}}};
                in["congestion_control"] = "bbr";
                in["tls"] = tls({"h3"});
                protocol = p::Tuic{client_uuid, client_pass, "bbr", "native", client_tls({"h3"})};
                break;
            case FarmKind::Https:
                in["type"] = "http";
                // The user name is the same on both sides, so the password alone decides whether
                // the login succeeds.
                in["users"] = {{{"username", "u"}, {"password", pass}}};
                in["tls"] = tls({});
                protocol = p::Http{"u", client_pass, client_tls()};
                break;
        }
        inbounds.push_back(in);
        // Connections leave from the spec's exit address, so the service they reach can tell which
        // proxy carried them.
        outbounds.push_back(
            {{"type", "direct"}, {"tag", "out-" + std::to_string(i)}, {"inet4_bind_address", s.exit_ip}});
        rules.push_back({{"inbound", {tag}}, {"action", "route"}, {"outbound", "out-" + std::to_string(i)}});
        proxies_.push_back({model::Proxy{"farm-" + std::to_string(i), "127.0.0.1", port, std::move(protocol)},
                            s.exit_ip, !s.wrong_secret});
    }
    // The final route names out-0, which exists only when specs has at least one entry. Each
    // inbound has a rule of its own, so its traffic does not depend on this default.
    Doc doc = {{"log", {{"level", "error"}}},
               {"inbounds", inbounds},
               {"outbounds", outbounds},
               {"route", {{"rules", rules}, {"final", "out-0"}}}};
    const auto config = folder / "farm.json";
    std::ofstream(config) << json::dump_pretty(doc);
    auto started = engine_->runtime.block_on(runner::SingBox::spawn(*sing_box, config, folder));
    if (!started) throw std::runtime_error("the serving engine did not start: " + started.error().text());
    engine_->box.emplace(std::move(*started));
}

ProxyFarm::~ProxyFarm() {
    if (engine_->box) engine_->runtime.block_on(engine_->box->stop(std::chrono::milliseconds(200)));
}

// Lists both the right and the wrong secrets of each entry, also those its client does not use.
// They are worked out again from the index, so this must keep using the same two functions as the
// constructor.
std::vector<std::string> ProxyFarm::secrets() const {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < proxies_.size(); ++i) {
        out.push_back(uuid_for(i, false));
        out.push_back(uuid_for(i, true));
        out.push_back(password_for(i, false));
        out.push_back(password_for(i, true));
    }
    return out;
}

}  // namespace kavrel::testkit
