// Values of any length in a document: a name is cut, a secret longer than a line may be is refused where it
// is read, a YAML alias counts the bytes each of its copies takes, and a long JSON text is read without
// being copied where nothing needs it.
#include <gtest/gtest.h>

#include <string>

#include "kavrel/import/common.hpp"
#include "kavrel/import/fields.hpp"
#include "kavrel/import/import.hpp"
#include "kavrel/import/yaml.hpp"

namespace kavrel::import {
namespace {

constexpr const char* kUuid = "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0";
constexpr const char* kKey = "yAnz5TF+lXXJte14tji3zlMNq+hd2rYUIgJBgB3fBmk=";
// The refusal of a text whose aliases copy more than it allows.
std::string aliases_too_large(std::string_view text) {
    return "YAML có alias chép quá nhiều (tối đa " + std::to_string(YamlLimits{}.alias_bytes(text.size())) +
           " byte)";
}
const std::string kAliases = "aliases";

std::string times(std::string_view s, std::size_t n) {
    std::string out;
    out.reserve(s.size() * n);
    for (std::size_t i = 0; i < n; ++i) out.append(s);
    return out;
}

// A secret's text of exactly n bytes, no two neighbours alike.
std::string secret_of(std::size_t n) {
    std::string out;
    for (std::size_t i = 0; out.size() < n; ++i) out += "s3Cr" + std::to_string(i) + "-";
    out.resize(n);
    return out;
}

TEST(LongValues, ANameIsCleanedAndCutAsFarAsTheCutNeeds) {
    const std::string a128 = times("a", 128), cut = times("a", 127) + "\u2026";
    struct Case {
        const char* name;
        std::string given;
        std::string kept;
    };
    const Case cases[] = {
        {"controls_and_blanks", "  \x01 Tokyo\x02 \t", "Tokyo"},
        {"c1_controls",
         "a\x7F\xC2\x85"
         "b",
         "ab"},
        {"no_break_spaces", "\xC2\xA0x\xC2\xA0", "x"},
        {"exactly_the_cut", a128, a128},
        {"one_past_the_cut", a128 + "a", cut},
        {"blanks_past_the_cut", a128 + "   \t", a128},
        {"a_character_after_blanks_and_controls", a128 + " \x01 b", cut},
        {"controls_within_the_cut", "\x01" + a128 + "\x02", a128},
        {"many_leading_blanks", times(" ", 100'000) + "x", "x"},
        {"two_byte_characters", times("ă", 128) + "b", times("ă", 127) + "\u2026"},
        {"a_megabyte", times("n", 1'000'000), times("n", 127) + "\u2026"},
        {"controls_alone", "\x01\x02\x7F", "socks5 1.2.3.4:1080"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(make_proxy(c.given, "1.2.3.4", 1080, model::protocol::Socks5{}).name, c.kept);
    }
}

// An entry holding `field`, in a YAML list and in a sing-box configuration.
struct SecretCase {
    const char* name;
    std::string yaml;  // the entry's fields, "@" standing for the value
    std::string json;  // the same for an outbound
    std::string key;   // the key the refusal names
};

std::string filled(std::string text, const std::string& value) {
    return text.replace(text.find('@'), 1, value);
}

// Every secret of every kind, in both keyed forms: a value of exactly kMaxSecretBytes is read as any other,
// one byte more is refused naming the key, at the entry's line, without showing it.
TEST(LongValues, ASecretLongerThanALineIsRefusedWhereItIsRead) {
    const std::string tls = R"(,"tls":{"enabled":true})";
    const SecretCase cases[] = {
        {"http_user", "type: http, username: @", R"("type":"http","username":"@")", "username"},
        {"http_password", "type: http, username: u, password: @",
         R"("type":"http","username":"u","password":"@")", "password"},
        {"socks_password", "type: socks5, username: u, password: @",
         R"("type":"socks","username":"u","password":"@")", "password"},
        {"ss_password", "type: ss, cipher: aes-128-gcm, password: @",
         R"("type":"shadowsocks","method":"aes-128-gcm","password":"@")", "password"},
        {"ss_plugin",
         "type: ss, cipher: aes-128-gcm, password: p, plugin: obfs, plugin-opts: {mode: tls, host: @}",
         R"("type":"shadowsocks","method":"aes-128-gcm","password":"p","plugin":"obfs","plugin_opts":"@")",
         "host"},
        {"vmess_uuid", "type: vmess, uuid: @", R"("type":"vmess","uuid":"@")", "uuid"},
        {"trojan_password", "type: trojan, password: @", R"("type":"trojan","password":"@")" + tls,
         "password"},
        {"hysteria2_password", "type: hysteria2, password: @", R"("type":"hysteria2","password":"@")",
         "password"},
        {"hysteria2_obfs", "type: hysteria2, password: p, obfs: salamander, obfs-password: @",
         R"("type":"hysteria2","password":"p","obfs":{"type":"salamander","password":"@"})", "password"},
        {"tuic_password", std::string("type: tuic, uuid: ") + kUuid + ", password: @",
         std::string(R"("type":"tuic","uuid":")") + kUuid + R"(","password":"@")", "password"},
        {"wireguard_key", std::string("type: wireguard, private-key: @, public-key: ") + kKey,
         std::string(R"("type":"wireguard","private_key":"@","peer_public_key":")") + kKey + "\"",
         "private_key"},
    };
    const std::string at_bound = secret_of(kMaxSecretBytes), over = secret_of(kMaxSecretBytes + 1);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string yaml_key = std::string(c.name) == "wireguard_key"    ? "private-key"
                                     : std::string(c.name) == "hysteria2_obfs" ? "obfs-password"
                                                                               : c.key;
        const std::string json_key = std::string(c.name) == "ss_plugin" ? "plugin_opts" : c.key;
        auto yaml = [&](const std::string& value) {
            return "proxies:\n  - {type: socks5, server: 1.2.3.4, port: 1080}\n  - {server: s.example, port: "
                   "443, " +
                   filled(c.yaml, value) + "}\n";
        };
        // Two outbounds on one line: the refused one is told by its place.
        auto json = [&](const std::string& value) {
            return R"({"outbounds":[{"type":"socks","server":"1.2.3.4","server_port":1080},{"server":"s.example","server_port":443,)" +
                   filled(c.json, value) + "}]}";
        };
        // A plugin's host is shown in a YAML line as any host is; the options as one text are not.
        const bool shows_host = std::string(c.name) == "ss_plugin";
        for (const auto& [text, reason, line, masked] :
             {std::tuple{yaml(over), yaml_key + " dài quá 16384 byte", 3u, !shows_host},
              std::tuple{json(over), "mục 2: " + json_key + " dài quá 16384 byte", 1u, true}}) {
            auto outcome = import_text(text, PlainKind::Http);
            ASSERT_EQ(outcome.failures.size(), 1u);
            EXPECT_EQ(outcome.proxies.size(), 1u);
            EXPECT_EQ(outcome.failures[0].reason, reason);
            EXPECT_EQ(outcome.failures[0].line, line);
            if (masked) {
                EXPECT_EQ(outcome.failures[0].text.find(over.substr(0, 12)), std::string::npos)
                    << outcome.failures[0].text;
            }
        }
        // The YAML plugin options hold the host after "obfs=tls;obfs-host=".
        const std::string yaml_at_bound = shows_host ? secret_of(kMaxSecretBytes - 19) : at_bound;
        for (const auto& text : {yaml(yaml_at_bound), json(at_bound)}) {
            auto outcome = import_text(text, PlainKind::Http);
            for (const auto& f : outcome.failures)
                EXPECT_EQ(f.reason.find("dài quá"), std::string::npos) << f.reason;
        }
    }
}

// The plugin's options are one secret: parts each within the bound may still make one too long.
TEST(LongValues, YamlPluginOptionsAreOneSecret) {
    auto half = secret_of(kMaxSecretBytes / 2);
    auto outcome = import_text(
        "proxies:\n  - {type: ss, server: s.example, port: 443, cipher: aes-128-gcm, "
        "password: p, plugin: obfs, plugin-opts: {mode: " +
            half + ", host: " + half + "}}\n",
        PlainKind::Http);
    ASSERT_EQ(outcome.failures.size(), 1u);
    EXPECT_EQ(outcome.failures[0].reason, "plugin-opts dài quá 16384 byte");
}

// `x: &a "<a megabyte>"` and its uses: each copy counts its bytes, so a document whose aliases would copy
// more than three times its text is refused as too large, at its first line, whatever the copies are for;
// a use beside the list copies nothing.
TEST(LongValues, AnAliasOfALongTextCountsWhatEachUseCopies) {
    const std::string text = times("t", 1'000'000);
    const std::string head = "x: &a \"" + text + "\"\nproxies:\n";
    const std::string socks = "type: socks5, port: 1080, server: 1.2.3.";
    auto entries = [&](std::size_t n, const std::string& field) {
        std::string out = head;
        for (std::size_t i = 0; i < n; ++i)
            out += "  - {" + socks + std::to_string(i % 250) + ", " + field + "}\n";
        return out;
    };
    auto in_entry = [&](std::size_t uses) {
        std::string list = "*a";
        for (std::size_t i = 1; i < uses; ++i) list += ", *a";
        return entries(1, "extra: [" + list + "]");
    };
    auto beside = [&](std::size_t uses) {
        std::string out = entries(1, "name: n") + "other:\n";
        for (std::size_t i = 0; i < uses; ++i) out += "  - *a\n";
        return out;
    };
    struct Case {
        const char* name;
        std::string text;
        std::size_t proxies;
        std::string reason;  // every refusal's; none when nothing is refused
        std::size_t refused = 0;
        std::uint64_t line = 1;
    };
    const Case cases[] = {
        {"entry_twice", in_entry(2), 1, ""},
        {"entry_2000", in_entry(2000), 0, kAliases, 1},
        {"name_twice", entries(2, "name: *a"), 2, ""},
        {"name_2000", entries(2000, "name: *a"), 0, kAliases, 1},
        {"password_twice", entries(2, "password: *a"), 0, "password dài quá 16384 byte", 2, 3},
        {"password_2000", entries(2000, "password: *a"), 0, kAliases, 1},
        {"beside_twice", beside(2), 1, ""},
        {"beside_2000", beside(2000), 1, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto outcome = import_text(c.text, PlainKind::Http);
        EXPECT_EQ(outcome.proxies.size(), c.proxies);
        ASSERT_EQ(outcome.failures.size(), c.refused);
        for (const auto& f : outcome.failures)
            EXPECT_EQ(f.reason, c.reason == kAliases ? aliases_too_large(c.text) : c.reason);
        if (c.refused) {
            EXPECT_EQ(outcome.failures[0].line, c.line);
        }
        if (std::string(c.name).starts_with("name")) {
            for (const auto& p : outcome.proxies) EXPECT_EQ(p.name, times("t", 127) + "\u2026");
        }
    }
}

// The bytes an alias copies, to the byte: the anchored node's own copy where the document keeps the node
// too, and each use that copies it; a use beside the proxies list, and an anchor moved out of a member
// that is not kept, copy nothing.
TEST(LongValues, AliasCopiesCountTheirBytes) {
    const std::string s = times("v", 1000);
    const std::size_t copy = sizeof(json::Value) + s.size();
    struct Case {
        const char* name;
        std::string yaml;
        bool listed;         // read with its proxies list handed over item by item
        std::size_t copies;  // the bytes copied, in copies of the scalar
    };
    const Case cases[] = {
        {"anchor_kept", "a: &x " + s + "\n", false, 1},
        {"anchor_and_two_uses", "a: &x " + s + "\nb: *x\nc: *x\n", false, 3},
        {"anchor_beside_the_list", "a: &x " + s + "\nproxies: []\n", true, 0},
        {"uses_in_the_list", "a: &x " + s + "\nproxies: [*x, *x]\n", true, 2},
        {"uses_beside_the_list", "a: &x " + s + "\nproxies: []\nb: [*x, *x, *x]\n", true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        YamlItems items = [](std::optional<json::Value>&&) {};
        YamlLimits limits;
        limits.alias_bytes_per_byte = 0;
        limits.min_alias_bytes = c.copies * copy;
        if (c.copies > 0) {
            EXPECT_TRUE(read_yaml(c.yaml, limits, c.listed ? items : YamlItems{}));
        }
        limits.min_alias_bytes = c.copies * copy - (c.copies > 0);
        auto refused = read_yaml(c.yaml, limits, c.listed ? items : YamlItems{});
        EXPECT_EQ(refused.has_value(), c.copies == 0);
        if (!refused) {
            EXPECT_EQ(refused.error().message, kAliasesTooLarge);
        }
    }
}

// A long text of a sing-box configuration: beside the outbounds it is only checked; as a tag it names the
// proxy, cut, and a tag longer than a line may be is not looked for (its entry takes line 1); as any other
// value of an entry it is read as that value.
TEST(LongValues, LongJsonTextsAreReadWhereTheyStand) {
    const std::string megabyte = times("m", 1'000'000), tag = times("g", 10'000);
    const std::string socks = R"("type":"socks","server":"1.2.3.4","server_port":1080)";
    auto outcome =
        import_text(R"({"other":")" + megabyte + R"(","outbounds":[{)" + socks + "}]}", PlainKind::Http);
    EXPECT_EQ(outcome.proxies.size(), 1u);
    EXPECT_TRUE(outcome.failures.empty());

    outcome = import_text(
        R"({"outbounds":[{)" + socks + R"(,"tag":")" + megabyte + R"(","x":")" + megabyte + "\"}]}",
        PlainKind::Http);
    ASSERT_EQ(outcome.proxies.size(), 1u);
    EXPECT_EQ(outcome.proxies[0].name, times("m", 127) + "\u2026");

    // Refused entries: the one whose tag is a line's length is found at its line, the longer one is not.
    outcome = import_text("{\"outbounds\":[\n{\"type\":\"socks\",\"tag\":\"" + tag +
                              "\"},\n{\"type\":\"socks\",\"tag\":\"" + megabyte + "\"}\n]}",
                          PlainKind::Http);
    ASSERT_EQ(outcome.failures.size(), 2u);
    EXPECT_EQ(outcome.failures[0].line, 2u);
    EXPECT_EQ(outcome.failures[1].line, 1u);
    EXPECT_EQ(outcome.failures[1].reason, "thiếu server");
}

}  // namespace
}  // namespace kavrel::import
