// A real system-proxy connection as the readers of the desktop's proxy setting that Debian packages see it,
// each in a process of its own as any client is: GIO's resolver (glib-networking, asked by gio_proxy_lookup)
// and libproxy (its `proxy` command with its GNOME and KDE modules). While connected, the private ranges and
// loopback go direct and the rest to the engine's port; after the disconnect the user's own setting holds
// again. GNOME's keys live in dconf, written through a session bus of the test's own (dbus-run-session).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>

#include "connect_fakes.hpp"
#include "kavrel/core/app_core.hpp"
#include "kavrel/core/connect/connect.hpp"
#include "kavrel/desktop_proxy/linux_system_proxy.hpp"
#include "kavrel/rt/runtime.hpp"
#include "kavrel/testkit/testkit.hpp"
#include "proxy_endings.hpp"

namespace kavrel::core::test {

using namespace desktop_proxy;
namespace {

namespace fs = std::filesystem;

// Where each URL goes while connected: straight, or to the engine's port.
enum class Way { Direct, Ours };

struct Lookup {
    std::string url;
    Way gio_on_gnome;  // GIO's own GNOME resolver
    Way libproxy;      // libproxy on GNOME and KDE, and GIO on KDE, which asks libproxy
};

const Lookup kConnected[] = {
    {"http://10.1.2.3/", Way::Direct, Way::Direct},
    {"http://172.20.1.1/", Way::Direct, Way::Direct},
    {"http://192.168.1.1/", Way::Direct, Way::Direct},
    {"http://127.0.0.2/", Way::Direct, Way::Direct},
    {"https://172.31.255.254:8443/", Way::Direct, Way::Direct},
    {"http://example.com/", Way::Ours, Way::Ours},
    {"https://example.com/", Way::Ours, Way::Ours},
    {"http://172.32.0.1/", Way::Ours, Way::Ours},
    {"http://11.0.0.1/", Way::Ours, Way::Ours},
    // A name without a dot ("<local>"): GIO's resolver has no form for it.
    {"http://intranet/", Way::Ours, Way::Direct},
    // libproxy matches an IPv6 address only by its text in brackets, a form GIO's resolver refuses.
    {"http://[::1]/", Way::Direct, Way::Ours},
};

const std::string kUsersProxy = "http://proxy.corp.example:3128";

// Left out of every reader's environment: the proxy variables (libproxy reads them) and the marks of a
// desktop session, which choose libproxy's module.
const std::vector<std::string> kUnset = {
    "http_proxy",  "https_proxy", "ftp_proxy", "all_proxy", "no_proxy",         "HTTP_PROXY",
    "HTTPS_PROXY", "FTP_PROXY",   "ALL_PROXY", "NO_PROXY",  "KDE_FULL_SESSION", "GNOME_DESKTOP_SESSION_ID"};

// argv under /usr/bin/env: kUnset left out, `set` ("NAME=value") on top.
std::vector<std::string> with_env(const std::vector<std::string>& set, const std::vector<std::string>& argv) {
    std::vector<std::string> out{"/usr/bin/env"};
    for (const auto& name : kUnset) {
        out.push_back("-u");
        out.push_back(name);
    }
    out.insert(out.end(), set.begin(), set.end());
    out.insert(out.end(), argv.begin(), argv.end());
    return out;
}

// The readers' answers, one per URL of kConnected: the proxies joined with " ".
std::vector<std::string> gio_answers(const std::vector<std::string>& env) {
    std::vector<std::string> argv{KAVREL_GIO_PROXY_LOOKUP};
    for (const auto& l : kConnected) argv.push_back(l.url);
    auto r = testkit::run(with_env(env, argv));
    EXPECT_EQ(r.exit_code, 0) << r.out;
    std::map<std::string, std::string> by_url;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
        auto space = line.find(' ');
        if (space != std::string::npos) by_url[line.substr(0, space)] = line.substr(space + 1);
    }
    std::vector<std::string> out;
    for (const auto& l : kConnected)
        out.push_back(by_url.contains(l.url) ? by_url[l.url] : "no answer: " + r.out);
    return out;
}

std::vector<std::string> libproxy_answers(const std::vector<std::string>& env) {
    std::string urls;
    for (const auto& l : kConnected) urls += l.url + "\n";
    auto r = testkit::run(with_env(env, {"proxy"}), urls);
    EXPECT_EQ(r.exit_code, 0) << r.out;
    // One line per URL; anything the modules print on the way holds no "://".
    std::vector<std::string> out;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);)
        if (line.find("://") != std::string::npos) out.push_back(line);
    EXPECT_EQ(out.size(), std::size(kConnected)) << r.out;
    out.resize(std::size(kConnected));
    return out;
}

// Every reader on one desktop, against the table: connected, or (users) after the disconnect, when every URL
// of the table goes to the user's proxy.
void expect_readers(const std::vector<std::string>& env, bool gnome, const std::string& ours, bool users) {
    auto text = [&](Way way) {
        return users ? kUsersProxy : way == Way::Direct ? std::string("direct://") : "http://" + ours;
    };
    const auto gio = gio_answers(env);
    const auto libproxy = libproxy_answers(env);
    for (std::size_t i = 0; i < std::size(kConnected); ++i) {
        const auto& l = kConnected[i];
        EXPECT_EQ(gio[i], text(gnome ? l.gio_on_gnome : l.libproxy)) << "GIO's resolver, " << l.url;
        EXPECT_EQ(libproxy[i], text(l.libproxy)) << "libproxy, " << l.url;
    }
}

// The tools Debian packages for the readers (scripts/setup installs them).
bool have_readers() {
    for (const char* tool : {"/usr/bin/proxy", "/usr/bin/dbus-run-session", "/usr/bin/kreadconfig5"}) {
        if (::access(tool, X_OK) == 0) continue;
        const char* ci = std::getenv("CI");
        if (ci && std::string_view(ci) == "true")
            ADD_FAILURE() << tool << " is missing (run scripts/setup)";
        else
            std::cerr << tool << " is missing (run scripts/setup)\n";
        return false;
    }
    return true;
}

// A connection through the real engine over the user's setting, its server, then its end.
class Connection {
  public:
    Connection(const fs::path& dir, std::shared_ptr<LinuxSystemProxy> port, const fs::path& engine) {
        open_proxy_core(core_, dir, std::move(port), engine);
        model::Proxy proxy{"p", "127.0.0.1", 9, model::protocol::Socks5{std::nullopt, std::nullopt}};
        id_ = *core_->store.lock()->add(proxy, std::nullopt, std::nullopt);
    }
    std::string connect() {
        auto s = rt_.block_on(core::connect(core_, id_));
        EXPECT_TRUE(s) << s.error();
        auto ours = core_->platform.system_proxy->get();
        EXPECT_TRUE(ours && ours->enabled && ours->server);
        return ours && ours->server ? *ours->server : "";
    }
    void disconnect() { EXPECT_TRUE(rt_.block_on(core::disconnect(core_))); }

  private:
    rt::Runtime rt_;
    std::shared_ptr<AppCore> core_;
    std::int64_t id_ = 0;
};

// The session's environment for a desktop under home.
std::vector<std::string> session_env(const fs::path& home, bool gnome) {
    std::vector<std::string> env{"HOME=" + home.string(), "XDG_CONFIG_HOME=" + (home / "config").string(),
                                 "XDG_CONFIG_DIRS=" + (home / "system-config").string(),
                                 "XDG_RUNTIME_DIR=" + (home / "run").string()};
    if (gnome) {
        for (const char* v :
             {"GSETTINGS_BACKEND=dconf", "XDG_CURRENT_DESKTOP=GNOME", "DESKTOP_SESSION=gnome"})
            env.emplace_back(v);
    } else {
        for (const char* v : {"XDG_CURRENT_DESKTOP=KDE", "DESKTOP_SESSION=plasma", "KDE_FULL_SESSION=true",
                              "KDE_SESSION_VERSION=5"})
            env.emplace_back(v);
    }
    return env;
}

fs::path new_home(const testkit::TempDir& dir) {
    fs::create_directories(dir / "run");
    ::chmod((dir / "run").c_str(), 0700);
    fs::create_directories(dir / "config");
    return dir.path();
}

TEST(DesktopReaders, Kde) {
    if (!have_readers()) GTEST_SKIP() << "the readers are not installed";
    auto engine = testkit::require_engine();
    if (!engine) return;
    testkit::TempDir home{"kavrel-kde-readers"};
    new_home(home);
    const auto kioslaverc = home / "config" / "kioslaverc";
    std::ofstream(kioslaverc, std::ios::binary)
        << "[Proxy Settings]\nProxyType=1\nhttpProxy=http://proxy.corp.example 3128\n"
           "httpsProxy=http://proxy.corp.example 3128\nNoProxyFor=localhost\n";
    const auto env = session_env(home.path(), false);
    auto port =
        std::make_shared<LinuxSystemProxy>(home / "data" / "internet-settings.json", true,
                                           DesktopSession{"KDE", kioslaverc, {home / "system-config"}});
    Connection connection(home.path(), port, *engine);
    const auto ours = connection.connect();
    expect_readers(env, false, ours, false);
    connection.disconnect();
    expect_readers(env, false, ours, true);
}

// Runs in its own session (DesktopReaders.Gnome below), where GNOME's keys are dconf's.
TEST(DesktopReaders, GnomeInItsSession) {
    if (std::getenv("KAVREL_TEST_GNOME_SESSION") == nullptr) GTEST_SKIP() << "runs in a session of its own";
    // The other tests of this program keep GSettings in memory; here dconf under the test's home holds it.
    ASSERT_EQ(::setenv("GSETTINGS_BACKEND", "dconf", 1), 0);
    auto engine = testkit::require_engine();
    if (!engine) return;
    const fs::path home = std::getenv("HOME");
    const auto env = session_env(home, true);
    for (const auto& key :
         std::vector<std::vector<std::string>>{{"org.gnome.system.proxy.http", "host", "proxy.corp.example"},
                                               {"org.gnome.system.proxy.http", "port", "3128"},
                                               {"org.gnome.system.proxy.https", "host", "proxy.corp.example"},
                                               {"org.gnome.system.proxy.https", "port", "3128"},
                                               {"org.gnome.system.proxy", "ignore-hosts", "['localhost']"},
                                               {"org.gnome.system.proxy", "mode", "manual"}}) {
        std::vector<std::string> argv{"gsettings", "set"};
        argv.insert(argv.end(), key.begin(), key.end());
        auto r = testkit::run(with_env(env, argv));
        ASSERT_EQ(r.exit_code, 0) << r.out;
    }
    auto port = std::make_shared<LinuxSystemProxy>(home / "data" / "internet-settings.json", true,
                                                   DesktopSession::from_environment());
    Connection connection(home, port, *engine);
    const auto ours = connection.connect();
    expect_readers(env, true, ours, false);
    connection.disconnect();
    expect_readers(env, true, ours, true);
}

TEST(DesktopReaders, Gnome) {
    if (!have_readers()) GTEST_SKIP() << "the readers are not installed";
    testkit::TempDir home{"kavrel-gnome-readers"};
    new_home(home);
    // The bus and the dconf service it starts get the session's environment, so that dconf writes under home.
    std::vector<std::string> env = session_env(home.path(), true);
    env.emplace_back("KAVREL_TEST_GNOME_SESSION=1");
    auto r =
        testkit::run(with_env(env, {"dbus-run-session", "--", fs::read_symlink("/proc/self/exe").string(),
                                    "--gtest_filter=DesktopReaders.GnomeInItsSession"}));
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_NE(r.out.find("[  PASSED  ] 1 test."), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("SKIPPED"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace kavrel::core::test
