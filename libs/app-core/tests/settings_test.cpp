// settings.json: defaults, partial documents, every invalid form, and the written file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>

#include "kavrel/core/settings.hpp"
#include "kavrel/core/settings/commands.hpp"
#include "kavrel/json/writer.hpp"
#include "kavrel/testkit/testkit.hpp"

namespace kavrel::core {
namespace {

std::string read_file(const std::filesystem::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

class SettingsFile : public ::testing::Test {
  protected:
    testkit::TempDir dir{"kavrel-settings"};
    std::filesystem::path path = dir / "settings.json";
    Settings load_text(const std::string& text) {
        std::ofstream(path, std::ios::binary) << text;
        return Settings::load(path);
    }
};

TEST_F(SettingsFile, MissingFileGivesDefaultsWithTheDefaultRouting) {
    Settings s = Settings::load(path);
    EXPECT_EQ(s, Settings{});
    EXPECT_EQ(s.mode, ConnMode::Tun);
    EXPECT_EQ(s.rotate_minutes, 10u);
    EXPECT_EQ(s.language, "auto");
    EXPECT_EQ(s.routing.bypass.size(), 7u);
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(SettingsFile, PartialDocumentsKeepTheRestAtDefaults) {
    Settings empty = load_text("{}");
    Settings want;
    want.routing = model::Routing{};  // an absent routing key is an empty routing
    EXPECT_EQ(empty, want);
    EXPECT_TRUE(empty.routing.bypass.empty());

    Settings s = load_text(R"({"mode":"systemProxy","theme":"dark","unknown":[1,{"a":2}],"other":{"x":[]},
        "rotateMinutes":0,"lastProxyId":-5,"rotateGroup":null,"lastSeenVersion":"1.2","dns":"quad9",
        "routing":{"mode":"rulesOnly","rules":[],"bypass":["localhost"]}})");
    EXPECT_EQ(s.mode, ConnMode::SystemProxy);
    EXPECT_EQ(s.theme, Theme::Dark);
    EXPECT_EQ(s.rotate_minutes, 0u);
    EXPECT_EQ(s.last_proxy_id, -5);
    EXPECT_EQ(s.last_seen_version, "1.2");
    EXPECT_EQ(s.dns, DnsChoice::Quad9);
    EXPECT_EQ(s.routing.mode, model::RouteMode::RulesOnly);
    EXPECT_EQ(s.routing.bypass, std::vector<std::string>{"localhost"});
    EXPECT_EQ(s.kill_switch, true);
    EXPECT_EQ(load_text(R"({"rotateMinutes":5000})").rotate_minutes, 5000u);
    EXPECT_EQ(load_text(R"({"lastProxyId":9223372036854775807})").last_proxy_id, INT64_MAX);
    EXPECT_EQ(load_text(R"({"rotateMinutes":4294967295})").rotate_minutes, 4294967295u);
}

TEST_F(SettingsFile, AnyInvalidFormGivesEveryDefault) {
    // Nesting counts the outer object as level 1.
    auto nested = [](int levels) {
        return R"({"theme":"dark","x":)" + std::string(levels - 1, '[') + std::string(levels - 1, ']') + "}";
    };
    EXPECT_EQ(load_text(nested(127)).theme, Theme::Dark);

    const std::pair<std::string, std::string> cases[] = {
        {"empty file", ""},
        {"only a bracket", "["},
        {"an array", R"(["tun"])"},
        {"mode in capitals", R"({"theme":"dark","mode":"TUN"})"},
        {"unknown theme", R"({"theme":"blue"})"},
        {"flag as string", R"({"theme":"dark","killSwitch":"true"})"},
        {"negative minutes", R"({"theme":"dark","rotateMinutes":-1})"},
        {"fraction minutes", R"({"theme":"dark","rotateMinutes":1.5})"},
        {"exponent minutes", R"({"theme":"dark","rotateMinutes":1e1})"},
        {"minutes over 32 bits", R"({"theme":"dark","rotateMinutes":4294967296})"},
        {"language null", R"({"theme":"dark","language":null})"},
        {"null flag", R"({"theme":"dark","hotkeys":null})"},
        {"id over 64 bits", R"({"theme":"dark","lastProxyId":9223372036854775808})"},
        {"repeated key", R"({"theme":"dark","theme":"light"})"},
        {"byte-order mark", "\xEF\xBB\xBF{\"theme\":\"dark\"}"},
        {"text after the value", R"({"theme":"dark"} x)"},
        {"second value", R"({"theme":"dark"}{})"},
        {"bad UTF-8", "{\"theme\":\"dark\",\"language\":\"\xff\"}"},
        {"nested 128 deep", nested(128)},
    };
    for (const auto& [name, text] : cases) EXPECT_EQ(load_text(text), Settings{}) << name;
}

TEST_F(SettingsFile, ABadRoutingAloneFallsBackToTheDefaultRouting) {
    const std::pair<std::string, std::string> cases[] = {
        {"null", "null"},
        {"string", "\"all\""},
        {"unknown rule kind",
         R"({"rules":[{"id":"a","enabled":true,"kind":"port","value":"80","action":"proxy"}]})"},
        {"unknown key", R"({"mode":"all","extra":1})"},
    };
    for (const auto& [name, routing] : cases) {
        Settings s = load_text(R"({"theme":"light","routing":)" + routing + "}");
        EXPECT_EQ(s.theme, Theme::Light) << name;
        EXPECT_EQ(s.routing, model::Routing::make_default()) << name;
    }
}

TEST_F(SettingsFile, SavingTheDefaultsWritesEveryKeySorted) {
    ASSERT_TRUE(Settings{}.save(path));
    const std::string want = R"({
  "autoCheckUpdate": true,
  "autoConnect": false,
  "autostart": false,
  "bypassLan": true,
  "dns": "cloudflare",
  "hotkeys": true,
  "ipv6": "block",
  "killSwitch": true,
  "language": "auto",
  "lastProxyId": null,
  "lastSeenVersion": null,
  "mode": "tun",
  "rotateEnabled": false,
  "rotateGroup": null,
  "rotateMinutes": 10,
  "rotateOrder": "sequential",
  "rotateSkipDead": true,
  "rotateUseIpLink": false,
  "routing": {
    "bypass": [
      "localhost",
      "127.0.0.1",
      "::1",
      "<local>",
      "10.0.0.0/8",
      "172.16.0.0/12",
      "192.168.0.0/16"
    ],
    "mode": "all",
    "rules": []
  },
  "theme": "system"
})";
    EXPECT_EQ(read_file(path), want);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600);
}

TEST_F(SettingsFile, SaveAndLoadRoundTrip) {
    Settings s;
    s.mode = ConnMode::SystemProxy;
    s.ipv6 = Ipv6Choice::Allow;
    s.last_proxy_id = 42;
    s.language = "pt_BR";
    s.rotate_group = "Nhóm một";
    s.rotate_order = RotateOrder::Random;
    s.routing.rules.push_back(
        model::RouteRule{"r1", true, model::RuleKind::Domain, "example.com", model::RuleAction::Direct});
    ASSERT_TRUE(s.save(path));
    EXPECT_EQ(Settings::load(path), s);
}

TEST_F(SettingsFile, AFailedSaveKeepsThePreviousFile) {
    ASSERT_TRUE(Settings{}.save(path));
    std::string before = read_file(path);
    Settings s;
    s.theme = Theme::Dark;
    auto r = s.save(dir / "missing" / "settings.json");
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("Không ghi được tệp: lỗi ghi tệp cấu hình: ")) << r.error();
    std::filesystem::create_directory(dir / "blocked.json");
    r = s.save(dir / "blocked.json");
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("Không ghi được tệp: ")) << r.error();
    EXPECT_EQ(read_file(path), before);
}

TEST(SettingsValue, FromJsonReadsAParsedValue) {
    auto s = parse_settings(R"({"autostart":true,"routing":{"mode":"all","rules":[],"bypass":[]}})");
    ASSERT_TRUE(s);
    EXPECT_TRUE(s->autostart);
    auto bad = parse_settings(R"({"autostart":1})");
    ASSERT_FALSE(bad);
    EXPECT_FALSE(bad.error().message.empty());
}

// The file's document (keys sorted) and the page's answer (declaration order) of the same records, byte for
// byte, and each read back: every field at a value other than its default, the limits of the numbers, texts
// that need escaping.
TEST(SettingsForms, FileAndPageWriteEveryField) {
    Settings changed;
    changed.mode = ConnMode::SystemProxy;
    changed.ipv6 = Ipv6Choice::Allow;
    changed.bypass_lan = false;
    changed.dns = DnsChoice::Quad9;
    changed.kill_switch = false;
    changed.autostart = true;
    changed.auto_connect = true;
    changed.last_proxy_id = INT64_MIN;
    changed.theme = Theme::Dark;
    changed.language = "vi";
    changed.last_seen_version = "1.2.3";
    changed.auto_check_update = false;
    changed.rotate_enabled = true;
    changed.rotate_minutes = UINT32_MAX;
    changed.rotate_group = "Nhóm \"A\"\t\\\x01/";
    changed.rotate_order = RotateOrder::Random;
    changed.rotate_skip_dead = false;
    changed.rotate_use_ip_link = true;
    changed.hotkeys = false;
    changed.routing.mode = model::RouteMode::RulesOnly;
    changed.routing.rules.push_back(
        model::RouteRule{"r1", false, model::RuleKind::App, "firefox", model::RuleAction::Block});
    changed.routing.bypass = {};
    Settings other;
    other.theme = Theme::Light;
    other.dns = DnsChoice::Google;
    other.last_proxy_id = INT64_MAX;
    other.language = "";
    other.rotate_group = "";
    other.rotate_minutes = 0;
    struct Case {
        std::string name;
        Settings settings;
        std::string file;
        std::string page;
    };
    const Case cases[] = {
        {"defaults", Settings{},
         R"({"autoCheckUpdate":true,"autoConnect":false,"autostart":false,"bypassLan":true,)"
         R"("dns":"cloudflare","hotkeys":true,"ipv6":"block","killSwitch":true,"language":"auto",)"
         R"("lastProxyId":null,"lastSeenVersion":null,"mode":"tun","rotateEnabled":false,)"
         R"("rotateGroup":null,"rotateMinutes":10,"rotateOrder":"sequential","rotateSkipDead":true,)"
         R"("rotateUseIpLink":false,"routing":{"bypass":["localhost","127.0.0.1","::1","<local>",)"
         R"("10.0.0.0/8","172.16.0.0/12","192.168.0.0/16"],"mode":"all","rules":[]},"theme":"system"})",
         R"({"mode":"tun","ipv6":"block","bypassLan":true,"dns":"cloudflare","killSwitch":true,)"
         R"("autostart":false,"autoConnect":false,"lastProxyId":null,"theme":"system","language":"auto",)"
         R"("lastSeenVersion":null,"autoCheckUpdate":true,"rotateEnabled":false,"rotateMinutes":10,)"
         R"("rotateGroup":null,"rotateOrder":"sequential","rotateSkipDead":true,"rotateUseIpLink":false,)"
         R"("hotkeys":true,"routing":{"mode":"all","rules":[],"bypass":["localhost","127.0.0.1","::1",)"
         R"("<local>","10.0.0.0/8","172.16.0.0/12","192.168.0.0/16"]}})"},
        {"every field changed", changed,
         R"({"autoCheckUpdate":false,"autoConnect":true,"autostart":true,"bypassLan":false,"dns":"quad9",)"
         R"("hotkeys":false,"ipv6":"allow","killSwitch":false,"language":"vi",)"
         R"("lastProxyId":-9223372036854775808,"lastSeenVersion":"1.2.3","mode":"systemProxy",)"
         R"("rotateEnabled":true,"rotateGroup":"Nhóm \"A\"\t\\\u0001/","rotateMinutes":4294967295,)"
         R"("rotateOrder":"random","rotateSkipDead":false,"rotateUseIpLink":true,"routing":{"bypass":[],)"
         R"("mode":"rulesOnly","rules":[{"action":"block","enabled":false,"id":"r1","kind":"app",)"
         R"("value":"firefox"}]},"theme":"dark"})",
         R"({"mode":"systemProxy","ipv6":"allow","bypassLan":false,"dns":"quad9","killSwitch":false,)"
         R"("autostart":true,"autoConnect":true,"lastProxyId":-9223372036854775808,"theme":"dark",)"
         R"("language":"vi","lastSeenVersion":"1.2.3","autoCheckUpdate":false,"rotateEnabled":true,)"
         R"("rotateMinutes":4294967295,"rotateGroup":"Nhóm \"A\"\t\\\u0001/","rotateOrder":"random",)"
         R"("rotateSkipDead":false,"rotateUseIpLink":true,"hotkeys":false,"routing":{"mode":"rulesOnly",)"
         R"("rules":[{"id":"r1","enabled":false,"kind":"app","value":"firefox","action":"block"}],)"
         R"("bypass":[]}})"},
        {"limits and empty texts", other,
         R"({"autoCheckUpdate":true,"autoConnect":false,"autostart":false,"bypassLan":true,)"
         R"("dns":"google","hotkeys":true,"ipv6":"block","killSwitch":true,"language":"",)"
         R"("lastProxyId":9223372036854775807,"lastSeenVersion":null,"mode":"tun","rotateEnabled":false,)"
         R"("rotateGroup":"","rotateMinutes":0,"rotateOrder":"sequential","rotateSkipDead":true,)"
         R"("rotateUseIpLink":false,"routing":{"bypass":["localhost","127.0.0.1","::1","<local>",)"
         R"("10.0.0.0/8","172.16.0.0/12","192.168.0.0/16"],"mode":"all","rules":[]},"theme":"light"})",
         R"({"mode":"tun","ipv6":"block","bypassLan":true,"dns":"google","killSwitch":true,)"
         R"("autostart":false,"autoConnect":false,"lastProxyId":9223372036854775807,"theme":"light",)"
         R"("language":"","lastSeenVersion":null,"autoCheckUpdate":true,"rotateEnabled":false,)"
         R"("rotateMinutes":0,"rotateGroup":"","rotateOrder":"sequential","rotateSkipDead":true,)"
         R"("rotateUseIpLink":false,"hotkeys":true,"routing":{"mode":"all","rules":[],)"
         R"("bypass":["localhost","127.0.0.1","::1","<local>","10.0.0.0/8","172.16.0.0/12",)"
         R"("192.168.0.0/16"]}})"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(json::dump(c.settings.to_json()), c.file) << c.name;
        EXPECT_EQ(to_ui_json(c.settings), c.page) << c.name;
        // Each key is read back into the member it was written from, in either order.
        EXPECT_EQ(parse_settings(c.file).value_or(Settings{}), c.settings) << c.name;
        EXPECT_EQ(parse_settings(c.page).value_or(Settings{}), c.settings) << c.name;
    }
}

}  // namespace
}  // namespace kavrel::core
