// The work of one import is bounded by the tree it builds and the refusals it keeps, not only by the 8 MB
// input: "[0,0,..." and "x\nx\n..." hold millions of entries.
#include <gtest/gtest.h>

#include <string>

#include "kavrel/import/import.hpp"
#include "kavrel/import/singbox.hpp"
#include "kavrel/import/yaml.hpp"

namespace kavrel::import {
namespace {

constexpr std::size_t kEightMb = 8 * 1024 * 1024;

// "[0,0,...,0]" of about `bytes` bytes.
std::string zeros(std::size_t bytes) {
    std::string out = "[0";
    out.reserve(bytes + 2);
    while (out.size() + 3 < bytes) out += ",0";
    out += "]";
    return out;
}

std::string unlisted_text(std::size_t n) {
    return "còn " + std::to_string(n) + " mục lỗi nữa không được liệt kê";
}

TEST(Bounds, EightMegabytesOfJsonValuesAreRefusedAsOneFailure) {
    auto outcome = import_text("{\"outbounds\":" + zeros(kEightMb - 20) + "}", PlainKind::Http);
    EXPECT_TRUE(outcome.proxies.empty());
    ASSERT_EQ(outcome.failures.size(), 1u);
    EXPECT_EQ(outcome.failures[0].reason, "JSON quá lớn (tối đa 2000000 giá trị)");
    EXPECT_EQ(outcome.failures[0].line, 1u);
    EXPECT_EQ(outcome.failures[0].text, "***");
}

TEST(Bounds, EightMegabytesOfYamlValuesAreRefusedAsOneFailure) {
    for (std::string head : {"proxies: ", "proxies:\n  - "}) {
        auto outcome = import_text(head + zeros(kEightMb - 20) + "\n", PlainKind::Http);
        EXPECT_TRUE(outcome.proxies.empty());
        ASSERT_EQ(outcome.failures.size(), 1u) << head;
        EXPECT_EQ(outcome.failures[0].reason, "YAML quá lớn (tối đa 2000000 giá trị)");
        EXPECT_EQ(outcome.failures[0].line, 1u);
    }
}

// "[0,0,...]" of exactly n values, the list itself included.
std::string values(std::size_t n) {
    std::string out = "[";
    out.reserve(2 * n);
    for (std::size_t i = 1; i < n; ++i) out += i == 1 ? "0" : ",0";
    return out + "]";
}

// A text, the proxies it gives and its refusals: all of one reason, the first at its line.
struct OutcomeCase {
    const char* name;
    std::string text;
    std::size_t proxies;
    std::string reason;  // none when nothing is refused
    std::uint64_t line;
    std::size_t refusals = 1;
};

void expect_outcome(const OutcomeCase& c) {
    SCOPED_TRACE(c.name);
    auto outcome = import_text(c.text, PlainKind::Http);
    EXPECT_EQ(outcome.proxies.size(), c.proxies);
    if (c.reason.empty()) {
        EXPECT_TRUE(outcome.failures.empty()) << outcome.failures.front().reason;
        return;
    }
    ASSERT_EQ(outcome.failures.size(), c.refusals);
    for (const auto& failure : outcome.failures) EXPECT_EQ(failure.reason, c.reason);
    EXPECT_EQ(outcome.failures[0].line, c.line);
}

// A valid document of one proxy and a list beside it is read up to the limit on values and refused whole
// past it, as too large and saying the limit, at its first line; a fault anywhere is the only record.
TEST(Bounds, DocumentsPastTheValueLimitAreRefusedAsTooLargeSayingTheLimit) {
    const std::string json_head = R"({"outbounds":[{"type":"socks","server":"1.2.3.4","server_port":1080}],)";
    const std::string yaml_head = "proxies:\n  - {type: socks5, server: 1.2.3.4, port: 1080}\n";
    // The root, the list, the outbound and its three values; in YAML also the key of the list, the three keys
    // and the key "x".
    const std::size_t json_used = 6, yaml_used = 11;
    auto json = [&](std::size_t total) { return json_head + "\"x\":\n" + values(total - json_used) + "}"; };
    auto yaml = [&](std::size_t total) { return yaml_head + "x: " + values(total - yaml_used) + "\n"; };
    const OutcomeCase cases[] = {
        {"json_at_limit", json(kMaxJsonNodes), 1, "", 0},
        {"json_past_limit", json(kMaxJsonNodes + 1), 0, "JSON quá lớn (tối đa 2000000 giá trị)", 1},
        {"json_list_past_limit", "[" + std::string(R"({"type":"direct"},)") + values(kMaxJsonNodes) + "]", 0,
         "JSON quá lớn (tối đa 2000000 giá trị)", 1},
        {"json_number_out_of_range", json_head + "\n\"x\":1e999}", 0, "JSON không hợp lệ", 2},
        {"yaml_at_limit", yaml(YamlLimits{}.max_nodes), 1, "", 0},
        {"yaml_past_limit", yaml(YamlLimits{}.max_nodes + 1), 0, "YAML quá lớn (tối đa 2000000 giá trị)", 1},
        {"yaml_fault_after_the_list", yaml_head + "x: \"open\n", 0, "YAML không hợp lệ", 4},
    };
    for (const auto& c : cases) expect_outcome(c);
}

// Aliases that copy more than the text allows are refused as that, not as a document of too many values: a
// few values copying a long anchor over and over.
TEST(Bounds, AliasesCopyingTooMuchAreRefusedSayingSo) {
    const std::string anchor = "a: &big " + std::string(1 << 20, 'x') + "\n";
    auto uses = [&](int n) {
        std::string out = anchor + "proxies:\n  - {type: socks5, server: 1.2.3.4, port: 1080, x: [";
        for (int i = 0; i < n; ++i) out += i ? ", *big" : "*big";
        return out + "]}\n";
    };
    const std::string five = uses(5);
    const std::string limit = std::to_string(YamlLimits{}.alias_bytes(five.size()));
    const OutcomeCase cases[] = {
        {"one_use", uses(1), 1, "", 0},
        {"five_uses", five, 0, "YAML có alias chép quá nhiều (tối đa " + limit + " byte)", 1},
    };
    for (const auto& c : cases) expect_outcome(c);
}

// What stands beside the proxies is read, never built: millions of values under another root key import the
// one proxy, and an entry of more values than a proxy can hold is refused alone, saying the limit, at its
// line (an outbound without a tag at the first); the entries around it are read. Anchors under another root
// key still serve the list's aliases.
TEST(Bounds, ValuesBesideTheProxiesAreReadNotBuilt) {
    const std::string many = values(YamlLimits{}.max_nodes - 20);
    const std::string over_entry = values(kMaxEntryValues + 1), within_entry = values(kMaxEntryValues - 20);
    const std::string socks = "{type: socks5, server: 1.2.3.4, port: 1080}";
    const std::string outbound = R"({"type":"socks","server":"1.2.3.4","server_port":1080})";
    const std::string refused = "Mục proxy quá lớn (tối đa 10000 giá trị)";
    const std::string copied =
        "proxies:\n  - &big {type: socks5, server: 1.2.3.4, port: 1080, x: " + over_entry + "}\n  - *big\n";
    const OutcomeCase cases[] = {
        {"yaml_root_key_after", "proxies:\n  - " + socks + "\nother: " + many + "\n", 1, "", 0},
        {"yaml_root_key_before", "other: " + many + "\nproxies:\n  - " + socks + "\n", 1, "", 0},
        {"yaml_second_proxies_key", "proxies:\n  - " + socks + "\nproxies: " + many + "\n", 1, "", 0},
        {"yaml_entry_over",
         "proxies:\n  - " + socks + "\n  - type: socks5\n    server: 1.2.3.5\n    x: " + over_entry +
             "\n  - {type: socks5, server: 1.2.3.6, port: 1080}\n",
         2, refused, 3},
        {"yaml_entry_of_millions", "proxies:\n  - {type: socks5, x: " + many + "}\n  - " + socks + "\n", 1,
         refused, 2},
        {"yaml_entry_within",
         "proxies:\n  - type: socks5\n    server: 1.2.3.4\n    port: 1080\n    x: " + within_entry + "\n", 1,
         "", 0},
        {"yaml_anchor_beside_the_list",
         "defaults: &d {type: socks5, port: 1080}\nother: [&s 1.2.3.4]\nproxies:\n  - <<: *d\n    server: "
         "*s\n",
         1, "", 0},
        {"yaml_anchored_entry_over",
         "proxies:\n  - &big {type: socks5, server: 1.2.3.4, port: 1080, x: " + over_entry + "}\n  - " +
             socks + "\n",
         1, refused, 2},
        // Its copy for the anchor and the alias's copy: megabytes of values from a text of kilobytes.
        {"yaml_anchored_entry_copied", copied, 0,
         "YAML có alias chép quá nhiều (tối đa " + std::to_string(YamlLimits{}.alias_bytes(copied.size())) +
             " byte)",
         1},
        {"json_root_key", R"({"other":)" + many + R"(,"outbounds":[)" + outbound + "]}", 1, "", 0},
        {"json_entry_over",
         "{\"outbounds\":[\n" + outbound + R"(,
{"type":"socks","x":)" +
             over_entry + "},\n" + outbound + "]}",
         1, "mục 2: " + refused, 1},  // no tag to find its line by: its place tells it
        {"json_entry_of_millions", R"({"outbounds":[{"type":"socks","x":)" + many + "}]}", 0, refused, 1},
        {"json_entry_within",
         R"({"outbounds":[{"type":"socks","server":"1.2.3.4","server_port":1080,"x":)" + within_entry + "}]}",
         1, "", 0},
    };
    for (const auto& c : cases) expect_outcome(c);
}

struct NodeCase {
    const char* name;
    std::string yaml;
    std::size_t max_nodes;
    bool ok;
};

class YamlNodeBudget : public ::testing::TestWithParam<NodeCase> {};

// Keys, values, lists, mappings and the copies an alias makes all count.
TEST_P(YamlNodeBudget, CountsEveryNodeBuilt) {
    YamlLimits limits;
    limits.max_nodes = GetParam().max_nodes;
    auto doc = read_yaml(GetParam().yaml, limits);
    EXPECT_EQ(doc.has_value(), GetParam().ok);
    if (!doc) {
        EXPECT_EQ(doc.error().message, kTooLarge);
        EXPECT_GE(doc.error().line, 1u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, YamlNodeBudget,
    ::testing::Values(
        NodeCase{"flat_fits", "a: [1, 2, 3]\n", 6, true}, NodeCase{"flat_over", "a: [1, 2, 3]\n", 5, false},
        NodeCase{"keys_count", "a: 1\nb: 2\n", 5, true}, NodeCase{"keys_over", "a: 1\nb: 2\n", 4, false},
        // root, a, the list and its two items; b and the copy of the list with its items.
        NodeCase{"alias_fits", "a: &x [1, 2]\nb: *x\n", 9, true},
        NodeCase{"alias_over", "a: &x [1, 2]\nb: *x\n", 8, false}, NodeCase{"empty_document", "", 0, true},
        // A merge key costs what its alias copies: root, a, the mapping, k and 1; b, its mapping, the "<<"
        // key and the copy of the mapping with its value.
        NodeCase{"merge_fits", "a: &x {k: 1}\nb: {<<: *x}\n", 10, true},
        NodeCase{"merge_over", "a: &x {k: 1}\nb: {<<: *x}\n", 9, false}),
    [](const auto& info) { return std::string(info.param.name); });

// A text of nothing but refusals lists the first ones and counts the rest in one closing failure, at the
// first refusal not listed; proxies after the cut are still read.
TEST(Bounds, RefusalsBeyondTheListAreCountedInOneFailure) {
    struct Case {
        const char* name;
        std::string text;
        std::size_t refused;
        std::uint64_t first_unlisted_line;
        std::string first_unlisted_text;
    };
    std::string lines;
    for (std::size_t i = 0; i < 30'000; ++i) lines += "x\n";
    lines += "socks5://1.2.3.4:1080\n";
    std::string secret_lines;
    for (std::size_t i = 0; i < kMaxListedFailures + 1; ++i)
        secret_lines += "trojan://hunter2secret@h.example:99999\n";
    secret_lines += "socks5://1.2.3.4:1080\n";
    std::string json = "{\"outbounds\":[{\"type\":\"socks\",\"server\":\"1.2.3.4\",\"server_port\":1}";
    for (std::size_t i = 0; i < 20'000; ++i) json += ",0";
    json += "]}";
    const Case cases[] = {
        {"lines", lines, 30'000, kMaxListedFailures + 1, "***"},
        {"secrets", secret_lines, kMaxListedFailures + 1, kMaxListedFailures + 1,
         "trojan://***@h.example:99999"},
        {"json", json, 20'000, 1, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto outcome = import_text(c.text, PlainKind::Http);
        ASSERT_EQ(outcome.proxies.size(), 1u);
        ASSERT_EQ(outcome.failures.size(), kMaxListedFailures + 1);
        // Entries of a one-line list are told apart by their place in it; the refusal is the same.
        auto unplaced = [](std::string_view reason) { return reason.substr(reason.find(": ") + 2); };
        if (c.name == std::string_view("json")) {
            EXPECT_EQ(outcome.failures[0].reason, "mục 2: outbound không phải object");
            EXPECT_EQ(unplaced(outcome.failures[kMaxListedFailures - 1].reason),
                      unplaced(outcome.failures[0].reason));
        } else {
            EXPECT_EQ(outcome.failures[kMaxListedFailures - 1].reason, outcome.failures[0].reason);
        }
        const auto& last = outcome.failures.back();
        EXPECT_EQ(last.reason, unlisted_text(c.refused - kMaxListedFailures));
        EXPECT_EQ(last.line, c.first_unlisted_line);
        if (!c.first_unlisted_text.empty()) {
            EXPECT_EQ(last.text, c.first_unlisted_text);
        }
        EXPECT_EQ(last.text.find("hunter2secret"), std::string::npos);
    }
}

TEST(Bounds, ExactlyTheListedNumberOfRefusalsHasNoClosingFailure) {
    std::string lines;
    for (std::size_t i = 0; i < kMaxListedFailures; ++i) lines += "x\n";
    auto outcome = import_text(lines, PlainKind::Http);
    ASSERT_EQ(outcome.failures.size(), kMaxListedFailures);
    EXPECT_EQ(outcome.failures.back().line, kMaxListedFailures);
    EXPECT_EQ(outcome.failures.back().reason, outcome.failures.front().reason);
}

// Realistic large files: tens of thousands of full proxies, each of a few dozen values.
TEST(Bounds, LargeRealConfigurationsStillImportWhole) {
    constexpr std::size_t kCount = 40'000;
    std::string json = "{\"outbounds\":[\n";
    std::string yaml = "proxies:\n";
    for (std::size_t i = 0; i < kCount; ++i) {
        auto host = "h" + std::to_string(i) + ".example.com";
        auto port = std::to_string(1 + i % 60000);
        json +=
            std::string(i ? ",\n" : "") + R"(  {"type":"vless","tag":"p)" + std::to_string(i) +
            R"(","server":")" + host + R"(","server_port":)" + port +
            R"(,"uuid":"0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0","flow":"xtls-rprx-vision","tls":{"enabled":true,)"
            R"("server_name":"sni.example.com","insecure":false,"alpn":["h2","http/1.1"],)"
            R"("utls":{"enabled":true,"fingerprint":"chrome"}},"transport":{"type":"ws","path":"/ws",)"
            R"("headers":{"Host":"cdn.example.com"}}})";
        yaml += "  - {name: p" + std::to_string(i) + ", type: vless, server: " + host + ", port: " + port +
                ", uuid: 0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0, tls: true, servername: sni.example.com, "
                "alpn: [h2, http/1.1], client-fingerprint: chrome, network: ws, ws-opts: {path: /ws, "
                "headers: {Host: cdn.example.com}}}\n";
    }
    json += "\n]}\n";
    ASSERT_GT(json.size(), kEightMb * 3 / 4);
    for (const auto* text : {&json, &yaml}) {
        auto outcome = import_text(*text, PlainKind::Http);
        EXPECT_TRUE(outcome.failures.empty()) << outcome.failures.front().reason;
        EXPECT_EQ(outcome.proxies.size(), kCount);
        EXPECT_EQ(outcome.duplicates, 0u);
    }
}

}  // namespace
}  // namespace kavrel::import

namespace kavrel::import {
namespace {

// A value that is no secret is bounded as a line is: an entry with a longer path, host or list of addresses
// is refused alone, saying which; one at the bound is read.
TEST(Bounds, ValuesLongerThanALineAreRefusedWithTheirEntry) {
    const std::string priv = "yAnz5TF+lXXJte14tji3zlMNq+hd2rYUIgJBgB3fBmk=";
    const std::string pub = "xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg=";
    auto vless = [](std::size_t path) {
        return "proxies:\n  - {type: vless, server: h.example, port: 443, uuid: "
               "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0, network: ws, ws-opts: {path: /" +
               std::string(path - 1, 'p') + "}}\n";
    };
    auto wireguard = [&](std::size_t addresses) {
        std::string out = "[Interface]\nPrivateKey = " + priv + "\n";
        for (std::size_t i = 0; i < addresses; ++i)
            out += "Address = 10.0." + std::to_string(i / 256) + "." + std::to_string(i % 256) + "/32\n";
        return out + "[Peer]\nPublicKey = " + pub + "\nEndpoint = 192.0.2.1:51820\n";
    };
    const OutcomeCase cases[] = {
        {"path_at_the_bound", vless(16384), 1, "", 0},
        {"path_past_it", vless(16385), 0, "path dài quá 16384 byte", 2},
        {"addresses_within", wireguard(1000), 1, "", 0},
        {"addresses_past_it", wireguard(1400), 0, "local_address dài quá 16384 byte", 1},
    };
    for (const auto& c : cases) expect_outcome(c);
}

}  // namespace
}  // namespace kavrel::import
