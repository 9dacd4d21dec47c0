// The service as scripts/run starts it: by hand, in the console, on its usual socket, with no unit file
// anywhere. The GUI program's core must see it installed and running and connect the whole machine through
// it. The half that needs /run/kavrel runs in a child inside the client namespace and a private mount
// namespace, where /run/kavrel and the unit folder are empty and the machine's own stay untouched.
#include "fixture.hpp"

#include <cstdlib>

#include "kavrel/commands/dispatcher.hpp"
#include "kavrel/core/app_core.hpp"
#include "kavrel/core/connect/local_engine.hpp"
#include "kavrel/core/connect/service_client.hpp"
#include "kavrel/desktop_proxy/linux_system_proxy.hpp"
#include "kavrel/json/parse.hpp"
#include "kavrel/rt/runtime.hpp"

namespace kavrel::service_test {
namespace {

constexpr const char* kInsideVariable = "KAVREL_TEST_CLIENT_NS";

class HandStarted : public ServiceTest {};

TEST_F(HandStarted, CountsAsInstalledAndRunningAndConnects) {
    const std::string mounts =
        "mkdir -p /run/kavrel /etc/systemd/system\n"
        "mount -t tmpfs -o mode=0755 tmpfs /run/kavrel\n"
        "mount -t tmpfs -o mode=0755 tmpfs /etc/systemd/system\n"
        "if [ -d /run/systemd/system ]; then mount -t tmpfs -o mode=0755 tmpfs /run/systemd; fi\n"
        "exec \"$0\" \"$@\"";
    auto r = testkit::run(world_->client().exec(
        {"unshare", "--mount", "--propagation", "private", "/usr/bin/env",
         std::string(kInsideVariable) + "=" + world_->client().name(), "bash", "-c", mounts,
         fs::read_symlink("/proc/self/exe").string(), "--gtest_filter=HandStartedInside.*"}));
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_NE(r.out.find("[  PASSED  ] 1 test."), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("SKIPPED"), std::string::npos) << r.out;
}

json::Value answer(const commands::Answer& a) {
    EXPECT_TRUE(a) << a.error();
    auto v = json::parse(a ? *a : "null");
    return v ? *v : json::Value{};
}

TEST(HandStartedInside, GetStatusThenAWholeMachineConnect) {
    const char* ns = std::getenv(kInsideVariable);
    if (ns == nullptr) GTEST_SKIP() << "runs in a child inside the namespaces";
    ASSERT_FALSE(fs::exists("/etc/systemd/system/kavrel-service.service"));
    testkit::TempDir dir{"kavrel-hand-started"};

    // As scripts/run does: root-owned copies of the service and the engine in a folder of their own, then the
    // service's console command line; only the state folder is the test's own.
    auto run_dir = dir / "run";
    fs::create_directories(run_dir);
    fs::copy_file(service_binary(), run_dir / "kavrel-service");
    fs::copy_file(*testkit::sing_box_path(), run_dir / "sing-box");
    Child service({(run_dir / "kavrel-service").string(), "--console", "--allow-uid", "0", "--state-root",
                   (dir / "state").string()},
                  dir / "service.log");
    ASSERT_TRUE(wait_until([&] { return service.output().find("Đang chạy") != std::string::npos; }, 10s))
        << service.output();

    rt::Runtime rt;
    core::CorePlatform p;
    p.service = std::make_shared<core::LinuxServiceControl>();
    p.system_proxy = std::make_shared<desktop_proxy::LinuxSystemProxy>(dir / "proxy-values.json", false);
    p.engine = std::make_shared<core::LocalEngineOps>(*testkit::sing_box_path());
    p.runtime = &rt;
    core::CoreConfig config;
    config.seal_key_file = dir / "seal.key";
    auto opened = core::AppCore::open(dir / "gui", std::move(p), config);
    ASSERT_TRUE(opened) << opened.error();
    auto core = *opened;
    auto id = *core->store.lock()->add(socks_proxy(), std::nullopt, std::nullopt);
    {
        // The default mode; the test's addresses are private ones, so nothing may go direct.
        auto settings = core->settings.lock();
        ASSERT_EQ(settings->mode, core::ConnMode::Tun);
        settings->bypass_lan = false;
        settings->routing = model::Routing{};
    }
    auto table = commands::make_table();
    auto call = [&](std::string name, std::string args) {
        return rt.block_on(commands::dispatch(table, commands::Context{core, &rt, nullptr, {}, {}},
                                              std::move(name), std::move(args)));
    };

    auto status = answer(call("get_status", "{}"));
    ASSERT_TRUE(status.is_object());
    EXPECT_TRUE(status.find("serviceInstalled")->boolean);
    EXPECT_TRUE(status.find("serviceRunning")->boolean);

    auto connected = answer(call("connect", "{\"id\":" + std::to_string(id) + "}"));
    ASSERT_TRUE(connected.is_object()) << service.output();
    EXPECT_EQ(connected.find("state")->text, "connected") << service.output();
    EXPECT_EQ(connected.find("mode")->text, "tun");
    EXPECT_TRUE(wait_until(
        [&] { return http_get(ns, kTargetAddr, kTargetPort) == "peer=" + std::string(kTargetAddr); }, 10s,
        200ms))
        << "the target is reached through the proxy";

    auto ended = answer(call("disconnect", "{}"));
    ASSERT_TRUE(ended.is_object());
    EXPECT_EQ(ended.find("state")->text, "disconnected");
    service.signal(SIGTERM);
    EXPECT_EQ(service.wait(20s), 0) << service.output();
}

}  // namespace
}  // namespace kavrel::service_test
