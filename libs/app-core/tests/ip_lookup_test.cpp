// The exit-IP lookup, the IPv6 echo and the IP-change link request against loopback web stand-ins (HTTPS
// with a test CA made here).
#include <gtest/gtest.h>

#include <fstream>

#include "kavrel/core/app_core.hpp"
#include "kavrel/core/connect/ip_change.hpp"
#include "kavrel/core/connect/ip_lookup.hpp"
#include "kavrel/json/writer.hpp"
#include "kavrel/runner/local_port.hpp"
#include "kavrel/runner/sing_box.hpp"
#include "kavrel/testkit/local_engine.hpp"
#include "kavrel/testkit/testkit.hpp"
#include "kavrel/testkit/web.hpp"

namespace kavrel::core::test {
namespace {

// Runs the exit-IP lookup, the IPv6 echo and the link request against local web servers whose
// answers each test scripts. Here one answer is built as a JSON object, with strings escaped by
// the JSON writer and a Location header added only when one is given; routes() joins such objects
// into the list that set_routes() takes. The Lookups fixture points the provider addresses at an
// HTTPS and a plain server, while Links opens a real AppCore on a temporary folder. Routes must be
// set before the call that uses them.
std::string route(std::string_view target, int status, std::string_view body,
                  std::string_view location = "") {
    std::string out = "{\"target\":";
    json::append_string(out, target);
    out += ",\"status\":" + std::to_string(status) + ",\"body\":";
    json::append_string(out, body);
    if (!location.empty()) {
        out += ",\"headers\":{\"Location\":";
        json::append_string(out, location);
        out += "}";
    }
    return out + "}";
}

// Joins finished JSON objects with commas, the first without one; an empty vector gives "[]".
std::string routes(std::vector<std::string> rs) {
    std::string out = "[";
    for (std::size_t i = 0; i < rs.size(); ++i) out += (i ? "," : "") + rs[i];
    return out + "]";
}

// The raw answer differs from the record expected of it: "vn" becomes "VN", "AS64500 Net A" loses
// its network number and becomes "Net A", and the country name stays empty because this answer has
// none.
constexpr const char* kIpinfo =
    R"({"ip":"203.0.113.7","country":"vn","city":"Hà Nội","org":"AS64500 Net A"})";
// Here the address is under "query" and the organisation under "isp", and the country name is
// given, so the expected record has "Japan" filled in.
constexpr const char* kIpApi =
    R"({"status":"success","query":"198.51.100.9","countryCode":"JP","country":"Japan","city":"Tokyo","isp":"B"})";

// Member order matters: the folder must exist before the CA is written into it, and the CA before
// the HTTPS server that takes a pointer to it. Destruction runs the other way, so both servers end
// before the folder does.
struct Lookups : ::testing::Test {
    testkit::TempDir dir{"kavrel-lookup"};
    testkit::TestCa ca = testkit::make_test_ca(dir.path());
    testkit::WebStandin tls{dir / "tls", "[]", &ca};
    testkit::WebStandin plain{dir / "plain", "[]"};
    // Gives a fresh config on each call, so a test can change its copy. The path and query of each
    // address must match the route targets used in the tests, such as "/json/?fields=status".
    CoreConfig config() {
        CoreConfig c;
        c.ca_bundle = ca.ca_cert;
        c.exit_ipinfo_url = tls.url("/json");
        c.exit_ip_api_url = plain.url("/json/?fields=status");
        c.ipv6_echo_url = tls.url("/");
        return c;
    }
};

// The first provider's usable answer wins; a bad status, odd data or a redirect there gives way to
// the second. When both fail, the error is the second one's: with 404 from the first and 503 from
// the second, the text names 503.
TEST_F(Lookups, ExitIpProvidersInOrder) {
    // A body of exactly the limit is still read and then fails as odd data, so the second provider
    // is asked. Its body is one byte longer and gives the "too large" error instead.
    const std::string at_cap(kExitBodyLimit, 'x');
    struct Case {
        std::string name;
        std::string first;   // the HTTPS provider's route
        std::string second;  // the plain one's
        CurrentIp want;
    };
    CurrentIp from_first{"203.0.113.7", "VN", std::nullopt, "Hà Nội", "Net A", std::nullopt};
    CurrentIp from_second{"198.51.100.9", "JP", "Japan", "Tokyo", "B", std::nullopt};
    auto failed = [](std::string text) {
        CurrentIp ip;
        ip.error = "Không tra được IP ra: " + text;
        return ip;
    };
    const std::vector<Case> cases = {
        {"first answers", route("/json", 200, kIpinfo), route("/json/?fields=status", 200, kIpApi),
         from_first},
        {"first 500", route("/json", 500, kIpinfo), route("/json/?fields=status", 200, kIpApi), from_second},
        {"first odd", route("/json", 200, "[1]"), route("/json/?fields=status", 200, kIpApi), from_second},
        {"first redirects", route("/json", 302, "", "/other"), route("/json/?fields=status", 200, kIpApi),
         from_second},
        {"second refuses", route("/json", 200, "{}"),
         route("/json/?fields=status", 200, R"({"status":"fail","query":"1.2.3.4"})"),
         failed("dịch vụ tra IP trả về dữ liệu lạ")},
        {"at the cap read, one past refused", route("/json", 200, at_cap),
         route("/json/?fields=status", 200, at_cap + "x"), failed("trả về quá lớn")},
        {"status text", route("/json", 404, ""), route("/json/?fields=status", 503, ""),
         failed("dịch vụ tra IP trả mã HTTP 503")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tls.set_routes(routes({c.first}));
        plain.set_routes(routes({c.second}));
        // The whole record is compared, so a field left over from the failed first provider would
        // also show up.
        EXPECT_EQ(lookup_exit_ip(config(), std::nullopt), c.want);
    }
}

// Both addresses use a port on which the test starts no server, so each provider refuses the
// connection and the last failure gives the text.
TEST_F(Lookups, NothingListeningIsAConnectFailure) {
    CoreConfig c = config();
    auto port = runner::free_local_port();
    ASSERT_TRUE(port);
    c.exit_ipinfo_url = "https://127.0.0.1:" + std::to_string(*port) + "/json";
    c.exit_ip_api_url = "http://127.0.0.1:" + std::to_string(*port) + "/json/";
    EXPECT_EQ(lookup_exit_ip(c, std::nullopt).error, "Không tra được IP ra: không kết nối được");
}

// A provider that answers slower than the lookup's fixed time-out gives way to the next one; a slow echo is
// no address.
TEST_F(Lookups, SlowProviderGivesWayToTheNext) {
    // Takes the closing brace off a finished route and adds a delay before closing it again:
    // {...,"body":"x"} becomes {...,"body":"x","delay":9}.
    auto slow = [](std::string target, std::string body) {
        std::string r = route(target, 200, body);
        r.pop_back();
        return r + ",\"delay\":9}";
    };
    tls.set_routes(routes({slow("/json", kIpinfo), slow("/", "2001:db8::1")}));
    plain.set_routes(routes({route("/json/?fields=status", 200, kIpApi)}));
    EXPECT_EQ(lookup_exit_ip(config(), std::nullopt).ip, "198.51.100.9");
    EXPECT_EQ(lookup_public_ipv6(config()), std::nullopt);

    // Now the second provider is slow as well, and with none left to ask the time-out itself
    // becomes the error.
    plain.set_routes(routes({slow("/json/?fields=status", kIpApi)}));
    auto both_slow = lookup_exit_ip(config(), std::nullopt);
    EXPECT_FALSE(both_slow.ip);
    EXPECT_EQ(both_slow.error, "Không tra được IP ra: hết thời gian chờ");
}

TEST_F(Lookups, Ipv6Echo) {
    // The accepted body is trimmed and rewritten in the short lower-case form: "
    // 2001:DB8:0:0::1\n" gives "2001:db8::1". An IPv4 address, an address with a zone and plain
    // text give nothing, and so does a body one byte over the limit.
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {" 2001:DB8:0:0::1\n", "2001:db8::1"},
        {"203.0.113.7", std::nullopt},
        {"fe80::1%eth0", std::nullopt},
        {"not an address", std::nullopt},
        {std::string(kIpv6BodyLimit + 1, ' '), std::nullopt},
    };
    for (const auto& [body, want] : cases) {
        tls.set_routes(routes({route("/", 200, body)}));
        EXPECT_EQ(lookup_public_ipv6(config()), want) << body;
    }
}

TEST_F(Lookups, ThroughTheLocalEngine) {
    auto engine_path = testkit::require_engine();
    if (!engine_path) return;
    auto mixed = runner::free_local_port();
    ASSERT_TRUE(mixed);
    { std::ofstream(dir / "engine.json") << json::dump(testkit::local_engine_doc(*mixed)); }
    rt::Runtime runtime;
    // The engine reads its config from disk, so the file has to be complete by now; the temporary
    // stream that wrote it was closed at the end of its statement.
    auto engine = runtime.block_on(runner::SingBox::spawn(*engine_path, dir / "engine.json", dir.path()));
    ASSERT_TRUE(engine);
    // A started process does not yet mean an open port. Without this wait the lookup could reach
    // the port too early and fail as if there were no engine.
    ASSERT_TRUE(
        testkit::wait_for([&] { return testkit::loopback_accepts(*mixed); }, std::chrono::seconds(10)));

    // The provider named by a host name: with socks5h the engine resolves it.
    plain.set_routes(routes({route("/json/?fields=status", 200, kIpApi)}));
    CoreConfig c = config();
    c.exit_ipinfo_url = "http://localhost:" + std::to_string(plain.port()) + "/none";  // 404: the next one
    c.exit_ip_api_url = "http://localhost:" + std::to_string(plain.port()) + "/json/?fields=status";
    asio::ip::tcp::endpoint socks(asio::ip::address_v4::loopback(), *mixed);
    EXPECT_EQ(lookup_exit_ip(c, socks).ip, "198.51.100.9");
    EXPECT_NE(plain.log().find("localhost:" + std::to_string(plain.port())), std::string::npos)
        << plain.log();

    // The web server keeps running and only the engine stops, so a lookup that went direct would
    // still succeed here; the connect error shows that it did not.
    runtime.block_on(engine->stop());
    EXPECT_EQ(lookup_exit_ip(c, socks).error, "Không tra được IP ra: không kết nối được")
        << "without the engine nothing goes out: the lookup never goes direct";
}

// Checks the redirect rule by itself, from the next address and the list of those already visited.
TEST(LinkRedirect, FollowsOnlyTheSameHostPortAndScheme) {
    const std::string link = "http://a.example/x";
    const std::vector<std::string> one = {link};
    struct Case {
        std::string next;
        std::size_t visited;
        bool follows;
    };
    const Case cases[] = {
        {"http://a.example/y", 1, true},   {"http://A.example:80/y", 1, true},
        {"http://b.example/y", 1, false},  {"http://a.example:8080/y", 1, false},
        {"https://a.example/y", 1, false}, {"https://a.example:80/y", 1, true},
        {"ftp://a.example/y", 1, false},   {"http://a.example/y", 5, true},
        {"http://a.example/y", 6, false},
    };
    for (const auto& c : cases) {
        // The list includes the starting link, so five entries mean four redirects done and a
        // fifth is allowed; six entries mean five done and the next is refused.
        std::vector<std::string> visited(c.visited, link);
        EXPECT_EQ(follows_link_redirect(c.next, visited), c.follows) << c.next << " after " << c.visited;
    }
    EXPECT_TRUE(follows_link_redirect("https://a.example/y", {"https://a.example/"}));
    EXPECT_FALSE(follows_link_redirect("http://h:8443/", {"https://h:8443/"})) << "https never steps down";
}

// The runtime is declared before the core, which is given a pointer to it, so the core reference
// is released first when the fixture is destroyed.
struct Links : ::testing::Test {
    testkit::TempDir dir{"kavrel-link"};
    testkit::WebStandin web{dir / "web", "[]"};
    rt::Runtime runtime;
    std::shared_ptr<AppCore> core;
    void SetUp() override {
        CorePlatform p;
        p.runtime = &runtime;
        CoreConfig c;
        // A zero wait keeps the tests from pausing around the link request.
        c.ip_change_wait = std::chrono::seconds(0);
        c.ip_change_timeout = std::chrono::seconds(5);
        c.seal_key_file = dir / "seal.key";
        auto opened = AppCore::open(dir / "data", p, c);
        // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests can use core
        // without checking it.
        ASSERT_TRUE(opened) << opened.error();
        core = *opened;
    }
    // Runs the link change to its end on the fixture's runtime, so a test gets a plain result to
    // compare.
    std::expected<CurrentIp, std::string> call(std::string link) {
        return runtime.block_on(change_ip_via_link(core, std::move(link)));
    }
};

TEST_F(Links, RedirectsAndAnswers) {
    // Three megabytes must not fail the change, unlike the lookups above, where an answer over the
    // limit is an error.
    const std::string big(3 * 1024 * 1024, 'z');
    // Builds n redirects and a final 200: chain(5) sends /r0 to /r1 and so on up to /r5, which
    // answers.
    auto chain = [&](int n) {
        std::vector<std::string> rs;
        for (int i = 0; i < n; ++i)
            rs.push_back(route("/r" + std::to_string(i), 302, "", "/r" + std::to_string(i + 1)));
        rs.push_back(route("/r" + std::to_string(n), 200, "ok"));
        return routes(rs);
    };
    // This is the same server and port under the name localhost, so the refusal rests on the host
    // as written and not on where it leads.
    const std::string other_host = "http://localhost:" + std::to_string(web.port()) + "/ok";
    struct Case {
        std::string name;
        std::string routes;
        std::optional<std::string> error;  // none: the change succeeds
    };
    const std::vector<Case> cases = {
        {"plain 200", routes({route("/r0", 200, "ok")}), std::nullopt},
        {"several megabytes", routes({route("/r0", 200, big)}), std::nullopt},
        {"same host followed", routes({route("/r0", 302, "", "/ok"), route("/ok", 204, "")}), std::nullopt},
        {"same host, then 500", routes({route("/r0", 302, "", "/bad"), route("/bad", 500, "")}),
         "Không đổi được IP: máy chủ trả mã HTTP 500"},
        {"other host", routes({route("/r0", 302, "", other_host)}),
         "Không đổi được IP: link chuyển hướng sang máy chủ khác"},
        {"five redirects", chain(5), std::nullopt},
        {"six redirects", chain(6), "Không đổi được IP: link chuyển hướng sang máy chủ khác"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        web.set_routes(c.routes);
        auto r = call(web.url("/r0"));
        if (c.error) {
            // The text "success" stands in when the call succeeds, because error() may not be read
            // from a result that holds a value.
            EXPECT_EQ(r ? std::string("success") : r.error(), *c.error);
        } else {
            EXPECT_TRUE(r) << r.error();
        }
    }
    EXPECT_NE(web.log().find("\"Cache-Control\": \"no-cache\""), std::string::npos) << web.log();
    // The product text is pinned with its version number, so this line has to change together with
    // it.
    EXPECT_NE(web.log().find("kavrel/1.10.0"), std::string::npos);
}

// A text that is no web address gets its own error, apart from that of a proper address where
// nothing answers.
TEST_F(Links, BadLinkAndNoServer) {
    EXPECT_EQ(call("abc").error(), "Không đổi được IP: link không hợp lệ");
    auto port = runner::free_local_port();
    ASSERT_TRUE(port);
    EXPECT_EQ(call("http://127.0.0.1:" + std::to_string(*port) + "/").error(),
              "Không đổi được IP: không kết nối được");
}

}  // namespace
}  // namespace kavrel::core::test
