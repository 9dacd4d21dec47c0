// connect, disconnect and get_status through the real dispatcher, in system-proxy mode with the real engine:
// a loopback SOCKS proxy (sing-box) that leaves from 127.0.0.3, HTTP and HTTPS servers on loopback, and curl
// through the address the system proxy names.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "harness.hpp"
#include "kavrel/core/connect/connect.hpp"
#include "kavrel/core/connect/local_engine.hpp"
#include "kavrel/core/connect/status.hpp"
#include "kavrel/desktop_proxy/linux_system_proxy.hpp"
#include "kavrel/json/parse.hpp"
#include "kavrel/json/writer.hpp"
#include "kavrel/runner/local_port.hpp"
#include "kavrel/testkit/local_engine.hpp"
#include "service_fakes.hpp"

namespace kavrel::commands::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The proxy server's user list and the proxy saved by add_proxy both read this pair, so the SOCKS
// log-in works only while they match.
constexpr const char* kProxyUser = "kuser";
constexpr const char* kProxyPassword = "P@ss-w0rd-secret";

// A program in the background, killed when released.
class Background {
  public:
    // Forks, and the child replaces itself with argv[0], looked up on PATH. The constructor
    // returns without knowing whether the exec worked: a missing program ends the child with 127,
    // and World notices only because the port never opens.
    explicit Background(std::vector<std::string> argv) {
        pid_ = ::fork();
        if (pid_ == 0) {
            std::vector<char*> args;
            // execvp wants mutable pointers ended by a null one. They point into argv's own
            // strings, which stay alive until the exec.
            for (auto& a : argv) args.push_back(a.data());
            args.push_back(nullptr);
            // Both output streams are dropped, so a server's messages don't mix with the test log;
            // a start-up error has to be looked for by running the command by hand.
            int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, 1);
            ::dup2(null, 2);
            ::execvp(args[0], args.data());
            ::_exit(127);
        }
    }
    // SIGKILL can't be caught, so the wait that follows ends, and it also reaps the child so that
    // no zombie is left.
    ~Background() {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    // A copy would kill and reap the same process a second time.
    Background(const Background&) = delete;
    Background& operator=(const Background&) = delete;

  private:
    pid_t pid_ = -1;
};

std::uint16_t port() {
    auto p = runner::free_local_port();
    if (!p) throw std::runtime_error("no port");
    return *p;
}

// The loopback world every test shares: the proxy server, the HTTP server (python, answers with the caller's
// address) and the HTTPS server (openssl s_server).
class World {
  public:
    // The folder and the ports are member initialisers, so they exist before this body runs. A
    // throw from here still destroys the members already built, which kills the servers started so
    // far.
    World() {
        json::Doc doc = {
            {"log", {{"level", "warn"}}},
            {"inbounds",
             {{{"type", "socks"},
               {"tag", "in"},
               {"listen", "127.0.0.1"},
               {"listen_port", proxy_port},
               {"users", {{{"username", kProxyUser}, {"password", kProxyPassword}}}}}}},
            {"outbounds", {{{"type", "direct"}, {"tag", "out"}, {"inet4_bind_address", "127.0.0.3"}}}}};
        // The temporary stream closes at the end of the statement, so the whole configuration is
        // on disk before sing-box is started.
        std::ofstream(dir / "proxy.json") << json::dump(doc);
        proxy.emplace(std::vector<std::string>{testkit::sing_box_path()->string(), "run", "-c",
                                               (dir / "proxy.json").string(), "--disable-color"});
        std::ofstream(dir / "peer_server.py")
            << "import http.server, sys\n"
               "class H(http.server.BaseHTTPRequestHandler):\n"
               "    def do_GET(self):\n"
               "        b = ('peer=' + self.client_address[0]).encode()\n"
               "        self.send_response(200); self.send_header('Content-Length', str(len(b)));"
               " self.end_headers(); self.wfile.write(b)\n"
               "    def log_message(self, *a): pass\n"
               "http.server.HTTPServer(('127.0.0.1', int(sys.argv[1])), H).serve_forever()\n";
        http.emplace(std::vector<std::string>{"python3", (dir / "peer_server.py").string(),
                                              std::to_string(http_port)});
        // A self-signed certificate, which curl accepts because of -k; -nodes leaves the key
        // without a passphrase, so s_server starts without asking for one.
        auto made = testkit::run({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1",
                                  "-subj", "/CN=127.0.0.1", "-keyout", (dir / "key.pem").string(), "-out",
                                  (dir / "cert.pem").string()});
        if (made.exit_code != 0) throw std::runtime_error(made.out);
        // With -www the server answers a request with a status page that contains its own command
        // name, the text the HTTPS check looks for.
        https.emplace(std::vector<std::string>{
            "openssl", "s_server", "-quiet", "-www", "-accept", "127.0.0.1:" + std::to_string(https_port),
            "-cert", (dir / "cert.pem").string(), "-key", (dir / "key.pem").string()});
        // Starting a process returns before it listens, so each port is polled, for up to 10
        // seconds each, before any test may use it.
        for (auto p : {proxy_port, http_port, https_port}) {
            if (!testkit::wait_for([p] { return testkit::loopback_accepts(p); }, 10s))
                throw std::runtime_error("server did not start on port " + std::to_string(p) + " of " +
                                         std::to_string(proxy_port) + "," + std::to_string(http_port));
        }
    }
    testkit::TempDir dir{"kavrel-world"};
    std::uint16_t proxy_port = port();
    std::uint16_t http_port = port();
    std::uint16_t https_port = port();
    // Declared after dir, so destroyed before it: the servers are dead by the time their folder
    // goes.
    std::optional<Background> proxy, http, https;
};

class Connection : public ::testing::Test {
  protected:
    // The servers are started once for the whole suite. Without sing-box world_ stays null and
    // SetUp skips each test.
    static void SetUpTestSuite() {
        if (testkit::sing_box_path()) world_ = new World();
    }
    static void TearDownTestSuite() {
        delete world_;
        world_ = nullptr;
    }
    // The skip returns at once, so the code below it and the test body may dereference world_ and
    // the sing-box path. Each test gets its own Harness.
    void SetUp() override {
        if (!world_) GTEST_SKIP() << "no sing-box";
        h.emplace(platform());
        auto s = h->core().settings.lock();
        s->mode = core::ConnMode::SystemProxy;
        s->bypass_lan = false;
        s->routing = model::Routing{};  // loopback through the proxy too
        s->kill_switch = false;
    }
    // proxy_ops and events are shared with the core, so a test sees the very setting and events
    // that the commands change.
    core::CorePlatform platform() {
        core::CorePlatform p;
        p.service = std::make_shared<NoService>();
        p.system_proxy = proxy_ops;
        p.events = events;
        p.engine = std::make_shared<core::LocalEngineOps>(*testkit::sing_box_path());
        return p;
    }
    // Saves the loopback server under the name that the status checks expect and returns its id
    // for connect.
    std::int64_t add_proxy() {
        model::Proxy p{"Loopback", "127.0.0.1", world_->proxy_port,
                       model::protocol::Socks5{kProxyUser, kProxyPassword}};
        return *h->core().store.lock()->add(p, std::nullopt, std::nullopt);
    }
    // A refused command fails the test with its error text, then is parsed as null, so the caller
    // still gets a value.
    json::Value status_of(const Answer& a) {
        EXPECT_TRUE(a) << (a ? "" : a.error());
        auto v = json::parse(a ? *a : "null");
        return v ? *v : json::Value{};
    }
    // The empty --noproxy list overrides any exemption from the environment, which could otherwise
    // send loopback addresses past the proxy. An https URL goes through the same HTTP proxy
    // address by CONNECT.
    std::string curl(const std::string& proxy, const std::string& url) {
        return testkit::run(
                   {"curl", "-sSk", "--max-time", "10", "--noproxy", "", "--proxy", "http://" + proxy, url})
            .out;
    }

    static World* world_;
    testkit::TempDir dir{"kavrel-conn"};
    // Built from dir, so it must stay declared after it.
    std::shared_ptr<desktop_proxy::LinuxSystemProxy> proxy_ops =
        std::make_shared<desktop_proxy::LinuxSystemProxy>(dir / "proxy-values.json", false);
    std::shared_ptr<StatusEvents> events = std::make_shared<StatusEvents>();
    // Last member, so the core is destroyed while the folder, the proxy setting and the event list
    // still exist.
    std::optional<Harness> h;
};

World* Connection::world_ = nullptr;

TEST_F(Connection, ConnectsCarriesTrafficAndGivesTheSettingBack) {
    // An enabled setting with its own server and bypass list, so that giving it back can be told
    // from merely switching the proxy off.
    core::SystemProxyConfig user{true, "10.0.0.1:8080", "intranet.test"};
    ASSERT_TRUE(proxy_ops->set(user));
    auto id = add_proxy();

    auto connected = status_of(h->call("connect", "{\"id\":" + std::to_string(id) + "}"));
    EXPECT_EQ(connected.find("state")->text, "connected");
    EXPECT_EQ(connected.find("mode")->text, "systemProxy");
    EXPECT_EQ(connected.find("proxyName")->text, "Loopback");
    EXPECT_TRUE(connected.find("since")->type == json::Type::Uint);

    // Kept past the disconnect: its server address is tried again at the end.
    auto ours = proxy_ops->get();
    ASSERT_TRUE(ours && ours->enabled && ours->server);
    EXPECT_TRUE(ours->server->starts_with("127.0.0.1:"));
    EXPECT_EQ(ours->bypass, std::string(core::system_proxy_bypass_list()));
    auto http = "http://127.0.0.1:" + std::to_string(world_->http_port) + "/";
    auto https = "https://127.0.0.1:" + std::to_string(world_->https_port) + "/";
    EXPECT_EQ(curl(*ours->server, http), "peer=127.0.0.3");
    EXPECT_NE(curl(*ours->server, https).find("s_server"), std::string::npos);
    EXPECT_EQ(testkit::run({"curl", "-sS", "--max-time", "5", "--noproxy", "*", http}).out, "peer=127.0.0.1");

    EXPECT_EQ(status_of(h->call("get_status")).find("state")->text, "connected");
    // The running engine has read its document, which holds the proxy's secrets: it is gone already.
    EXPECT_TRUE(fs::is_empty(h->core().paths.run_dir));

    auto ended = status_of(h->call("disconnect"));
    EXPECT_EQ(ended.find("state")->text, "disconnected");
    EXPECT_TRUE(ended.find("proxyId")->is_null());
    EXPECT_EQ(proxy_ops->get(), user);
    EXPECT_FALSE(fs::exists(h->core().paths.system_proxy_file));
    EXPECT_TRUE(fs::is_empty(h->core().paths.run_dir));
    // The address that worked while connected must now fail, which shows that the local listener
    // is gone and not just the setting.
    EXPECT_NE(testkit::run({"curl", "-sS", "--max-time", "3", "--noproxy", "", "--proxy",
                            "http://" + *ours->server, http})
                  .exit_code,
              0);
    // The whole list is compared, so a repeated, extra or reordered event fails too.
    std::vector<core::ConnState> states;
    for (const auto& s : events->taken()) states.push_back(s.state);
    EXPECT_EQ(states, (std::vector<core::ConnState>{core::ConnState::Connecting, core::ConnState::Connected,
                                                    core::ConnState::Disconnected}));
}

TEST_F(Connection, AnEngineThatDiesEndsTheConnectionAndRestoresTheProxy) {
    ASSERT_TRUE(proxy_ops->set(core::SystemProxyConfig{}));
    auto id = add_proxy();
    // Called for its check that connect succeeded; the value isn't needed.
    status_of(h->call("connect", "{\"id\":" + std::to_string(id) + "}"));
    // The engine by its working folder on its command line.
    auto engines = testkit::processes_with(h->core().paths.run_dir.string());
    // Must hold before engines[0] is killed. The World's own sing-box isn't matched, since its
    // command line names another folder.
    ASSERT_EQ(engines.size(), 1u);
    ::kill(engines[0], SIGKILL);

    // The core learns of the death on its own time, so the status is polled rather than read once.
    ASSERT_TRUE(testkit::wait_for(
        [&] { return status_of(h->call("get_status")).find("state")->text == "error"; }, 10s));
    auto s = status_of(h->call("get_status"));
    // The code is the signal number negated: SIGKILL is 9, hence -9.
    EXPECT_EQ(
        s.find("error")->text,
        "Lõi sing-box đã dừng bất thường (mã -9). Đã gỡ proxy hệ thống: các app đang đi thẳng bằng IP thật. "
        "Hãy kết nối lại.");
    // The failed connection still names its proxy, and a disconnect from the error state is
    // accepted and clears it to disconnected.
    EXPECT_EQ(s.find("proxyName")->text, "Loopback");
    EXPECT_EQ(proxy_ops->get(), core::SystemProxyConfig{});
    EXPECT_TRUE(fs::is_empty(h->core().paths.run_dir));
    EXPECT_EQ(status_of(h->call("disconnect")).find("state")->text, "disconnected");
}

TEST_F(Connection, ArgumentsAndTheLock) {
    // A number in quotes isn't converted, and the refusal masks the text that was sent.
    EXPECT_EQ(h->call("connect", R"({"id":"1"})"),
              std::unexpected(std::string(
                  "invalid args `id` for command `connect`: invalid type: string \"***\", expected i64")));
    EXPECT_EQ(h->call("connect", "{}"),
              std::unexpected(std::string("command connect missing required key id")));
    // Well-formed, but this test saves no proxy, so it fails at the look-up.
    EXPECT_EQ(h->call("connect", R"({"id":99})"), std::unexpected(std::string("Không tìm thấy proxy #99")));
    h->core().lock.locked = true;
    // No proxy 1 was saved either, yet the lock's text comes back: the lock is consulted before
    // the look-up.
    EXPECT_EQ(h->call("connect", R"({"id":1})"), std::unexpected(std::string("App đang khoá")));
    EXPECT_EQ(h->call("disconnect"), std::unexpected(std::string("App đang khoá")));
    auto s = status_of(h->call("get_status"));
    EXPECT_EQ(s.find("state")->text, "disconnected");
    // Pins the number of status fields, so adding or removing one means changing this count.
    EXPECT_EQ(s.object.size(), 13u);
}

}  // namespace
}  // namespace kavrel::commands::test
