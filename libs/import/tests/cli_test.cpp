#include <gtest/gtest.h>

#include <string>

#include "kavrel/testkit/testkit.hpp"

namespace kavrel::import {
namespace {

std::string tool() {
    return (testkit::build_dir() / "tools/kavrel-dev/kavrel-dev").string();
}

struct CliCase {
    std::vector<std::string> args;
    std::string input;
    int exit_code;
    std::string out;
};

TEST(DevTool, ImportAndExportCommands) {
    const CliCase cases[] = {
        {{"import-line", "socks5://u:p@1.2.3.4:1080#n"},
         "",
         0,
         R"({"name":"n","server":"1.2.3.4","port":1080,"protocol":{"type":"socks5","username":"u","password":"p"}})"
         "\n"},
        {{"import-line", "--socks5", "1.2.3.4:1080"},
         "",
         0,
         R"({"name":"socks5 1.2.3.4:1080","server":"1.2.3.4","port":1080,"protocol":{"type":"socks5","username":null,"password":null}})"
         "\n"},
        {{"import-line", "alice:hunter2:myhost:80"}, "", 1, "cổng không hợp lệ: ***\n"},
        {{"import"},
         "socks5://1.2.3.4:1080\nsocks5://1.2.3.4:1080#again\nalice:hunter2:myhost:80\n",
         0,
         R"({"proxies":[{"name":"socks5 1.2.3.4:1080","server":"1.2.3.4","port":1080,"protocol":{"type":"socks5","username":null,"password":null}}],"failures":[{"line":3,"text":"***:***:***","reason":"cổng không hợp lệ: ***"}],"duplicates":1})"
         "\n"},
        {{"export"},
         R"({"name":"n","server":"h","port":1,"protocol":{"type":"trojan","password":"p w","transport":null,"tls":null}})",
         0,
         "trojan://p%20w@h:1#n\n"},
        {{"export"},
         R"({"name":"n","server":"h","port":1,"protocol":{"type":"tuic","uuid":"u","password":"p","congestion_control":null,"udp_relay_mode":null,"tls":{"server_name":null,"insecure":false,"alpn":[],"fingerprint":null,"reality":{"public_key":"k","short_id":null}}}})",
         1,
         "không xuất được thành link: TUIC có REALITY\n"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> argv{tool()};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        auto r = testkit::run(argv, c.input);
        EXPECT_EQ(r.exit_code, c.exit_code) << c.args[0] << " " << r.out;
        EXPECT_EQ(r.out, c.out) << c.args[0];
    }
}

}  // namespace
}  // namespace kavrel::import
