// The HTTP client against loopback stand-ins: bodies, caps, redirects, TLS, time-outs and the proxy rule.
#include "kavrel/http/client.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "kavrel/testkit/testkit.hpp"
#include "kavrel/testkit/web.hpp"

namespace kavrel::http {
namespace {

class ClientTest : public ::testing::Test {
  protected:
    testkit::TempDir dir{"kavrel-http"};
    testkit::TestCa ca = testkit::make_test_ca(dir / "ca");
    testkit::WebStandin web{dir / "web", R"([
        {"target": "/ok", "body": "hello"},
        {"target": "/four", "body": "abcd"},
        {"target": "/missing", "status": 404, "body": "no"},
        {"target": "/r1", "status": 302, "headers": {"Location": "/r2"}, "body": "moved"},
        {"target": "/r2", "status": 301, "headers": {"Location": "/ok"}},
        {"target": "/away", "status": 302, "headers": {"Location": "http://localhost:1/x"}},
        {"target": "/stall", "body": "0123456789", "stall_after": 2, "chunk": 1},
        {"target": "/unannounced", "body": "xyz", "no_length": true}
    ])",
                            &ca};

    Options options() {
        Options o;
        o.ca_bundle = ca.ca_cert;
        o.user_agent = "Kavrel/9.9.9";
        o.total_timeout = std::chrono::seconds(20);
        return o;
    }
};

TEST_F(ClientTest, BodiesStatusesAndCaps) {
    struct Case {
        std::string target;
        std::size_t limit;
        long status;
        std::string body;
        bool over;
    };
    const Case cases[] = {
        {"/ok", 100, 200, "hello", false},
        {"/four", 4, 200, "abcd", false},  // a body of exactly the limit is kept
        {"/four", 3, 200, "", true},
        {"/missing", 100, 404, "no", false},
        {"/unannounced", 100, 200, "xyz", false},
    };
    for (const auto& c : cases) {
        CappedBody body(c.limit);
        auto r = get(web.url(c.target), options(), body);
        if (c.over) {
            ASSERT_FALSE(r) << c.target;
            EXPECT_EQ(r.error().kind, ErrorKind::Stopped);
            EXPECT_TRUE(body.over_limit);
            continue;
        }
        ASSERT_TRUE(r) << c.target << ": " << r.error().detail;
        EXPECT_EQ(body.status, c.status) << c.target;
        EXPECT_EQ(body.body, c.body) << c.target;
    }
    EXPECT_NE(web.log().find("\"User-Agent\": \"Kavrel/9.9.9\""), std::string::npos) << web.log();
}

TEST_F(ClientTest, RedirectsAreDecidedByTheRule) {
    std::vector<std::vector<std::string>> seen;
    auto o = options();
    o.redirect = [&](const std::string& next, const std::vector<std::string>& visited) {
        seen.push_back(visited);
        return next.starts_with(web.url(""));
    };
    CappedBody body(100);
    ASSERT_TRUE(get(web.url("/r1"), o, body));
    EXPECT_EQ(body.status, 200);
    EXPECT_EQ(body.body, "hello") << "the bodies of followed redirects never reach the sink";
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1], (std::vector<std::string>{web.url("/r1"), web.url("/r2")}));

    CappedBody stopped(100);
    ASSERT_TRUE(get(web.url("/away"), o, stopped));
    EXPECT_EQ(stopped.status, 302) << "a redirect not followed is the answer";

    CappedBody none(100);
    ASSERT_TRUE(get(web.url("/r1"), options(), none));
    EXPECT_EQ(none.status, 302) << "without a rule nothing is followed";
}

TEST_F(ClientTest, FailuresMapToTheirShortTexts) {
    {
        auto o = options();
        o.ca_bundle = testkit::make_test_ca(dir / "other").ca_cert;  // another CA: verification fails
        CappedBody body(100);
        auto r = get(web.url("/ok"), o, body);
        ASSERT_FALSE(r);
        EXPECT_EQ(error_text(r.error()), "không kết nối được") << r.error().detail;
    }
    {
        auto o = options();
        o.https_only = true;
        CappedBody body(100);
        auto r = get("http://127.0.0.1:" + std::to_string(web.port()) + "/ok", o, body);
        ASSERT_FALSE(r) << "an http address is never sent when https is required";
    }
    {
        auto o = options();
        o.read_timeout = std::chrono::seconds(1);
        CappedBody body(100);
        auto r = get(web.url("/stall"), o, body);
        ASSERT_FALSE(r);
        EXPECT_EQ(error_text(r.error()), "hết thời gian chờ") << r.error().detail;
    }
    {
        CappedBody body(100);
        auto r = get("https://127.0.0.1:1/ok", options(), body);
        ASSERT_FALSE(r);
        EXPECT_EQ(error_text(r.error()), "không kết nối được") << r.error().detail;
    }
}

TEST_F(ClientTest, ProxyEnvironmentVariablesNeverApply) {
    ::setenv("https_proxy", "http://127.0.0.1:1", 1);
    ::setenv("HTTPS_PROXY", "http://127.0.0.1:1", 1);
    ::setenv("ALL_PROXY", "http://127.0.0.1:1", 1);
    CappedBody body(100);
    auto r = get(web.url("/ok"), options(), body);
    ::unsetenv("https_proxy");
    ::unsetenv("HTTPS_PROXY");
    ::unsetenv("ALL_PROXY");
    ASSERT_TRUE(r) << r.error().detail;
    EXPECT_EQ(body.body, "hello");
}

}  // namespace
}  // namespace kavrel::http
