// Every kind of document the builders make must pass the real engine's own configuration check.
#include <gtest/gtest.h>

#include <future>
#include <string>
#include <thread>
#include <vector>

#include "engine_support.hpp"
#include "kavrel/singbox/config.hpp"
#include "kavrel/testkit/testkit.hpp"

namespace kavrel::engine_test {
namespace {

namespace p = model::protocol;
namespace t = model::transport;
using model::RuleAction;
using model::RuleKind;

const std::string kUuid = "bf000d23-0752-40b4-affe-68f7707a9661";

// Keys that the engine generates afresh for each call of make_keys, so the documents carry keys in
// the form the engine itself writes.
struct Keys {
    std::string reality_public;
    std::string wg_private;
    std::string wg_public;
};

model::Proxy proxy(std::string name, model::Protocol protocol, std::string server = "proxy.example",
                   std::uint16_t port = 443) {
    return model::Proxy{std::move(name), std::move(server), port, std::move(protocol)};
}

model::Tls tls(std::vector<std::string> alpn = {}) {
    model::Tls t;
    t.server_name = "proxy.example";
    t.alpn = std::move(alpn);
    return t;
}

// Every kind, with TLS with and without REALITY and each transport.
std::vector<model::Proxy> proxies(const Keys& k) {
    model::Tls reality = tls();
    reality.reality = model::Reality{k.reality_public, "0123abcd"};
    model::Tls fingerprint = tls({"h2", "http/1.1"});
    fingerprint.fingerprint = "firefox";
    fingerprint.insecure = true;
    // The order matters to documents(): it takes index 2 as the SOCKS proxy and the last entry as
    // the WireGuard one. Put new kinds between those two, or change the indexes there as well.
    return {
        proxy("http", p::Http{"user", "pass", std::nullopt}, "203.0.113.1", 8080),
        proxy("https", p::Http{std::nullopt, std::nullopt, tls()}),
        proxy("socks", p::Socks5{"user", "pass"}, "2001:db8::5", 1080),
        proxy("socks-zone", p::Socks5{}, "fe80::1%eth0", 1080),
        proxy("ss", p::Shadowsocks{"chacha20-ietf-poly1305", "pass", std::nullopt, std::nullopt}),
        proxy("ss-2022", p::Shadowsocks{"2022-blake3-aes-128-gcm", "AAAAAAAAAAAAAAAAAAAAAA==", std::nullopt,
                                        std::nullopt}),
        proxy("ss-obfs",
              p::Shadowsocks{"aes-128-gcm", "pass", "simple-obfs", "obfs=http;obfs-host=a.example"}),
        proxy("ss-v2ray", p::Shadowsocks{"aes-256-gcm", "pass", "v2ray-plugin", "mode=websocket"}),
        proxy("vmess-ws",
              p::Vmess{kUuid, 0, "", model::Transport{t::Ws{"/ws?ed=2048", "cdn.example"}}, tls()}),
        proxy("vmess-grpc", p::Vmess{kUuid, 0, "aes-128-gcm", model::Transport{t::Grpc{"svc"}}, fingerprint}),
        proxy("vmess-http", p::Vmess{kUuid, 4, "chacha20-poly1305",
                                     model::Transport{t::Http{"/h", {"a.example"}}}, std::nullopt}),
        proxy("vless-reality", p::Vless{kUuid, "xtls-rprx-vision", std::nullopt, reality}),
        proxy("vless-upgrade",
              p::Vless{kUuid, std::nullopt, model::Transport{t::HttpUpgrade{"/u", "h.example"}}, tls()}),
        proxy("vless-plain", p::Vless{kUuid, std::nullopt, std::nullopt, std::nullopt}),
        proxy("trojan", p::Trojan{"pass", std::nullopt, std::nullopt}),
        proxy("trojan-ws", p::Trojan{"pass", model::Transport{t::Ws{"/t", std::nullopt}}, fingerprint}),
        proxy("hy2", p::Hysteria2{"pass", "salamander", "obfs", 50, 100, tls({"h3"})}),
        proxy("hy2-plain",
              p::Hysteria2{"pass", std::nullopt, std::nullopt, std::nullopt, std::nullopt, tls()}),
        proxy("tuic", p::Tuic{kUuid, "pass", "bbr", "native", tls({"h3"})}),
        proxy("wireguard", p::WireGuard{k.wg_private,
                                        k.wg_public,
                                        k.wg_public,
                                        {"10.7.0.2/32", "fd07::2/128"},
                                        1420,
                                        std::vector<std::uint8_t>{1, 2, 3}}),
    };
}

model::RouteRule rule(std::string id, RuleKind kind, std::string value, RuleAction action) {
    return model::RouteRule{std::move(id), true, kind, std::move(value), action};
}

// Nine rules: each of the three kinds (app, domain, address) with each of the three actions
// (proxy, direct, block). The values also vary in form, such as a wildcard domain, an app name
// with spaces and brackets, an IPv6 range and a single address.
model::Routing every_rule() {
    model::Routing r = model::Routing::make_default();
    r.rules = {rule("a", RuleKind::App, "firefox-esr", RuleAction::Proxy),
               rule("b", RuleKind::App, "My App (x86).exe", RuleAction::Direct),
               rule("c", RuleKind::App, "com.example.app", RuleAction::Block),
               rule("d", RuleKind::Domain, "*.example.com", RuleAction::Direct),
               rule("e", RuleKind::Domain, "ads.example", RuleAction::Block),
               rule("f", RuleKind::Domain, "video.example", RuleAction::Proxy),
               rule("g", RuleKind::Ip, "203.0.113.0/24", RuleAction::Direct),
               rule("h", RuleKind::Ip, "2001:db8::/32", RuleAction::Block),
               rule("i", RuleKind::Ip, "198.51.100.7", RuleAction::Proxy)};
    // Added to the bypass list that make_default gives, not in place of it: one name and one
    // address range.
    r.bypass.push_back("intranet.example");
    r.bypass.push_back("100.64.0.0/10");
    return r;
}

struct Variant {
    std::string name;
    singbox::RunOptions options;
};

// Fourteen option sets: six written out and eight that differ in the DNS server. Each starts from
// a fresh tun() and changes only what it is about. documents() uses positions 0 and 3 directly, as
// the whole-machine and the local set, so new sets belong after those.
std::vector<Variant> variants() {
    auto tun = [] {
        singbox::RunOptions o;
        o.tun_interface = "Kavrel";
        o.clash = singbox::ClashApi{9090, "0123456789abcdef0123456789abcdef"};
        o.apply_system_proxy = false;
        return o;
    };
    std::vector<Variant> v;
    v.push_back({"tun", tun()});
    {
        auto o = tun();
        o.allow_ipv6 = true;
        o.fake_ip = true;
        o.bypass_lan = false;
        o.routing = every_rule();
        v.push_back({"tun-ipv6-fakeip-rules", o});
    }
    {
        auto o = tun();
        o.fake_ip = true;
        o.routing = every_rule();
        // Same rules and fake addresses as a whole-machine set, but with the route mode that goes
        // by the rules only.
        o.routing.mode = model::RouteMode::RulesOnly;
        v.push_back({"tun-rules-only", o});
    }
    {
        auto o = tun();
        o.local_mode = true;
        o.apply_system_proxy = true;
        // This local set also goes without an interface name, while the next one keeps the name
        // from tun().
        o.tun_interface.reset();
        o.log_level = "debug";
        v.push_back({"local-system-proxy", o});
    }
    {
        auto o = tun();
        o.local_mode = true;
        o.bypass_lan = false;
        o.routing = model::Routing::make_default();
        v.push_back({"local-default-bypass", o});
    }
    {
        auto o = tun();
        // Leaves out both optional parts at once, so the document must also hold together without
        // them.
        o.clash.reset();
        o.tun_interface.reset();
        v.push_back({"tun-no-name-no-clash", o});
    }
    // The forms a DNS server can be written in: a bare address, a bracketed IPv6 address with a
    // port, and URLs of several schemes with and without a port, a path or a query.
    for (std::string dns : {"8.8.8.8", "[2001:4860:4860::8888]:53", "udp://9.9.9.9:53", "tcp://dns.google",
                            "tls://dns.google:853", "https://dns.google/dns-query?x=1",
                            "h3://dns.google/dns-query", "quic://dns.adguard-dns.com"}) {
        auto o = tun();
        o.dns_remote = dns;
        v.push_back({"dns " + dns, o});
    }
    return v;
}

struct Document {
    std::string name;
    json::Doc doc;
};

// Takes only the public half of the REALITY pair, since the proxies are clients and never hold the
// server's private key. Both halves of the WireGuard pair are used. A failing generator throws
// from here.
Keys make_keys() {
    Keys k;
    k.reality_public = reality_keypair().second;
    auto wg = wireguard_keypair();
    k.wg_private = wg.first;
    k.wg_public = wg.second;
    return k;
}

// With 20 proxies and 14 option sets this gives 40 + 28 + 2 = 70 documents: each proxy under two
// sets, each set with two proxies, and two check documents.
std::vector<Document> documents() {
    Keys keys = make_keys();
    auto all = proxies(keys);
    std::vector<Document> docs;
    // Throws on a build error because gtest's ASSERT macros can't be used in a function that
    // returns a value. The name in the text tells which combination failed.
    auto add = [&](std::string name, std::expected<json::Doc, singbox::BuildError> doc) {
        if (!doc) throw std::runtime_error(name + ": " + singbox::to_text(doc.error()));
        docs.push_back({std::move(name), std::move(*doc)});
    };
    auto vs = variants();
    // Every proxy under the plain whole-machine and the local options, every option set with two proxies.
    for (const auto& px : all) {
        add(px.name + " / tun", singbox::build_config(px, vs[0].options));
        add(px.name + " / local", singbox::build_config(px, vs[3].options));
    }
    for (const auto& v : vs) {
        add("socks / " + v.name, singbox::build_config(all[2], v.options));
        add("wireguard / " + v.name, singbox::build_config(all.back(), v.options));
    }
    std::vector<std::pair<model::Proxy, std::uint16_t>> pairs;
    // Pairs each proxy with a port of its own, here 30000 to 30019, so that no two in the document
    // share one.
    for (std::size_t i = 0; i < all.size(); ++i)
        pairs.emplace_back(all[i], static_cast<std::uint16_t>(30000 + i));
    add("check / all kinds", singbox::build_check_config(pairs));
    add("check / wireguard only", singbox::build_check_config({{all.back(), 30100}}));
    return docs;
}

TEST(EngineCheck, EveryBuiltDocumentPasses) {
    if (!testkit::require_engine()) return;
    auto docs = documents();
    testkit::TempDir dir("kavrel-engine-check");
    // Sized before the jobs start, so each job writes only its own slot and no lock is needed. An
    // empty slot means that the engine accepted the document.
    std::vector<std::optional<std::string>> results(docs.size());
    // The checks are independent processes: run them a few at a time.
    std::size_t width = std::max(2u, std::thread::hardware_concurrency());
    // hardware_concurrency may return 0, so the width is at least 2 and the loop always moves on.
    // With 70 documents and a width of 8 there are nine batches, the last with six documents.
    for (std::size_t start = 0; start < docs.size(); start += width) {
        // Jobs capture i by value because the loop changes it while they run; docs and results are
        // captured by reference and outlive the batch.
        std::vector<std::future<void>> jobs;
        for (std::size_t i = start; i < std::min(docs.size(), start + width); ++i)
            jobs.push_back(std::async(std::launch::async, [&, i] {
                results[i] = check(dir / ("doc-" + std::to_string(i) + ".json"), docs[i].doc);
            }));
        // get() waits for the job and throws again here what it threw, so an error in a worker
        // fails the test.
        for (auto& j : jobs) j.get();
    }
    // gtest evaluates the streamed operands only when the expectation fails, so the result is
    // dereferenced only when it holds a text.
    for (std::size_t i = 0; i < docs.size(); ++i)
        EXPECT_FALSE(results[i]) << docs[i].name << ":\n"
                                 << *results[i] << "\n"
                                 << json::dump_pretty(docs[i].doc);
}

// The builder leaves some values to the engine; its check is what refuses them, so users see its message.
TEST(EngineCheck, RefusesWhatTheBuilderPassesThrough) {
    if (!testkit::require_engine()) return;
    model::Tls bad_fingerprint = tls();
    bad_fingerprint.fingerprint = "no-such-browser";
    model::Tls bad_reality = tls();
    bad_reality.reality = model::Reality{"not-a-key", std::nullopt};
    struct Refused {
        model::Proxy proxy;
        std::string reason;  // the engine's own words, inside the runner's text
    };
    // Each row has one bad value and is otherwise a proxy of an ordinary shape, so the reason
    // found can only come from that value.
    const Refused refused[] = {
        {proxy("method", p::Shadowsocks{"no-such-cipher", "pass", std::nullopt, std::nullopt}),
         "unknown method"},
        {proxy("security", p::Vmess{kUuid, 0, "no-such-security", std::nullopt, std::nullopt}),
         "unsupported security type"},
        {proxy("fingerprint", p::Trojan{"pass", std::nullopt, bad_fingerprint}), "unknown uTLS fingerprint"},
        {proxy("reality", p::Vless{kUuid, std::nullopt, std::nullopt, bad_reality}), "public_key"},
        {proxy("congestion", p::Tuic{kUuid, "pass", "no-such-control", std::nullopt, tls()}),
         "unknown congestion control"},
    };
    testkit::TempDir dir("kavrel-engine-refuse");
    singbox::RunOptions options;
    options.local_mode = true;
    for (std::size_t i = 0; i < std::size(refused); ++i) {
        auto doc = singbox::build_config(refused[i].proxy, options);
        // The builder must accept the document first; otherwise the refusal would not be the
        // engine's.
        ASSERT_TRUE(doc) << singbox::to_text(doc.error());
        auto text = check(dir / ("r" + std::to_string(i) + ".json"), *doc);
        // ASSERT, not EXPECT, because the lines below dereference the text.
        ASSERT_TRUE(text) << refused[i].proxy.name;
        // The runner puts its own Vietnamese prefix before the engine's message. The reason is
        // searched for as a part of the text, so the words around it may vary.
        EXPECT_TRUE(text->starts_with("cấu hình sing-box bị từ chối: ")) << *text;
        EXPECT_NE(text->find(refused[i].reason), std::string::npos) << *text;
    }
}

}  // namespace
}  // namespace kavrel::engine_test
