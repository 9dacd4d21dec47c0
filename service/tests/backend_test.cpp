#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "engine_process.hpp"
#include "kavrel/testkit/testkit.hpp"
#include "linux_backend.hpp"

namespace kavrel::service {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::optional<fs::path> engine() {
    return testkit::sing_box_path();
}

#define NEED_ENGINE()                                             \
    if (!engine()) {                                              \
        if (std::getenv("CI")) FAIL() << "the engine is missing"; \
        GTEST_SKIP() << "the engine is missing";                  \
    }

TEST(RunCommand, IsKilledAtItsTimeLimit) {
    auto t0 = std::chrono::steady_clock::now();
    auto r = run_command({"/bin/sleep", "30"}, 300ms);
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->timed_out);
    EXPECT_EQ(r->code, std::nullopt);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 10s);
}

TEST(RunCommand, AMissingProgramIsAStartFailure) {
    auto r = run_command({"/nonexistent/sing-box", "version"}, 5s);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().os_code, ENOENT);
}

TEST(CheckConfig, AcceptsAndRejectsWithTheEnginesOwnWords) {
    NEED_ENGINE();
    testkit::TempDir tmp;
    std::ofstream(tmp / "good.json") << R"({"outbounds":[{"type":"direct","tag":"d"}]})";
    std::ofstream(tmp / "bad.json") << R"({"outbounds":[{"type":"no-such-kind","tag":"d"}]})";
    EXPECT_TRUE(check_config(*engine(), tmp / "good.json"));
    auto r = check_config(*engine(), tmp / "bad.json");
    ASSERT_FALSE(r);
    auto text = r.error().text();
    EXPECT_TRUE(text.starts_with("cấu hình sing-box bị từ chối: ")) << text;
    EXPECT_NE(text.find("no-such-kind"), std::string::npos) << text;
}

TEST(EngineProcess, AnEngineThatDiesAtOnceIsAnEarlyExitWithItsLastLines) {
    NEED_ENGINE();
    testkit::TempDir tmp;
    std::ofstream(tmp / "c.json") << R"({"outbounds":[{"type":"no-such-kind","tag":"d"}]})";
    auto p = EngineProcess::spawn(*engine(), tmp / "c.json", tmp.path(), 1500ms);
    ASSERT_FALSE(p);
    auto text = p.error().text();
    EXPECT_TRUE(text.starts_with("sing-box dừng ngay khi khởi động (mã 1): ")) << text;
    EXPECT_NE(text.find("no-such-kind"), std::string::npos) << text;
}

TEST(EngineProcess, AMissingEngineCannotStart) {
    testkit::TempDir tmp;
    auto p = EngineProcess::spawn("/nonexistent/sing-box", tmp / "c.json", tmp.path(), 1500ms);
    ASSERT_FALSE(p);
    EXPECT_TRUE(p.error().text().starts_with("không chạy được sing-box: ")) << p.error().text();
}

TEST(EngineProcess, RunsUntilStoppedAndReportsItsEnd) {
    NEED_ENGINE();
    testkit::TempDir tmp;
    std::ofstream(tmp / "c.json") << R"({"log":{"level":"info"},"outbounds":[{"type":"direct","tag":"d"}]})";
    auto p = EngineProcess::spawn(*engine(), tmp / "c.json", tmp.path(), 500ms);
    ASSERT_TRUE(p) << p.error().text();
    EXPECT_EQ((*p)->try_wait(), std::nullopt);
    std::atomic<bool> woken = false;
    (*p)->on_exit([&] { woken = true; });
    ::kill((*p)->pid(), SIGKILL);
    for (int i = 0; i < 200 && !woken; ++i) std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(woken);
    EXPECT_EQ((*p)->try_wait(), ExitStatus{});
    EXPECT_NE((*p)->tail(5).find("sing-box started"), std::string::npos) << (*p)->tail(5);
}

TEST(LinuxBackend, RemovingAMissingConfigSaysNothing) {
    testkit::TempDir tmp;
    Log log;
    LinuxBackend backend(Paths::make(tmp.path(), tmp / "state"), log);
    testing::internal::CaptureStderr();
    backend.remove_config();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(LinuxBackend, AConfigThatCannotBeRemovedIsLoggedOnce) {
    testkit::TempDir tmp;
    auto paths = Paths::make(tmp.path(), tmp / "state");
    fs::create_directories(paths.config / "inside");
    Log log;
    LinuxBackend backend(paths, log);
    testing::internal::CaptureStderr();
    backend.remove_config();
    auto err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("] không xoá được tệp cấu hình: "), std::string::npos) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
}

TEST(LinuxBackend, WritesTheConfigPrivately) {
    testkit::TempDir tmp;
    auto paths = Paths::make(tmp.path(), tmp / "state");
    fs::create_directories(paths.service_dir);
    Log log;
    LinuxBackend backend(paths, log);
    ASSERT_TRUE(backend.write_config(json::Doc{{"a", 1}}));
    EXPECT_EQ(fs::status(paths.config).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    backend.remove_config();
    EXPECT_FALSE(fs::exists(paths.config));
    fs::remove_all(paths.service_dir);
    auto r = backend.write_config(json::Doc{{"a", 1}});
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("Không ghi được tệp cấu hình: lỗi ghi tệp cấu hình: ")) << r.error();
}

// Runs fn on a thread inside the namespace.
void inside(const testkit::NetNs& ns, const std::function<void()>& fn) {
    std::thread t([&] {
        int fd = ::open(("/var/run/netns/" + ns.name()).c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::setns(fd, CLONE_NEWNET), 0);
        ::close(fd);
        fn();
    });
    t.join();
}

TEST(LinuxBackend, LooksForTheTunInterfaceBeforeAnythingElse) {
    if (!testkit::can_use_netns()) GTEST_SKIP() << "needs root and network namespaces";
    testkit::TempDir tmp;
    testkit::NetNs ns(testkit::unique_name("kbe"));
    Log log;
    LinuxBackend backend(Paths::make(tmp.path(), tmp / "state"), log, TunWait{4, 10ms});
    inside(ns, [&] {
        auto r = backend.firewall_allow_tun();
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "không thấy card mạng ảo \"Kavrel\" sau khi chạy sing-box");
    });
    ASSERT_EQ(ns.run({"ip", "link", "add", "Kavrel", "type", "veth", "peer", "name", "kvpeer"}).exit_code, 0);
    inside(ns, [&] {
        auto r = backend.firewall_allow_tun();
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "kill switch chưa bật");
    });
}

}  // namespace
}  // namespace kavrel::service
