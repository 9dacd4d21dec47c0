// kavrel-dev config, run as the real program: the document, the refusal texts and the exit codes.
#include <gtest/gtest.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "kavrel/testkit/testkit.hpp"

namespace kavrel::singbox {
namespace {

// The user name "u" is looked for in the printed outbound, and the refusal cases reuse this proxy
// when the fault lies in the options.
const std::string kSocks =
    R"({"name":"my proxy","server":"203.0.113.5","port":1080,"protocol":{"type":"socks5","username":"u","password":"p"}})";

// Passes the proxy as a file and the options through standard input, which "-" selects. The
// ofstream is a temporary destroyed at the end of its statement, so the file is flushed and closed
// before the program starts, and `dir` keeps it on disk until run returns.
testkit::CommandResult config(const std::string& proxy, const std::string& options) {
    testkit::TempDir dir("kavrel-dev-config");
    std::ofstream(dir / "proxy.json") << proxy;
    return testkit::run({(testkit::build_dir() / "tools/kavrel-dev/kavrel-dev").string(), "config",
                         (dir / "proxy.json").string(), "-"},
                        options);
}

TEST(DevConfig, PrintsTheDocumentForTheOptions) {
    auto r = config(kSocks, R"({"local_mode":true,"mixed_port":3128,"clash":{"port":9090,"secret":"s3"},
                                "dns_remote":"tls://dns.google","routing":{"mode":"rulesOnly","rules":[],"bypass":[]}})");
    ASSERT_EQ(r.exit_code, 0) << r.out;
    auto doc = nlohmann::json::parse(r.out);
    // The options do not mention the system proxy, so set_system_proxy being true shows that it is
    // on by default in local mode.
    EXPECT_EQ(doc["inbounds"], nlohmann::json::parse(R"([{"listen":"127.0.0.1","listen_port":3128,
        "set_system_proxy":true,"tag":"mixed-in","type":"mixed"}])"));
    EXPECT_EQ(doc["experimental"]["clash_api"]["external_controller"], "127.0.0.1:9090");
    EXPECT_EQ(doc["dns"]["servers"][1]["type"], "tls");
    EXPECT_EQ(doc["route"]["final"], "direct");
    EXPECT_EQ(doc["outbounds"][0]["username"], "u");
    // Pretty and sorted: the first key of the document is "dns", on its own line.
    EXPECT_TRUE(r.out.starts_with("{\n  \"dns\": {\n")) << r.out;
}

// An empty object is valid input: it selects whole-machine mode, mixed port 2080, the default
// resolver and no Clash API.
TEST(DevConfig, EmptyOptionsMeanTheDefaults) {
    auto r = config(kSocks, "{}");
    ASSERT_EQ(r.exit_code, 0) << r.out;
    auto doc = nlohmann::json::parse(r.out);
    EXPECT_EQ(doc["inbounds"][0]["type"], "tun");
    EXPECT_EQ(doc["inbounds"][1]["listen_port"], 2080);
    EXPECT_EQ(doc["dns"]["servers"][1]["server"], "1.1.1.1");
    EXPECT_FALSE(doc.contains("experimental"));
}

TEST(DevConfig, RefusesWithTheTextAndExitCode) {
    struct Case {
        std::string proxy, options;
        int exit_code;
        std::string output;
    };
    // The first five cases parse and are refused while building; the last four fail in parsing and
    // get the "options:" prefix. Columns count from 1 and point at the last character read. In
    // `{"mixed_port":70000}` the number fills columns 15 to 19, hence 19; in the duplicate case,
    // 25 is the closing quote of the second key.
    const Case cases[] = {
        {kSocks, R"({"mixed_port":0})", 1, "cổng mixed không được bằng 0\n"},
        {kSocks, R"({"tun_interface":"a b"})", 1, "tên card mạng ảo không hợp lệ: a b\n"},
        {kSocks, R"({"dns_remote":" "})", 1, "địa chỉ DNS từ xa không hợp lệ: trống ( )\n"},
        {kSocks, R"({"clash":{"port":1,"secret":""}})", 1, "Clash API cần secret khác rỗng\n"},
        {R"({"name":"my proxy","server":" ","port":1080,"protocol":{"type":"socks5"}})", "{}", 1,
         "proxy \"my proxy\" không hợp lệ: thiếu địa chỉ máy chủ\n"},
        {kSocks, R"({"mixed_port":70000})", 1,
         "options: invalid value: integer `70000`, expected u16 at line 1 column 19\n"},
        {kSocks, R"({"local_mode":1})", 1,
         "options: invalid type: integer `1`, expected a boolean at line 1 column 15\n"},
        {kSocks, R"({"clash":{"port":1}})", 1, "options: missing field `secret` at line 1 column 19\n"},
        {kSocks, R"({"fake_ip":true,"fake_ip":false})", 1,
         "options: duplicate field `fake_ip` at line 1 column 25\n"},
    };
    for (const auto& c : cases) {
        auto r = config(c.proxy, c.options);
        EXPECT_EQ(r.exit_code, c.exit_code) << c.options;
        EXPECT_EQ(r.out, c.output) << c.options;
    }
}

// One input stream cannot supply two documents, so "-" for both is a usage error. It exits with 2,
// which keeps it apart from the 1 used for refused input.
TEST(DevConfig, NeedsTwoInputs) {
    auto r =
        testkit::run({(testkit::build_dir() / "tools/kavrel-dev/kavrel-dev").string(), "config", "-", "-"});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.out, "usage: kavrel-dev config PROXY_JSON_FILE|- OPTIONS_JSON_FILE|-\n");
}

}  // namespace
}  // namespace kavrel::singbox
