// The notice of a system-proxy connection follows the desktop's own setting as the user changes it with the
// desktop's own tools (gsettings over the real dconf, kwriteconfig5 on kioslaverc): it comes when the desktop
// proxy no longer points at kavrel's engine and goes when it does again, the status published at each of
// those changes and at no other.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "connect_fakes.hpp"
#include "kavrel/core/app_core.hpp"
#include "kavrel/core/connect/connect.hpp"
#include "kavrel/core/connect/local_engine.hpp"
#include "kavrel/core/connect/status.hpp"
#include "kavrel/desktop_proxy/linux_system_proxy.hpp"
#include "kavrel/rt/runtime.hpp"
#include "kavrel/testkit/gsettings_backend.hpp"
#include "kavrel/testkit/testkit.hpp"

namespace kavrel::core::test {
namespace {

using namespace std::chrono_literals;
using desktop_proxy::DesktopSession;
using desktop_proxy::LinuxSystemProxy;
namespace fs = std::filesystem;

// A system-proxy connection on the real engine over the desktop's port, its status events recorded.
class NoticeRig {
  public:
    NoticeRig(const fs::path& dir, const DesktopSession& session) {
        CorePlatform platform;
        platform.system_proxy = std::make_shared<LinuxSystemProxy>(
            dir / "config" / "vn.telmor.kavrel" / "internet-settings.json", true, session);
        platform.service = std::make_shared<FakeService>();
        platform.engine = std::make_shared<LocalEngineOps>(*testkit::sing_box_path());
        platform.events = sink_;
        CoreConfig config;
        config.seal_key_file = dir / "seal.key";
        auto opened = AppCore::open(dir / "data", std::move(platform), config);
        if (!opened) throw std::runtime_error(opened.error());
        core_ = *opened;
        core_->settings.lock()->mode = ConnMode::SystemProxy;
        model::Proxy proxy{"p", "127.0.0.1", 9, model::protocol::Socks5{std::nullopt, std::nullopt}};
        id_ = *core_->store.lock()->add(proxy, std::nullopt, std::nullopt);
    }
    ~NoticeRig() {
        if (core_) (void)rt_.block_on(core::disconnect(core_));
    }

    void connect() {
        auto s = rt_.block_on(core::connect(core_, id_));
        ASSERT_TRUE(s) << s.error();
        ASSERT_EQ(s->error, std::nullopt) << "the desktop points at kavrel once connected";
    }
    // The port kavrel's engine listens on.
    int port() {
        auto c = core_->conn.lock();
        return std::get<LocalEngine>(c->engine).mixed_port;
    }
    // Waits until the connection says `notice` (none: no notice), and so does the last status published.
    bool says(const std::optional<std::string>& notice) {
        return testkit::wait_for(
            [&] {
                auto all = sink_->all();
                return core_->conn.lock()->error == notice && !all.empty() && all.back().error == notice &&
                       all.back().state == ConnState::Connected;
            },
            10s);
    }
    std::size_t published() { return sink_->count(); }

  private:
    std::shared_ptr<RecordingSink> sink_ = std::make_shared<RecordingSink>();
    rt::Runtime rt_;
    std::shared_ptr<AppCore> core_;
    std::int64_t id_ = 0;
};

// One change the user makes with the desktop's tool, and whether the notice holds after it.
struct UserChange {
    std::string name;
    std::vector<std::string> argv;  // "{port}": the port kavrel's engine listens on
    bool notice;
};

void make_change(const UserChange& change, int port) {
    std::vector<std::string> argv;
    for (const auto& a : change.argv) argv.push_back(fmt::format(fmt::runtime(a), fmt::arg("port", port)));
    auto r = testkit::run(argv);
    ASSERT_EQ(r.exit_code, 0) << change.name << ": " << r.out;
}

// Each change in turn: the notice comes or goes with it; a change that leaves it as it was publishes nothing.
void expect_notice_follows(NoticeRig& rig, const std::vector<UserChange>& changes) {
    const std::optional<std::string> notice = std::string(kSystemProxyNotInUse);
    bool held = false;
    std::size_t before = rig.published();
    for (const auto& change : changes) {
        SCOPED_TRACE(change.name);
        make_change(change, rig.port());
        if (change.notice == held) continue;
        ASSERT_TRUE(rig.says(change.notice ? notice : std::nullopt));
        // One status for the change, however many keys the tool wrote, and none for the changes between
        // that left the notice alone.
        EXPECT_EQ(rig.published(), before + 1);
        before = rig.published();
        held = change.notice;
    }
}

bool have(const char* program) {
    return testkit::run({"/bin/sh", "-c", std::string("command -v ") + program}).exit_code == 0;
}

TEST(ProxyNoticeKde, FollowsKioslaverc) {
    if (!testkit::require_engine()) return;
    if (!have("kwriteconfig5")) GTEST_SKIP() << "no kwriteconfig5 (libkf5config-bin)";
    testkit::TempDir dir{"kavrel-notice-kde"};
    const fs::path config_home = dir / "config";
    fs::create_directories(config_home);
    NoticeRig rig(dir.path(), DesktopSession{"KDE", config_home / "kioslaverc", {}});
    rig.connect();
    auto plasma = [&](std::string name, std::string key, std::string value, bool notice) {
        return UserChange{std::move(name),
                          {"/usr/bin/env", "XDG_CONFIG_HOME=" + config_home.string(),
                           "XDG_RUNTIME_DIR=" + config_home.string(), "kwriteconfig5", "--file", "kioslaverc",
                           "--group", "Proxy Settings", "--key", std::move(key), std::move(value)},
                          notice};
    };
    expect_notice_follows(rig, {
                                   plasma("switched off", "ProxyType", "0", true),
                                   plasma("a bypass entry while off", "NoProxyFor", "intranet.example", true),
                                   plasma("switched on", "ProxyType", "1", false),
                                   plasma("PAC", "ProxyType", "2", true),
                                   plasma("manual again", "ProxyType", "1", false),
                                   plasma("HTTP elsewhere", "httpProxy", "http://192.0.2.1 3128", false),
                                   plasma("HTTPS elsewhere", "httpsProxy", "http://192.0.2.1 3128", true),
                                   plasma("HTTP back", "httpProxy", "http://127.0.0.1 {port}", false),
                               });
}

TEST(ProxyNoticeGnome, FollowsDconf) {
    if (std::getenv(testkit::kOnDconf) == nullptr) GTEST_SKIP() << "runs in a child on a private session bus";
    const fs::path dir = std::getenv(testkit::kOnDconf);
    NoticeRig rig(dir, DesktopSession{"GNOME", dir / "kioslaverc", {}});
    rig.connect();
    auto gsettings = [](std::string name, std::string schema, std::string key, std::string value,
                        bool notice) {
        return UserChange{std::move(name),
                          {"/usr/bin/gsettings", "set", "org.gnome.system.proxy" + schema, std::move(key),
                           std::move(value)},
                          notice};
    };
    expect_notice_follows(rig, {
                                   gsettings("switched off", "", "mode", "none", true),
                                   gsettings("a bypass entry while off", "", "ignore-hosts",
                                             "['localhost', 'intranet.example']", true),
                                   gsettings("switched on", "", "mode", "manual", false),
                                   gsettings("PAC", "", "mode", "auto", true),
                                   gsettings("manual again", "", "mode", "manual", false),
                                   gsettings("HTTP elsewhere", ".http", "host", "192.0.2.1", false),
                                   gsettings("HTTPS elsewhere", ".https", "host", "192.0.2.1", true),
                                   gsettings("HTTP back", ".http", "host", "127.0.0.1", false),
                               });
}

TEST(ProxyNoticeGnome, RunOnAPrivateSessionBus) {
    if (!testkit::require_engine()) return;
    if (!fs::exists("/usr/libexec/dconf-service") || !have("gsettings"))
        GTEST_SKIP() << "no dconf or no gsettings";
    testkit::TempDir root{"kavrel-notice-dconf"};
    fs::create_directories(root / "run");
    fs::permissions(root / "run", fs::perms::owner_all);
    auto r = testkit::run({"/usr/bin/env", std::string(testkit::kOnDconf) + "=" + root.path().string(),
                           "XDG_CONFIG_HOME=" + (root / "config").string(),
                           "XDG_RUNTIME_DIR=" + (root / "run").string(), "dbus-run-session", "--",
                           fs::read_symlink("/proc/self/exe").string(),
                           "--gtest_filter=ProxyNoticeGnome.FollowsDconf"});
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_NE(r.out.find("[  PASSED  ] 1 test."), std::string::npos) << r.out;
}

}  // namespace
}  // namespace kavrel::core::test
