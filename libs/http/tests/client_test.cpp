// The HTTP client against loopback stand-ins: bodies, caps, redirects, TLS, time-outs, the proxy rule,
// proxies with credentials and their refusals, connection reuse and a stop from another thread.
#include "kavrel/http/client.hpp"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "kavrel/testkit/proxy_servers.hpp"
#include "kavrel/testkit/sockets.hpp"
#include "kavrel/testkit/testkit.hpp"
#include "kavrel/testkit/threaded_server.hpp"
#include "kavrel/testkit/web.hpp"

namespace kavrel::http {
namespace {

// Gives each test its own directory, certificate authority and TLS server. The declaration order
// matters: ca and web keep their files under dir, and web is given a pointer to ca.
class ClientTest : public ::testing::Test {
  protected:
    testkit::TempDir dir{"kavrel-http"};
    testkit::TestCa ca = testkit::make_test_ca(dir / "ca");
    // /r1 leads to /r2 and then /ok through relative Locations, which exercises their resolution;
    // /away points at a different host and port.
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

    // Trusts the fixture's authority. The 20 s total leaves room for a shorter read time-out to
    // fire first.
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
        bool keep_prefix = false;
    };
    // The two cases with limit 3 send the same 4 bytes: without keep_prefix the crossing chunk is
    // dropped whole and the body stays empty, with it the first 3 bytes remain.
    const Case cases[] = {
        {"/ok", 100, 200, "hello", false},
        {"/four", 4, 200, "abcd", false},  // a body of exactly the limit is kept
        {"/four", 3, 200, "", true},
        {"/four", 3, 200, "abc", true, true},
        {"/missing", 100, 404, "no", false},
        {"/unannounced", 100, 200, "xyz", false},
    };
    for (const auto& c : cases) {
        CappedBody body(c.limit, c.keep_prefix);
        auto r = get(web.url(c.target), options(), body);
        // Going over the limit is the sink's own refusal, so get() fails with Stopped and not with
        // a transfer error.
        if (c.over) {
            ASSERT_FALSE(r) << c.target;
            EXPECT_EQ(r.error().kind, ErrorKind::Stopped);
            EXPECT_TRUE(body.over_limit);
            EXPECT_EQ(body.body, c.body);
            continue;
        }
        ASSERT_TRUE(r) << c.target << ": " << r.error().detail;
        EXPECT_EQ(body.status, c.status) << c.target;
        EXPECT_EQ(body.body, c.body) << c.target;
    }
    EXPECT_NE(web.log().find("\"User-Agent\": \"Kavrel/9.9.9\""), std::string::npos) << web.log();
}

TEST_F(ClientTest, RedirectsAreDecidedByTheRule) {
    // One entry per call of the rule: the visited list as it stood at that moment.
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
    // The rule is asked twice, first with {/r1} about /r2, then with {/r1, /r2} about /ok. This is
    // an ASSERT because the next line indexes seen[1].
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
        // The server's certificate was signed by the fixture's authority, so a bundle holding only
        // this one cannot verify it; that failure counts as Connect.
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
        // Becomes a low-speed time of 1 s, far below the 20 s total, so the stalled body trips the
        // read time-out first.
        o.read_timeout = std::chrono::seconds(1);
        CappedBody body(100);
        auto r = get(web.url("/stall"), o, body);
        ASSERT_FALSE(r);
        EXPECT_EQ(error_text(r.error()), "hết thời gian chờ") << r.error().detail;
    }
    {
        CappedBody body(100);
        // Relies on nothing listening on port 1, so the connection itself fails.
        auto r = get("https://127.0.0.1:1/ok", options(), body);
        ASSERT_FALSE(r);
        EXPECT_EQ(error_text(r.error()), "không kết nối được") << r.error().detail;
    }
}

// The variables name a proxy on port 1 where nothing is expected to listen, so the request can
// succeed only if it ignores them.
TEST_F(ClientTest, ProxyEnvironmentVariablesNeverApply) {
    ::setenv("https_proxy", "http://127.0.0.1:1", 1);
    ::setenv("HTTPS_PROXY", "http://127.0.0.1:1", 1);
    ::setenv("ALL_PROXY", "http://127.0.0.1:1", 1);
    CappedBody body(100);
    // The result is kept and the variables are removed before the first ASSERT, which returns on
    // failure and would otherwise leave them set for later tests.
    auto r = get(web.url("/ok"), options(), body);
    ::unsetenv("https_proxy");
    ::unsetenv("HTTPS_PROXY");
    ::unsetenv("ALL_PROXY");
    ASSERT_TRUE(r) << r.error().detail;
    EXPECT_EQ(body.body, "hello");
}

TEST_F(ClientTest, ProxiesWithCredentialsAndTheirRefusals) {
    using testkit::ProxyKind;
    using testkit::ProxyMode;
    // The colon and @ in the password show that credentials reach the proxy unaltered, without URL
    // escaping.
    testkit::ProxyServer socks({ProxyKind::Socks5, "alice", "pa:ss@1"});
    testkit::ProxyServer socks_refuse({ProxyKind::Socks5, {}, {}, ProxyMode::RefuseConnect});
    testkit::ProxyServer connect({ProxyKind::Http, "bob", "hunter22"});
    testkit::ProxyServer connect_refuse({ProxyKind::Http, {}, {}, ProxyMode::RefuseConnect});
    const std::string socks_url = "socks5h://127.0.0.1:" + std::to_string(socks.port());
    const std::string http_url = "http://127.0.0.1:" + std::to_string(connect.port());
    struct Case {
        std::string name;
        std::string proxy;
        std::optional<std::pair<std::string, std::string>> credentials;
        std::optional<long> status;  // answered with this status and "hello"
        int code = 0;                // else failed with this CURLcode,
        long proxy_error = 0;        // this SOCKS failure
        long connect_code = 0;       // and this answer to CONNECT
    };
    // The two proxy kinds fail through different fields: a SOCKS refusal arrives as CURLE_PROXY
    // with its reason in proxy_error, a refused CONNECT as CURLE_RECV_ERROR with the proxy's
    // status in connect_code. The target uses TLS, which is why an HTTP proxy is asked to CONNECT
    // at all.
    const Case cases[] = {
        {"socks, right credentials", socks_url, std::pair{"alice", "pa:ss@1"}, 200},
        {"socks, wrong password",
         socks_url,
         std::pair{"alice", "nope"},
         {},
         CURLE_PROXY,
         CURLPX_USER_REJECTED},
        {"socks refuses the connection",
         "socks5h://127.0.0.1:" + std::to_string(socks_refuse.port()),
         {},
         {},
         CURLE_PROXY,
         CURLPX_REPLY_NOT_ALLOWED},
        {"CONNECT, right credentials", http_url, std::pair{"bob", "hunter22"}, 200},
        {"CONNECT, wrong password", http_url, std::pair{"bob", "hunter23"}, {}, CURLE_RECV_ERROR, 0, 407},
        {"CONNECT refused",
         "http://127.0.0.1:" + std::to_string(connect_refuse.port()),
         {},
         {},
         CURLE_RECV_ERROR,
         0,
         403},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto o = options();
        o.proxy = c.proxy;
        o.proxy_credentials = c.credentials;
        CappedBody body(100);
        auto r = get(web.url("/ok"), o, body);
        // An empty status marks a case that must fail.
        if (c.status) {
            ASSERT_TRUE(r) << r.error().detail;
            EXPECT_EQ(body.status, *c.status);
            EXPECT_EQ(body.body, "hello");
            continue;
        }
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().code, c.code) << r.error().detail;
        EXPECT_EQ(r.error().proxy_error, c.proxy_error) << r.error().detail;
        EXPECT_EQ(r.error().connect_code, c.connect_code) << r.error().detail;
        // Both CURLE_PROXY and CURLE_RECV_ERROR map to Connect, so only the figures above tell
        // these refusals apart.
        EXPECT_EQ(r.error().kind, ErrorKind::Connect);
    }
}

// A loopback HTTP/1.1 server that keeps its connections open: it counts them and answers each request with
// "ok" after a pause, or, while silent, never.
class KeepAliveServer {
  public:
    KeepAliveServer() : server_(testkit::net::listen_loopback(port_), [this](int fd) { serve(fd); }) {}
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }
    int connections() const { return connections_; }
    std::atomic<int> delay_ms{0};
    std::atomic<bool> silent{false};

  private:
    // Runs once per accepted connection, so connections_ counts connections while the loop answers
    // the requests on each.
    void serve(int fd) {
        ++connections_;
        std::string buf;
        while (testkit::net::read_head(fd, buf)) {
            // Drops the head just read so that the next request starts from an empty buffer; the
            // GETs sent here carry no body.
            buf.clear();
            while (silent && !server_.stopping()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms.load()));
            // A failed write means the client has gone, as after a cancelled request, and ends
            // this connection's loop.
            if (!testkit::net::write_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok")) return;
        }
    }

    // Declared before server_, whose initialiser passes it to listen_loopback; url() then builds
    // the address from it.
    std::uint16_t port_ = 0;
    std::atomic<int> connections_{0};
    testkit::ThreadedServer server_;  // last: its threads end before the members they use
};

TEST(Client, LaterRequestsReuseTheConnectionAndTheHeadIsTimed) {
    KeepAliveServer server;
    Client client(Options{});
    for (int i = 0; i < 3; ++i) {
        CappedBody body(100);
        ASSERT_TRUE(client.get(server.url(), body));
        EXPECT_EQ(body.body, "ok");
    }
    // Four requests in all use one client, and the first three must share a single connection,
    // which works because the client keeps its handles between calls.
    EXPECT_EQ(server.connections(), 1);

    server.delay_ms = 150;
    CappedBody body(100);
    ASSERT_TRUE(client.get(server.url(), body));
    // The server sleeps before writing its first byte, so the head cannot arrive earlier than 150
    // ms. The upper bound is loose to allow for slow machines.
    EXPECT_GE(client.head_after(), std::chrono::milliseconds(150));
    EXPECT_LT(client.head_after(), std::chrono::seconds(5));
}

TEST(Client, StopFromAnotherThreadEndsTheRequestAtOnce) {
    KeepAliveServer server;
    server.silent = true;
    std::stop_source stop;
    Options o;
    // Both time-outs lie far beyond the 2 s checked below, so only the stop can end the request
    // that soon.
    o.total_timeout = std::chrono::seconds(30);
    o.read_timeout = std::chrono::seconds(30);
    o.stop = stop.get_token();
    Client client(o);
    std::thread stopper([&] {
        // Gives the request time to reach the silent server, so the stop hits a transfer that is
        // waiting for its answer.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        stop.request_stop();
    });
    const auto started = std::chrono::steady_clock::now();
    CappedBody body(100);
    auto r = client.get(server.url(), body);
    // Joined before the first ASSERT: an early return would destroy a joinable std::thread, which
    // terminates the program.
    stopper.join();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, ErrorKind::Cancelled);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));

    // The server would answer now, so the second failure can only come from the stop token, which
    // stays requested.
    server.silent = false;
    CappedBody again(100);
    auto later = client.get(server.url(), again);
    ASSERT_FALSE(later) << "a requested stop stops the client's later requests too";
    EXPECT_EQ(later.error().kind, ErrorKind::Cancelled);
}

}  // namespace
}  // namespace kavrel::http
