// The tables of kinds of the YAML and sing-box imports: every known kind reaches its own reader, and any
// other kind is refused as unsupported, even when its item holds every field another kind would take.
#include <gtest/gtest.h>

#include <cctype>

#include "kavrel/import/singbox.hpp"
#include "kavrel/import/text.hpp"
#include "kavrel/import/yaml.hpp"
#include "kavrel/json/parse.hpp"
#include "kavrel/model/proxy_json.hpp"

namespace kavrel::import {
namespace {

constexpr const char* kUuid = "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0";
constexpr const char* kPriv = "yAnz5TF+lXXJte14tji3zlMNq+hd2rYUIgJBgB3fBmk=";
constexpr const char* kPub = "xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg=";

json::Value parse(const std::string& text) {
    auto v = json::parse(text);
    EXPECT_TRUE(v) << text;
    return v ? std::move(*v) : json::Value{};
}

// An item of the given type that also holds a whole WireGuard peer and every secret field of the other kinds.
std::string yaml_item(std::string_view type) {
    return R"({"type":")" + std::string(type) + R"(","server":"1.2.3.4","port":51820,"private-key":")" +
           kPriv + R"(","public-key":")" + kPub +
           R"(","ip":"10.0.0.2/32","cipher":"aes-128-gcm","password":"p","uuid":")" + kUuid + R"("})";
}

std::string singbox_entry(std::string_view type) {
    return R"({"type":")" + std::string(type) +
           R"(","server":"1.2.3.4","server_port":51820,"private_key":")" + kPriv +
           R"(","peer_public_key":")" + kPub +
           R"(","local_address":["10.0.0.2/32"],"method":"aes-128-gcm","password":"p","uuid":")" + kUuid +
           R"(","tls":{"enabled":true}})";
}

std::string outcome(const OutboundResult& r) {
    if (const auto* p = std::get_if<model::Proxy>(&r)) return std::string(model::protocol_tag(p->protocol));
    if (const auto* e = std::get_if<ImportLineError>(&r)) return "refused: " + e->text();
    return "skipped";
}

TEST(KindTables, UnknownKindsAreRefusedWhateverTheirFields) {
    const std::string unknown[] = {
        "snell", "socks", "shadowsocks", "hysteria", "wg", "wireguard2", "a-type-name-longer-than-twenty"};
    for (const auto& type : unknown) {
        SCOPED_TRACE(type);
        const auto refusal = unsupported("", vouch(redact::Vouch::Word, cut_chars(type, 20)));
        const json::Value item = parse(yaml_item(type));
        auto kind = yaml_kind(type, item);
        ASSERT_FALSE(kind) << "read as " << model::protocol_tag(kind->protocol);
        EXPECT_EQ(kind.error(), refusal);
        EXPECT_EQ(outcome(yaml_proxy(item)), "refused: " + refusal.text());
    }
    for (std::string type : {"snell", "socks5", "ss", "hysteria", "wg"}) {
        SCOPED_TRACE(type);
        EXPECT_EQ(outcome(convert_outbound(parse(singbox_entry(type)), false)),
                  "refused: " + unsupported("", vouch(redact::Vouch::Word, type)).text());
    }
    // The server is read before the type: an unknown type without one fails on the server.
    EXPECT_EQ(outcome(yaml_proxy(parse(R"({"type":"snell","port":1})"))),
              "refused: " + missing("server").text());
    EXPECT_EQ(outcome(convert_outbound(parse(R"({"type":"snell","server_port":1})"), false)),
              "refused: " + missing("server").text());
}

TEST(KindTables, EachKnownKindGoesToItsOwnReader) {
    struct Case {
        std::string type;
        std::string protocol;
    };
    const Case yaml[] = {
        {"ss", "shadowsocks"},      {"http", "http"},   {"socks5", "socks5"},
        {"vmess", "vmess"},         {"vless", "vless"}, {"trojan", "trojan"},
        {"hysteria2", "hysteria2"}, {"tuic", "tuic"},   {"wireguard", "wire_guard"},
    };
    for (const auto& c : yaml) {
        SCOPED_TRACE("YAML " + c.type);
        const json::Value item = parse(yaml_item(c.type));
        auto kind = yaml_kind(c.type, item);
        ASSERT_TRUE(kind) << kind.error().text();
        EXPECT_EQ(model::protocol_tag(kind->protocol), c.protocol);
        EXPECT_EQ(kind->endpoint.has_value(), c.type == "wireguard") << "only WireGuard names its peer";
        // Upper case reaches the same reader through the whole item.
        std::string upper = c.type;
        for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        EXPECT_EQ(outcome(yaml_proxy(parse(yaml_item(upper)))), c.protocol);
    }
    const Case singbox[] = {
        {"shadowsocks", "shadowsocks"},
        {"http", "http"},
        {"socks", "socks5"},
        {"vmess", "vmess"},
        {"vless", "vless"},
        {"trojan", "trojan"},
        {"hysteria2", "hysteria2"},
        {"tuic", "tuic"},
        {"wireguard", "wire_guard"},
    };
    for (const auto& c : singbox) {
        SCOPED_TRACE("sing-box " + c.type);
        auto r = convert_outbound(parse(singbox_entry(c.type)), false);
        EXPECT_EQ(outcome(r), c.protocol);
        if (const auto* p = std::get_if<model::Proxy>(&r)) {
            EXPECT_EQ(p->port, 51820);
        }
    }
    // Each reader refuses with its own first rule, so no kind is read by another's.
    const std::pair<std::string, ImportLineError> first_refusals[] = {
        {R"({"type":"ss","server":"s","port":1})", missing("cipher")},
        {R"({"type":"socks5","server":"s","port":1,"tls":true})", unsupported("socks5 qua TLS")},
        {R"({"type":"vmess","server":"s","port":1})", missing("uuid")},
        {R"({"type":"vless","server":"s","port":1,"encryption":"aes"})", unsupported("VLESS encryption")},
        {R"({"type":"trojan","server":"s","port":1})", missing("password")},
        {R"({"type":"hysteria2","server":"s","port":1})", missing("password")},
        {R"({"type":"tuic","server":"s","port":1,"token":"t"})", unsupported("TUIC v4 (token)")},
        {R"({"type":"wireguard","server":"s","port":1,"ip":"10.0.0.2"})", missing("PrivateKey")},
    };
    for (const auto& [text, refusal] : first_refusals)
        EXPECT_EQ(outcome(yaml_proxy(parse(text))), "refused: " + refusal.text()) << text;
}

}  // namespace
}  // namespace kavrel::import
