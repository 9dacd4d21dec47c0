// The product configuration and the test configuration that may replace its outside addresses and keys.
#include "kavrel/commands/app_config.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "kavrel/testkit/testkit.hpp"

namespace kavrel::commands::test {
namespace {

// Pins the fixed product values and checks that the install path is passed through. The update
// address is only checked for https, so it can change without breaking this test.
TEST(AppConfig, ProductValues) {
    auto c = product_core_config("/opt/kavrel", "/home/u/.config/vn.telmor.kavrel/seal.key");
    EXPECT_EQ(c.version, "1.10.0");
    EXPECT_EQ(c.app_id, "kavrel");
    EXPECT_EQ(c.install_dir, "/opt/kavrel");
    EXPECT_EQ(c.update_key.size(), 44u);
    EXPECT_TRUE(c.update_url.starts_with("https://"));
    EXPECT_FALSE(c.tun_only);
}

TEST(AppConfig, TestConfigurationFile) {
    testkit::TempDir dir{"kavrel-testconf"};
    // 43 letters plus the "=" added in the JSON make the 44 characters that the key check demands.
    const std::string key(43, 'A');
    struct Case {
        std::string text;
        std::string error;  // empty: accepted
    };
    // An empty object is accepted and changes are optional, while wrong types, unknown keys,
    // repeated keys and a non-object must each be refused with a telling message.
    const Case cases[] = {
        {R"({"updateUrl":"http://127.0.0.1:9/feed","updateKey":")" + key + R"(="})", ""},
        {R"({})", ""},
        {R"({"updateKey":"short"})", "test configuration: \"updateKey\" must be 44 Base64 characters"},
        {R"({"updateUrl":5})", "test configuration: \"updateUrl\" must be a string"},
        {R"({"serviceKey":"x"})", "test configuration: unknown key \"serviceKey\""},
        {R"([])", "not an object"},
        {R"({"updateUrl":"a","updateUrl":"b"})", "duplicate field"},
    };
    for (const auto& c : cases) {
        // The stream is a temporary, so the file is flushed and closed at the end of the
        // statement, before apply_test_config reads it. Truncating removes the previous case's
        // text.
        std::ofstream(dir / "t.json", std::ios::trunc) << c.text;
        auto config = product_core_config("/opt/kavrel", "/k");
        // This copy shows that a refused file leaves the update address and key as they were.
        auto before = config;
        auto r = apply_test_config(dir / "t.json", config);
        if (c.error.empty()) {
            ASSERT_TRUE(r) << c.text << ": " << r.error();
        } else {
            ASSERT_FALSE(r) << c.text;
            // Only a part of the message is compared, so an error may carry further detail around
            // it.
            EXPECT_NE(r.error().find(c.error), std::string::npos) << r.error();
            EXPECT_EQ(config.update_url, before.update_url);
            EXPECT_EQ(config.update_key, before.update_key);
        }
    }
    std::ofstream(dir / "t.json", std::ios::trunc)
        << R"({"updateUrl":"http://127.0.0.1:9/feed","updateKey":")" + key + R"(="})";
    auto config = product_core_config("/opt/kavrel", "/k");
    // The loop above checks acceptance only; here the accepted values must also reach the
    // configuration.
    ASSERT_TRUE(apply_test_config(dir / "t.json", config));
    EXPECT_EQ(config.update_url, "http://127.0.0.1:9/feed");
    EXPECT_EQ(config.update_key, key + "=");
    // A missing file is an error and isn't treated as an empty configuration.
    EXPECT_FALSE(apply_test_config(dir / "none.json", config));

    // Every outside address and the CA file, so no test request leaves loopback.
    std::ofstream(dir / "t.json", std::ios::trunc)
        << R"({"latencyUrl":"http://127.0.0.1:1/l","ipApiUrl":"http://127.0.0.1:1/a","ipinfoUrl":"https://127.0.0.1:2/i",)"
        << R"("ipifyUrl":"https://127.0.0.1:3/f","exitIpinfoUrl":"https://127.0.0.1:4/e","exitIpApiUrl":"http://127.0.0.1:5/e",)"
        << R"("ipv6EchoUrl":"https://[::1]:6/","caBundle":"/tmp/ca.pem"})";
    // The addresses all differ in port or path, so two fields swapped by mistake would fail the
    // comparisons below.
    ASSERT_TRUE(apply_test_config(dir / "t.json", config));
    EXPECT_EQ(config.latency_url, "http://127.0.0.1:1/l");
    EXPECT_EQ(config.ip_api_url, "http://127.0.0.1:1/a");
    EXPECT_EQ(config.ipinfo_url, "https://127.0.0.1:2/i");
    EXPECT_EQ(config.ipify_url, "https://127.0.0.1:3/f");
    EXPECT_EQ(config.exit_ipinfo_url, "https://127.0.0.1:4/e");
    EXPECT_EQ(config.exit_ip_api_url, "http://127.0.0.1:5/e");
    EXPECT_EQ(config.ipv6_echo_url, "https://[::1]:6/");
    EXPECT_EQ(config.ca_bundle, "/tmp/ca.pem");
}

}  // namespace
}  // namespace kavrel::commands::test
