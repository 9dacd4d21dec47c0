// A value of the input reaches a refusal's text or reason only where its reader vouched for it as what its
// key says: a port of digits (a list or a range where the key takes one), a type the program knows, an
// address. The type holds the rule: a value and a refusal's fields are made only through it.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "kavrel/import/error.hpp"
#include "kavrel/import/import.hpp"
#include "kavrel/import/link.hpp"
#include "kavrel/import/outcome.hpp"
#include "kavrel/text/base64.hpp"

namespace kavrel::import {
namespace {

// No value is made but by vouch(), and no refusal says anything but through its builders.
static_assert(!std::is_constructible_v<InputValue, std::string_view>);
static_assert(!std::is_constructible_v<InputValue, std::string_view, bool>);
static_assert(!std::is_constructible_v<InputValue, std::string>);
static_assert(!std::is_constructible_v<InputValue, std::string, bool, std::size_t>);
template <class V>
concept made_from_text = requires(std::string_view t) {
    { V::vouched(t) };
} || requires(std::string_view t) {
    { V::read(t) };
};
static_assert(!made_from_text<InputValue>);
template <class E>
concept says_anything = requires(E e, std::string text) {
    { e.payload = text };
} || requires(E e) {
    { e.vouched = true };
} || requires(E e) {
    { e.value_at = 0 };
} || requires(E e, std::string text) {
    { e.payload_ = text };
} || requires(E e) {
    { e.vouched_ = true };
};
static_assert(!says_anything<ImportLineError>);
// The check itself sees a field that can be set.
struct OpenRefusal {
    std::string payload;
    bool vouched = false;
};
static_assert(says_anything<OpenRefusal>);

constexpr const char* kUuid = "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0";
constexpr const char* kPriv = "yAnz5TF+lXXJte14tji3zlMNq+hd2rYUIgJBgB3fBmk=";
constexpr const char* kPub = "xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg=";
constexpr std::string_view kPassword = "S3cretPassw0rd";

std::string with(std::string_view form, std::string_view value) {
    auto at = form.find("{}");
    return std::string(form.substr(0, at)) + std::string(value) + std::string(form.substr(at + 2));
}

std::string vmess(std::string_view port) {
    return "vmess://" +
           text::encode_base64(with(R"({"add":"h.example","port":"{}","id":")", port) + kUuid + R"("})");
}

// Where a key's value stands in each form, and what the refusal says of each value: digits, a range, a
// word, a password-shaped text.
TEST(VouchedValues, ShownOnlyWhereTheyAreWhatTheirKeySays) {
    const std::string values[] = {"99999", "70000-80000", "snell", std::string(kPassword)};
    struct Row {
        std::string key;
        std::string form;                  // "{}" stands for the value
        std::vector<std::string> reasons;  // one per value
    };
    const std::string port = "cổng không hợp lệ: ";
    const std::string type = "chưa hỗ trợ: ";
    const std::string address = "địa chỉ không hợp lệ: ";
    const std::vector<std::string> port_reasons = {port + "99999", port + "***", port + "***", port + "***"};
    const std::vector<std::string> ports_reasons = {port + "99999", port + "70000-80000", port + "***",
                                                    port + "***"};
    const std::vector<std::string> type_reasons = {type + "***", type + "***", type + "snell", type + "***"};
    auto placed = [](std::vector<std::string> reasons) {
        for (auto& r : reasons) r = "mục 2: " + r;
        return reasons;
    };
    const std::string wireguard = "[Interface]\nPrivateKey = " + std::string(kPriv) +
                                  "\nAddress = {}\n[Peer]\nPublicKey = " + kPub +
                                  "\nEndpoint = h.example:51820\n";
    const Row rows[] = {
        // YAML, block and flow.
        {"port", "proxies:\n  - name: a\n    type: socks5\n    server: h.example\n    port: {}\n",
         port_reasons},
        {"port", "proxies:\n  - {name: a, type: socks5, server: h.example, port: {}}\n", port_reasons},
        {"ports",
         "proxies:\n  - name: a\n    type: hysteria2\n    server: h.example\n    ports: {}\n    password: "
         "pw\n",
         ports_reasons},
        {"ports", "proxies:\n  - {name: a, type: hysteria2, server: h.example, ports: '{}', password: pw}\n",
         ports_reasons},
        {"type", "proxies:\n  - name: a\n    type: {}\n    server: h.example\n    port: 1080\n",
         type_reasons},
        {"type", "proxies:\n  - {name: a, type: {}, server: h.example, port: 1080}\n", type_reasons},
        // sing-box JSON, pretty and on one line.
        {"server_port",
         "{\"outbounds\": [\n  {\"type\": \"socks\", \"tag\": \"a\", \"server\": \"h.example\",\n"
         "   \"server_port\": \"{}\"}\n]}\n",
         port_reasons},
        {"server_port", R"({"type":"socks","tag":"a","server":"h.example","server_port":"{}"})",
         port_reasons},
        {"server_ports",
         R"({"type":"hysteria2","tag":"a","server":"h.example","server_ports":["{}"],"password":"pw"})",
         ports_reasons},
        {"type", R"({"type":"{}","tag":"a","server":"h.example","server_port":1080})", type_reasons},
        // VMess JSON.
        {"port", "", port_reasons},
        // The place of an entry in a list on one line.
        {"server_port",
         R"([{"type":"socks","server":"h.example","server_port":1080},)"
         R"({"type":"socks","server":"h.example","server_port":"{}"}])",
         placed(port_reasons)},
        {"type",
         R"([{"type":"socks","server":"h.example","server_port":1080},)"
         R"({"type":"{}","server":"h.example","server_port":1080}])",
         placed(type_reasons)},
        {"port",
         "proxies: [{type: socks5, server: h.example, port: 1}, {type: socks5, server: h.example, port: "
         "{}}]\n",
         placed(port_reasons)},
        {"ports",
         "proxies: [{type: socks5, server: h.example, port: 1}, "
         "{type: hysteria2, server: h.example, ports: '{}', password: pw}]\n",
         placed(ports_reasons)},
        {"type",
         "proxies: [{type: socks5, server: h.example, port: 1}, {type: {}, server: h.example, port: 1}]\n",
         placed(type_reasons)},
        // WireGuard.
        {"Address", wireguard, {address + "***", address + "***", address + "***", address + "***"}},
    };
    for (const auto& row : rows)
        for (std::size_t v = 0; v < std::size(values); ++v) {
            const auto& value = values[v];
            auto text = row.form.empty() ? vmess(value) : with(row.form, value);
            SCOPED_TRACE(row.key + " = " + value + " in " + text);
            auto outcome = import_text(text, PlainKind::Http);
            ASSERT_EQ(outcome.failures.size(), 1u);
            const auto& f = outcome.failures[0];
            EXPECT_EQ(f.reason, row.reasons[v]);
            bool shown = f.reason.find(value) != std::string::npos;
            // The line shows a value where the reason does, never where it does not.
            if (!shown) {
                EXPECT_EQ(f.text.find(value), std::string::npos) << f.text;
            }
            for (std::size_t i = 0; i + 8 <= kPassword.size(); ++i) {
                EXPECT_EQ(f.text.find(kPassword.substr(i, 8)), std::string::npos) << f.text;
                EXPECT_EQ(f.reason.find(kPassword.substr(i, 8)), std::string::npos);
            }
        }
}

// Where the value is what its key says, the reason names it, as a user needs to mend it.
TEST(VouchedValues, NameWhatTheUserMustMend) {
    const std::pair<std::string, std::string> rows[] = {
        {"[Interface]\nPrivateKey = " + std::string(kPriv) +
             "\nAddress = 10.0.0.300/24\n[Peer]\nPublicKey = " + kPub + "\nEndpoint = h.example:51820\n",
         "địa chỉ không hợp lệ: 10.0.0.300/24"},
        {"[Interface]\nPrivateKey = " + std::string(kPriv) +
             "\nAddress = fd00::2/129\n[Peer]\nPublicKey = " + kPub + "\nEndpoint = h.example:51820\n",
         "địa chỉ không hợp lệ: fd00::2/129"},
        {"proxies:\n  - {name: a, type: socks5, server: h.example, port: 0}\n", "cổng không hợp lệ: 0"},
        {R"({"type":"socks","tag":"a","server":"h.example","server_port":70000})",
         "cổng không hợp lệ: 70000"},
        {R"({"type":"socks","tag":"a","server":"h.example","server_port":-1})", "cổng không hợp lệ: -1"},
        {R"({"type":"socks","tag":"a","server":"h.example","server_port":true})", "cổng không hợp lệ: ?"},
        {R"({"type":"socks","tag":"a","server":"h.example","server_port":1,"version":"4"})",
         "chưa hỗ trợ: socks4"},
        {R"({"type":"socks","tag":"a","server":"h.example","server_port":1,"version":"S3cr"})",
         "chưa hỗ trợ: ***"},
        {R"({"type":"hysteria2","tag":"a","server":"h.example","server_ports":["70000:80000"],"password":"p"})",
         "cổng không hợp lệ: 70000:80000"},
        {"proxies:\n  - {name: a, type: wg, server: h.example, port: 1}\n", "chưa hỗ trợ: wg"},
    };
    for (const auto& [text, reason] : rows) {
        auto outcome = import_text(text, PlainKind::Http);
        ASSERT_EQ(outcome.failures.size(), 1u) << text;
        EXPECT_EQ(outcome.failures[0].reason, reason) << text;
    }
}

// A refusal keeps a value as vouch() kept it: one that does not vouch as its kind leaves no text of itself
// in the refusal, whichever builder names it; one that vouches is named as it stands, or with only its
// faulty part masked.
TEST(VouchedValues, ARefusalKeepsNoRawValue) {
    using redact::Vouch;
    for (auto kind :
         {Vouch::Text, Vouch::Port, Vouch::PortList, Vouch::Word, Vouch::Address, Vouch::Number}) {
        const auto value = vouch(kind, kPassword);
        EXPECT_FALSE(value.is_vouched());
        const ImportLineError refusals[] = {bad_port(value), bad_server(value), bad_ss_method(value),
                                            unsupported("type=", value), other("giá trị: ", value)};
        for (const auto& e : refusals) {
            SCOPED_TRACE(e.text());
            EXPECT_TRUE(e.text().ends_with(": ***") || e.text().ends_with("=***"));
            for (std::size_t i = 0; i + 3 <= kPassword.size(); ++i) {
                EXPECT_EQ(e.payload().find(kPassword.substr(i, 3)), std::string::npos);
                EXPECT_EQ(e.text().find(kPassword.substr(i, 3)), std::string::npos);
            }
            // It is still told apart from another value, in any ASCII case, by what the line shows.
            EXPECT_TRUE(e.masks(kPassword));
            EXPECT_TRUE(e.masks("s3cretpassw0rd"));
            EXPECT_FALSE(e.masks("S3cretPassw0r"));
        }
    }
    EXPECT_EQ(bad_server(vouch(Vouch::Text, std::string(kPassword) + "\u2026")).text(),
              "máy chủ không hợp lệ: ***\u2026");
    const std::pair<ImportLineError, std::string> named[] = {
        {bad_port(vouch(Vouch::Port, "0")), "cổng không hợp lệ: 0"},
        {bad_port(vouch(Vouch::PortList, "70000-80000")), "cổng không hợp lệ: 70000-80000"},
        {bad_port(vouch(Vouch::Number, "443.0")), "cổng không hợp lệ: 443.0"},
        {unsupported("", vouch(Vouch::Word, "shadowtls")), "chưa hỗ trợ: shadowtls"},
        {other("địa chỉ: ", vouch(Vouch::Address, "10.0.0.2/x")), "địa chỉ: 10.0.0.2/***"},
    };
    for (const auto& [e, text] : named) {
        EXPECT_EQ(e.text(), text);
        EXPECT_FALSE(e.masks(e.payload()));
    }
}

// A value the reader could not vouch for is named where the line's own shown text shows it as its port or
// its scheme, and masked where the line does not show it either.
TEST(VouchedValues, NamedWhereTheLineShowsIt) {
    const std::pair<std::string, std::string> rows[] = {
        {"socks5://h.example:99999", "cổng không hợp lệ: 99999"},
        {"socks5://h.example:80a", "cổng không hợp lệ: ***"},
        {"FOO://h.example:1", "chưa hỗ trợ: foo"},
        {"socks5://h.example:100000", "cổng không hợp lệ: ***"},
        {"socks5://h.example:" + std::string(kPassword), "cổng không hợp lệ: ***"},
        {"h.example:100000", "cổng không hợp lệ: ***"},
    };
    for (const auto& [text, reason] : rows) {
        auto outcome = import_text(text, PlainKind::Http);
        ASSERT_EQ(outcome.failures.size(), 1u) << text;
        EXPECT_EQ(outcome.failures[0].reason, reason) << text << " shown as " << outcome.failures[0].text;
        EXPECT_EQ(masked_reason(text, parse_line(text, PlainKind::Http).error()), reason) << text;
        if (reason.ends_with("***")) {
            EXPECT_TRUE(outcome.failures[0].text.ends_with("***")) << outcome.failures[0].text;
        }
    }
}

}  // namespace
}  // namespace kavrel::import
