/*
 * Builds the namespaces and the proxy once per suite, behind a static pointer, while each test
 * gets a state folder, a socket path and a service process of its own. A request is encoded by
 * line_of, sent through a Client and turned back by decode; as_status and error_of then unpack the
 * reply or fail the test when it is of the wrong sort. A test calls start_service first, since ask
 * and start_session connect to the socket that service opens. Engines and policy rules are looked
 * up from outside the service, so a test can compare what the service says with what the system
 * shows.
 */
#pragma once

// The world the service's end-to-end tests share: a "server" namespace runs sing-box as a SOCKS proxy that
// wants a password and an HTTP server that answers with its caller's address; a "client" namespace, joined to
// it by a veth pair, runs kavrel-service --console, which the tests drive over its socket.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <fstream>

#include "harness.hpp"
#include "kavrel/ipc/protocol.hpp"
#include "kavrel/json/writer.hpp"
#include "kavrel/testkit/testkit.hpp"

namespace kavrel::service_test {

namespace fs = std::filesystem;

// Both ends of the veth pair sit in one /24, so they reach each other without a route.
inline constexpr const char* kClientAddr = "10.201.0.1";
inline constexpr const char* kServerAddr = "10.201.0.2";
// Only the server namespace has this address; the HTTP server listens on it.
inline constexpr const char* kTargetAddr = "10.202.0.1";
inline constexpr std::uint16_t kTargetPort = 8080;
inline constexpr std::uint16_t kProxyPort = 1080;
inline constexpr const char* kProxyUser = "kuser";
inline constexpr const char* kProxyPassword = "P@ss w0rd-secret";

inline fs::path service_binary() {
    return testkit::build_dir() / "service" / "kavrel-service";
}

// A missing or undecodable line becomes an Error reply, so callers handle one type and the failure
// text shows what arrived. The newline that Client::read_line cut off is put back before decoding.
inline ipc::Response decode(const std::optional<std::string>& line) {
    if (!line) return ipc::response::Error{"<no reply>"};
    auto r = ipc::decode_response(*line + "\n");
    if (!r) return ipc::response::Error{"<undecodable: " + *line + ">"};
    return *r;
}

// An error reply fails the test with its message, but a default status is still returned so that
// the caller's next expectations can run.
inline ipc::ServiceStatus as_status(const ipc::Response& r) {
    if (auto* s = std::get_if<ipc::ServiceStatus>(&r)) return *s;
    if (auto* e = std::get_if<ipc::response::Error>(&r)) ADD_FAILURE() << "error reply: " << e->message;
    return {};
}

inline std::string error_of(const ipc::Response& r) {
    if (auto* e = std::get_if<ipc::response::Error>(&r)) return e->message;
    ADD_FAILURE() << "not an error reply";
    return {};
}

// Drops the encoded request's last character, its newline, because Client::request adds one.
// Callers that use Client::send must add it themselves.
inline std::string line_of(const ipc::Request& r) {
    auto line = ipc::encode(r);
    std::string s = *line;
    s.pop_back();
    return s;
}

inline model::Proxy socks_proxy() {
    return {"Máy chủ thử", kServerAddr, kProxyPort, model::protocol::Socks5{kProxyUser, kProxyPassword}};
}

inline ipc::TunOptions tun_options() {
    return {ipc::Ipv6Choice::Block, false, model::DnsChoice::Cloudflare, false, {}};
}

// The namespaces, the proxy server and the HTTP server, shared by every test of the suite.
class World {
  public:
    // The process id in the names keeps two test programs running at the same time from sharing a
    // namespace.
    World() : server_("ksrv" + std::to_string(::getpid())), client_("kcli" + std::to_string(::getpid())) {
        testkit::link_veth(client_, "kv-c", std::string(kClientAddr) + "/24", server_, "kv-s",
                           std::string(kServerAddr) + "/24");
        // The target lies outside the veth's /24 and exists only on the server's loopback, so the
        // client needs the default route below to reach it at all.
        expect_ok(server_.run({"ip", "addr", "add", std::string(kTargetAddr) + "/32", "dev", "lo"}));
        expect_ok(client_.run({"ip", "route", "add", "default", "via", kServerAddr}));
        json::Doc doc = {{"log", {{"level", "warn"}}},
                         {"inbounds",
                          {{{"type", "socks"},
                            {"tag", "in"},
                            {"listen", kServerAddr},
                            {"listen_port", kProxyPort},
                            {"users", {{{"username", kProxyUser}, {"password", kProxyPassword}}}}}}},
                         {"outbounds", {{{"type", "direct"}, {"tag", "direct"}}}}};
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before sing-box reads it.
        std::ofstream(dir_ / "server.json") << json::dump(doc);
        proxy_.emplace(server_.exec({testkit::sing_box_path()->string(), "run", "-c",
                                     (dir_ / "server.json").string(), "--disable-color"}),
                       dir_ / "server.log");
        http_.emplace(server_.name(), kTargetAddr, kTargetPort);
        bool listening = wait_until([&] { return port_open(); }, 10s);
        if (!listening) ADD_FAILURE() << "proxy server did not start: " << proxy_->output();
    }
    const testkit::NetNs& client() const { return client_; }
    const testkit::NetNs& server() const { return server_; }

  private:
    static void expect_ok(const testkit::CommandResult& r) {
        if (r.exit_code != 0) throw std::runtime_error(r.out);
    }
    bool port_open() {
        // Sockets are listed per namespace, so ss has to run inside the server's.
        return server_.run({"ss", "-ltn", "sport", "=", ":" + std::to_string(kProxyPort)})
                   .out.find("LISTEN") != std::string::npos;
    }
    // Members are destroyed in reverse order: the HTTP server and the proxy end first, then their
    // folder goes, and the namespaces last.
    testkit::NetNs server_;
    testkit::NetNs client_;
    testkit::TempDir dir_{"kavrel-service-world"};
    std::optional<Child> proxy_;
    std::optional<HttpServer> http_;
};

class ServiceTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // Without network namespaces or sing-box no world is made, and SetUp then keeps the test
        // bodies, which use world_ unchecked, from running.
        if (!testkit::can_use_netns() || !testkit::sing_box_path()) return;
        world_ = new World();
    }
    static void TearDownTestSuite() {
        delete world_;
        world_ = nullptr;
    }
    void SetUp() override {
        if (!world_) {
            if (!testkit::require_engine()) return;
            GTEST_SKIP() << "needs root and network namespaces";
        }
    }

    fs::path state() const { return dir_ / "state"; }
    fs::path socket() const { return dir_ / "run" / "service.sock"; }

    // Needs the world: it gives the namespace, and its existence means that sing_box_path holds a
    // value.
    std::vector<std::string> service_argv(std::vector<std::string> extra = {}) const {
        std::vector<std::string> argv{service_binary().string(),
                                      "--console",
                                      "--state-root",
                                      state().string(),
                                      "--socket",
                                      socket().string(),
                                      "--engine",
                                      testkit::sing_box_path()->string()};
        argv.insert(argv.end(), extra.begin(), extra.end());
        return world_->client().exec(argv);
    }

    // Starts the service in the client namespace and waits until its socket answers.
    Child& start_service(std::vector<std::string> extra = {}) {
        // Replacing an earlier Child destroys it first, which kills its process if its exit has
        // not been collected. The output file then starts empty again.
        service_.emplace(service_argv(std::move(extra)), dir_ / "service.out");
        bool up = wait_until([&] { return Client(socket()).connected(); }, 10s);
        EXPECT_TRUE(up) << service_->output();
        return *service_;
    }

    // Uses a fresh connection for each request, so it also works beside a Client the test holds
    // open.
    ipc::Response ask(const ipc::Request& r) {
        Client c(socket());
        return decode(c.request(line_of(r)));
    }

    // Hello and Start go over one connection, which closes on return. The session outlives it, as
    // later requests come over connections of their own.
    ipc::ServiceStatus start_session() {
        Client c(socket());
        EXPECT_EQ(decode(c.request(line_of(ipc::request::Hello{1}))), ipc::Response(ipc::response::Hello{1}));
        auto s = as_status(decode(c.request(line_of(ipc::request::Start{socks_proxy(), tun_options()}))));
        EXPECT_EQ(s.state, ipc::RunState::Running) << s.last_error.value_or("");
        return s;
    }

    std::vector<pid_t> engines() const {
        // The engine is recognised by the path of its configuration in its command line. That path
        // lies in this test's own folder, so the world's sing-box, started with server.json, is
        // not counted.
        return testkit::processes_with((state() / "service" / "config.json").string());
    }

    inline static World* world_ = nullptr;
    // Declared before service_, so the process is killed before its folder is removed.
    testkit::TempDir dir_{"kavrel-service-test"};
    std::optional<Child> service_;
};

// The policy rules of both families beyond the kernel's own three: the engine adds rules for the TUN
// interface and must take them all away again, or the namespace's traffic (IPv6 above all, which it sends
// to "unreachable") goes nowhere once the session ends.
inline std::string engine_rules(const testkit::NetNs& ns) {
    std::string all = ns.run({"ip", "-4", "rule", "show"}).out + ns.run({"ip", "-6", "rule", "show"}).out;
    std::string extra;
    std::size_t pos = 0;
    while (pos < all.size()) {
        std::size_t end = all.find('\n', pos);
        if (end == std::string::npos) end = all.size();
        std::string line = all.substr(pos, end - pos);
        pos = end + 1;
        // Only the end of the line is compared, because each rule starts with its priority:
        // "32766: from all lookup main" is dropped, while a rule that names another table is kept.
        if (line.empty() || line.ends_with("from all lookup local") ||
            line.ends_with("from all lookup main") || line.ends_with("from all lookup default"))
            continue;
        extra += line + "\n";
    }
    return extra;
}

}  // namespace kavrel::service_test
