// Reading the exit-IP services' replies: the field readers and each provider's rule.
#include <gtest/gtest.h>

#include "kavrel/check/providers.hpp"
#include "kavrel/json/parse.hpp"

namespace kavrel::check {
namespace {

json::Value obj(std::string_view text) {
    return *json::parse(text);
}

TEST(Fields, Readers) {
    auto o = obj(
        R"({"a":"  x  ","b":"","c":5,"cc":" vn ","c3":"vnm","c1":"v1","ip4":"1.2.3.4","ip6":"2001:DB8:0:0:0:0:0:1","bad":"1.2.3"})");
    EXPECT_EQ(text_field(o, "a"), "x");
    EXPECT_EQ(text_field(o, "b"), std::nullopt);
    EXPECT_EQ(text_field(o, "c"), std::nullopt);
    EXPECT_EQ(text_field(o, "zz"), std::nullopt);
    EXPECT_EQ(text_field(obj("[1]"), "a"), std::nullopt);
    EXPECT_EQ(country_code_field(o, "cc"), "VN");
    EXPECT_EQ(country_code_field(o, "c3"), std::nullopt);
    EXPECT_EQ(country_code_field(o, "c1"), std::nullopt);
    EXPECT_EQ(ip_field(o, "ip4", "x"), "1.2.3.4");
    EXPECT_EQ(ip_field(o, "ip6", "x"), "2001:db8::1");
    EXPECT_EQ(ip_field(o, "bad", "ipify"), std::unexpected(std::string("ipify không trả về IP hợp lệ")));
    std::string city(300, 'c');
    EXPECT_EQ(text_field(obj(R"({"city":")" + city + "\"}"), "city")->size(), 200u);
    EXPECT_EQ(
        text_field(obj(R"({"city":")" + std::string(300, 'c').replace(0, 2, "ă") + "\"}"), "city")->size(),
        201u);
}

TEST(Fields, AsnAndName) {
    EXPECT_EQ(asn_and_name("AS13335 Cloudflare, Inc."), "Cloudflare, Inc.");
    EXPECT_EQ(asn_and_name("as7552 Viettel"), "Viettel");
    EXPECT_EQ(asn_and_name("AS13335"), std::nullopt);
    EXPECT_EQ(asn_and_name("Viettel"), "Viettel");
    EXPECT_EQ(asn_and_name("As1 X"), "As1 X");
    EXPECT_EQ(asn_and_name("AS4294967296 Big"), "AS4294967296 Big");
    EXPECT_EQ(asn_and_name("AS4294967295 Max"), "Max");
    EXPECT_EQ(asn_and_name("  "), std::nullopt);
}

TEST(Replies, EachProviderRule) {
    using K = IpProviderKind;
    auto ok = read_provider_reply(
        K::IpApi,
        R"({"status":"success","query":"203.0.113.9","countryCode":"vn","country":"  Viet Nam ","city":"Hanoi","isp":"","org":"Org","as":"AS1 AsName","hosting":false})");
    ASSERT_TRUE(ok);
    EXPECT_EQ(*ok, (ExitFields{"203.0.113.9", "VN", "Viet Nam", "Hanoi", "Org", false}));
    auto as_only =
        read_provider_reply(K::IpApi, R"({"query":"::ffff:1.2.3.4","as":"AS1 AsName","hosting":"yes"})");
    ASSERT_TRUE(as_only);
    EXPECT_EQ(as_only->org, "AsName");
    EXPECT_EQ(as_only->hosting, std::nullopt);
    auto info = read_provider_reply(
        K::IpInfo, R"({"ip":"2001:db8::5","country":"de","city":"Berlin","org":"AS3320 Telekom"})");
    ASSERT_TRUE(info);
    EXPECT_EQ(*info, (ExitFields{"2001:db8::5", "DE", std::nullopt, "Berlin", "Telekom", std::nullopt}));
    auto p = [](std::string t) { return std::unexpected(CheckError(error::Protocol{std::move(t)})); };
    EXPECT_EQ(read_provider_reply(K::IpApi, R"({"status":"fail","message":"reserved range"})"),
              p("ip-api báo lỗi: reserved range"));
    EXPECT_EQ(read_provider_reply(K::IpApi, R"({"status":"fail"})"), p("ip-api báo lỗi: fail"));
    EXPECT_EQ(read_provider_reply(K::IpInfo, R"({"error":{"x":1},"ip":"1.1.1.1"})"), p("ipinfo báo lỗi"));
    EXPECT_EQ(read_provider_reply(K::IpIfy, "plain text"), p("ipify trả về không phải JSON"));
    EXPECT_EQ(read_provider_reply(K::IpIfy, R"(["1.1.1.1"])"), p("ipify trả về JSON lạ"));
    EXPECT_EQ(read_provider_reply(K::IpIfy, R"( {"ip":"1.1.1.1"} )")->exit_ip, "1.1.1.1");
    EXPECT_EQ(read_provider_reply(K::IpIfy, R"({"ip":"1.1.1.1"} x)"), p("ipify trả về không phải JSON"));
    EXPECT_EQ(read_provider_reply(K::IpInfo, R"({"ip":"[::1]"})"), p("ipinfo không trả về IP hợp lệ"));
}

TEST(Replies, LookupReaders) {
    EXPECT_EQ(
        read_ip_api_reply(
            R"({"status":"success","query":"2001:DB8::1","countryCode":"vn","country":"VN","city":"Hue","isp":" ","org":"O"})"),
        (LookupReply{"2001:db8::1", "VN", "VN", "Hue", "O"}));
    EXPECT_EQ(read_ip_api_reply(R"({"query":"1.2.3.4"})"), (LookupReply{"1.2.3.4", {}, {}, {}, {}}));
    EXPECT_EQ(read_ip_api_reply(R"({"status":"fail","query":"1.2.3.4"})"), std::nullopt);
    EXPECT_EQ(read_ip_api_reply(R"({"query":"x"})"), std::nullopt);
    EXPECT_EQ(read_ip_api_reply("[]"), std::nullopt);
    EXPECT_EQ(read_ipinfo_reply(R"({"ip":"1.2.3.4","org":"AS13335 Cloudflare, Inc.","country":"us"})")->org,
              "Cloudflare, Inc.");
    EXPECT_EQ(read_ipinfo_reply(R"({"ip":"1.2.3.4","org":"as13335 Cloudflare"})")->org, "as13335 Cloudflare");
    EXPECT_EQ(read_ipinfo_reply(R"({"ip":"1.2.3.4","org":"Cloudflare"})")->org, "Cloudflare");
    EXPECT_EQ(read_ipinfo_reply(R"({"ip":"1.2.3.4","country":"us"})")->country_code, "US");
    EXPECT_EQ(read_ipinfo_reply(R"({"org":"x"})"), std::nullopt);
}

}  // namespace
}  // namespace kavrel::check
