#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include <fmt/format.h>

#include "kavrel/redact/redact.hpp"
#include "kavrel/testkit/testkit.hpp"
#include "linux_backend.hpp"

namespace kavrel::service {
namespace {

// The fake engine opens no TUN: the tests make no interface in the machine's own namespace.
TunWait no_tun() {
    TunWait w;
    w.prepare = false;
    return w;
}

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A backend whose engine is the scripted stand-in, installed where the service looks for sing-box.
class FakeEngineBackend : public ::testing::Test {
  protected:
    FakeEngineBackend() : paths_(Paths::make(tmp_ / "install", tmp_ / "state")) {
        fs::create_directories(paths_.install_dir);
        fs::create_directories(paths_.service_dir);
        fs::create_symlink(KAVREL_FAKE_ENGINE, paths_.sing_box);
        std::ofstream(paths_.program) << "x";
    }
    // The stand-in reads its script from the configuration file.
    void script(const std::string& text) { std::ofstream(paths_.config) << text; }

    // The order matters: paths_ is built from tmp_, and backend_ from paths_ and log_. Destruction
    // runs the other way, so the folder is removed last.
    testkit::TempDir tmp_;
    Paths paths_;
    Log log_;
    LinuxBackend backend_{paths_, log_, no_tun(), 200ms};
};

struct CheckCase {
    std::string name;
    std::string script;
    std::optional<std::string> error;  // nothing: accepted
};

class BackendCheck : public FakeEngineBackend, public ::testing::WithParamInterface<CheckCase> {};

// The verdict follows the exit code: 0 accepts whatever was printed, while another code gives the
// fixed prefix followed by the engine's standard error.
TEST_P(BackendCheck, WrapsTheRunnersVerdict) {
    script(GetParam().script);
    auto r = backend_.check({});
    if (!GetParam().error) {
        // The streamed r.error() is evaluated only when the expectation fails, that is, when there
        // is an error to read.
        EXPECT_TRUE(r) << r.error();
    } else {
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), *GetParam().error);
    }
}

// The rejected case also shows that blanks and the line end around the engine's text are trimmed.
// A silent rejection keeps the prefix with nothing after the colon.
INSTANTIATE_TEST_SUITE_P(
    Verdicts, BackendCheck,
    ::testing::Values(CheckCase{"Accepted", "out 6f6b0a\nexit 0\n", std::nullopt},
                      // "  bad key\n" on standard error.
                      CheckCase{"Rejected", "err 2020626164206b65790a\nexit 1\n",
                                "Kiểm tra cấu hình thất bại: cấu hình sing-box bị từ chối: bad key"},
                      CheckCase{"RejectedSilently", "exit 3\n",
                                "Kiểm tra cấu hình thất bại: cấu hình sing-box bị từ chối: "}),
    [](const auto& info) { return info.param.name; });

TEST_F(FakeEngineBackend, ACheckWithoutAnEngineCannotStart) {
    // Only the link goes; the install folder stays, so the failure comes from starting the
    // program.
    fs::remove(paths_.sing_box);
    auto r = backend_.check({});
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("Kiểm tra cấu hình thất bại: không chạy được sing-box: ")) << r.error();
}

TEST_F(FakeEngineBackend, StartsTheEngineOnItsConfigInTheServiceFolder) {
    auto args = tmp_ / "args";
    script(fmt::format("args {}\nhang\n", args.string()));
    auto p = backend_.spawn({});
    ASSERT_TRUE(p) << p.error();
    std::ifstream in(args);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    // The first recorded line is the service folder, ahead of the command line itself; the same
    // folder is also passed with -D.
    EXPECT_EQ(lines, (std::vector<std::string>{paths_.service_dir.string(), paths_.sing_box.string(), "run",
                                               "-c", paths_.config.string(), "-D",
                                               paths_.service_dir.string(), "--disable-color"}));
    // No value means still running. After stop() a default ExitStatus is expected instead.
    EXPECT_EQ((*p)->try_wait(), std::nullopt);
    (*p)->stop();
    EXPECT_EQ((*p)->try_wait(), ExitStatus{});
}

TEST_F(FakeEngineBackend, AnEarlyExitIsTheRunnersTextAlone) {
    script("lines 2 x\nexit 4\n");
    auto p = backend_.spawn({});
    ASSERT_FALSE(p);
    // The two printed lines are joined with " | " after the exit code. Unlike a failed check, a
    // failed spawn carries no prefix of the backend's own.
    EXPECT_EQ(p.error(), "sing-box dừng ngay khi khởi động (mã 4): x 1 | x 2");
}

TEST_F(FakeEngineBackend, AMissingEngineIsTheRunnersTextAlone) {
    fs::remove(paths_.sing_box);
    auto p = backend_.spawn({});
    ASSERT_FALSE(p);
    EXPECT_TRUE(p.error().starts_with("không chạy được sing-box: ")) << p.error();
}

// The engine runs as root: one that someone else could have changed is never started, nor checked with.
TEST_F(FakeEngineBackend, AnEngineOthersCouldChangeIsNeverRun) {
    // Files made by an ordinary user would fail the ownership rule before the permission rule
    // could be seen.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to own the installation";
    script("lines 1 started\nhang\n");
    fs::remove(paths_.sing_box);
    fs::copy_file(KAVREL_FAKE_ENGINE, paths_.sing_box);
    // 0775 adds the group's write bit to 0755, which alone is enough for the refusal.
    fs::permissions(paths_.sing_box, fs::perms(0775));
    const std::string text = "Từ chối chạy chương trình của thư mục cài đặt: " + paths_.sing_box.string() +
                             " cho phép nhóm hoặc người khác ghi (quyền 775)";
    auto p = backend_.spawn({});
    ASSERT_FALSE(p);
    EXPECT_EQ(p.error(), text);
    // The check runs the same program, so it must refuse with the same text as the spawn.
    auto c = backend_.check({});
    ASSERT_FALSE(c);
    EXPECT_EQ(c.error(), text);
    // Puts the program's mode right again, so the folder's owner is the only cause left for the
    // next refusal.
    fs::permissions(paths_.sing_box, fs::perms(0755));
    ASSERT_EQ(::chown(paths_.install_dir.c_str(), 65534, 65534), 0);
    p = backend_.spawn({});
    ASSERT_FALSE(p);
    EXPECT_EQ(p.error(), "Từ chối chạy chương trình của thư mục cài đặt: " + paths_.install_dir.string() +
                             " thuộc người dùng 65534, không phải root");
}

// The engine outlives neither the backend nor its own holder.
TEST_F(FakeEngineBackend, AnEngineHeldPastItsBackendStillStops) {
    auto pid_file = tmp_ / "pid";
    script(fmt::format("pid {}\nhang\n", pid_file.string()));
    // Declared outside the block so that the process holder outlives the backend and its log.
    std::unique_ptr<SingBoxProcess> process;
    {
        Log log;
        LinuxBackend backend(paths_, log, no_tun(), 200ms);
        auto p = backend.spawn({});
        ASSERT_TRUE(p) << p.error();
        process = std::move(*p);
    }
    pid_t pid = 0;
    std::ifstream(pid_file) >> pid;
    ASSERT_GT(pid, 0);
    // Signal 0 sends nothing and only asks whether the process exists: it must survive the
    // backend's end and be gone after stop().
    EXPECT_EQ(::kill(pid, 0), 0);
    process->stop();
    EXPECT_NE(::kill(pid, 0), 0);
}

// The engine's own words, secrets masked.
TEST(LinuxBackend, ChecksWithTheRealEnginesOwnWords) {
    auto engine = testkit::require_engine();
    if (!engine) return;
    testkit::TempDir tmp;
    auto paths = Paths::make(engine->parent_path(), tmp / "state");
    // Set by hand, so the engine is found even if its file name is not the one Paths::make
    // expects.
    paths.sing_box = *engine;
    fs::create_directories(paths.service_dir);
    Log log;
    LinuxBackend backend(paths, log);
    ASSERT_TRUE(backend.write_config(json::Doc::parse(R"({"outbounds":[{"type":"direct","tag":"d"}]})")));
    EXPECT_TRUE(backend.check({}));
    ASSERT_TRUE(
        backend.write_config(json::Doc::parse(R"({"outbounds":[{"type":"no-such-kind","tag":"d"}]})")));
    auto r = backend.check({});
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("Kiểm tra cấu hình thất bại: cấu hình sing-box bị từ chối: "))
        << r.error();
    // The unknown type's name must appear, which shows that the engine's own message is passed on.
    EXPECT_NE(r.error().find("no-such-kind"), std::string::npos) << r.error();

    // The engine quotes a bad TUIC uuid whole; a long one runs past the check's 500 characters. Masked
    // before the cut, no part of it stays.
    std::string uuid;
    while (uuid.size() < 600) uuid += "a1b2c3d4";
    // The uuid grows by 8 characters at a time to exactly 600, well past the 500-character cut.
    model::Proxy proxy{"t", "1.2.3.4", 443, model::protocol::Tuic{uuid, "pw-tuic", {}, {}, {}}};
    ASSERT_TRUE(backend.write_config(json::Doc::parse(
        R"({"outbounds":[{"type":"tuic","tag":"p","server":"1.2.3.4","server_port":443,"uuid":")" + uuid +
        R"(","password":"pw-tuic","tls":{"enabled":true}}]})")));
    // The secrets are handed to the check itself, since masking has to happen before the text is
    // cut.
    r = backend.check(redact::secrets(proxy));
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("Kiểm tra cấu hình thất bại: cấu hình sing-box bị từ chối: "))
        << r.error();
    EXPECT_NE(r.error().find("***"), std::string::npos) << r.error();
    // Even a four-character piece of the uuid counts as a leak.
    EXPECT_EQ(r.error().find("a1b2"), std::string::npos) << r.error();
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
    // A folder with something in it stands at the configuration's path, so removing it as a file
    // fails even for root.
    fs::create_directories(paths.config / "inside");
    Log log;
    LinuxBackend backend(paths, log);
    testing::internal::CaptureStderr();
    backend.remove_config();
    auto err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("] không xoá được tệp cấu hình: "), std::string::npos) << err;
    // Exactly one line end means exactly one log line.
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
    // With its folder gone the file cannot be created, which makes the second write fail.
    fs::remove_all(paths.service_dir);
    auto r = backend.write_config(json::Doc{{"a", 1}});
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("Không ghi được tệp cấu hình: lỗi ghi tệp cấu hình: ")) << r.error();
}

// Runs fn on a thread inside the namespace.
void inside(const testkit::NetNs& ns, const std::function<void()>& fn) {
    // setns changes only the calling thread, so a thread of its own keeps the test's thread in the
    // machine's namespace. A failed ASSERT leaves just this lambda, and fn is then not run.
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
    // Four tries 10 ms apart keep the wait for a missing interface short.
    LinuxBackend backend(Paths::make(tmp.path(), tmp / "state"), log, TunWait{4, 10ms});
    inside(ns, [&] {
        auto r = backend.firewall_allow_tun();
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "không thấy card mạng ảo \"Kavrel\" sau khi chạy sing-box");
    });
    // Only the name matters to the search: a veth called Kavrel gets past it, and the next error
    // is then the kill switch that is not on.
    ASSERT_EQ(ns.run({"ip", "link", "add", "Kavrel", "type", "veth", "peer", "name", "kvpeer"}).exit_code, 0);
    inside(ns, [&] {
        auto r = backend.firewall_allow_tun();
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "kill switch chưa bật");
    });
}

}  // namespace
}  // namespace kavrel::service
