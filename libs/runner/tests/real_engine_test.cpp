// The runner with the real sing-box engine.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "kavrel/json/writer.hpp"
#include "kavrel/rt/runtime.hpp"
#include "kavrel/runner/local_port.hpp"
#include "kavrel/runner/sing_box.hpp"
#include "kavrel/runner/write_config.hpp"
#include "kavrel/testkit/local_engine.hpp"
#include "kavrel/testkit/testkit.hpp"
#include "process_util.hpp"

// POSIX leaves this declaration to the program; posix_spawn gets it below so that the owner
// process inherits this environment.
extern char** environ;

namespace kavrel::runner {
namespace {

using namespace std::chrono_literals;
using test::eventually;
using testkit::local_engine_doc;
using testkit::loopback_accepts;

// A listening TCP socket on 127.0.0.1, closed when released.
struct Listener {
    int fd = -1;
    std::uint16_t port = 0;
    Listener() {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // The port stays 0 from the zeroed struct, so bind picks a free one and getsockname reads
        // back which.
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(fd, 4);
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
    }
    ~Listener() { ::close(fd); }
};

class RealEngine : public ::testing::Test {
  protected:
    // The return alone does not keep GoogleTest from running the test body; only a skip or fatal
    // failure recorded during SetUp does.
    void SetUp() override {
        auto p = testkit::require_engine();
        if (!p) return;
        engine_ = *p;
    }
    std::filesystem::path write(const json::Doc& doc) {
        auto path = dir_ / "config.json";
        auto w = write_config(path, doc);
        // ASSERT macros need a void function, so a failed write is only recorded here and the path
        // is returned all the same.
        EXPECT_TRUE(w) << w.error().text();
        return path;
    }

    std::filesystem::path engine_;
    // A SingBox local to a test body is destroyed before the fixture's members, so the runtime and
    // the folder outlive it.
    rt::Runtime rt_;
    testkit::TempDir dir_;
};

TEST_F(RealEngine, CheckAcceptsMinimalDocument) {
    auto r = rt_.block_on(check_config(engine_, write(local_engine_doc(*free_local_port()))));
    EXPECT_TRUE(r) << r.error().text();
}

TEST_F(RealEngine, CheckRejectsWithEnginesText) {
    // The extra brace level makes inbounds an array holding one object whose type is nope.
    auto r = rt_.block_on(check_config(engine_, write(json::Doc{{"inbounds", {{{"type", "nope"}}}}})));
    ASSERT_FALSE(r);
    ASSERT_TRUE(std::holds_alternative<RunnerError::Rejected>(r.error().kind));
    EXPECT_TRUE(r.error().text().starts_with("cấu hình sing-box bị từ chối: ")) << r.error().text();
    EXPECT_NE(r.error().text().find("unknown inbound type: nope"), std::string::npos) << r.error().text();
}

TEST_F(RealEngine, TakenPortIsEarlyExitWithEngineLines) {
    // Must stay in scope during spawn: it holds the port, so the engine's own bind fails and the
    // start ends early.
    Listener taken;
    auto r = rt_.block_on(SingBox::spawn(engine_, write(local_engine_doc(taken.port)), dir_.path()));
    ASSERT_FALSE(r);
    auto* early = std::get_if<RunnerError::EarlyExit>(&r.error().kind);
    ASSERT_NE(early, nullptr) << r.error().text();
    EXPECT_EQ(early->code, 1);
    EXPECT_TRUE(r.error().text().starts_with("sing-box dừng ngay khi khởi động (mã 1): "))
        << r.error().text();
    EXPECT_NE(early->tail.find("address already in use"), std::string::npos) << early->tail;
}

TEST_F(RealEngine, RunsServesAndStopsWithoutLeftovers) {
    auto port = *free_local_port();
    auto box = rt_.block_on(SingBox::spawn(engine_, write(local_engine_doc(port)), dir_.path()));
    ASSERT_TRUE(box) << box.error().text();
    // Kept before stop because the checks afterwards look the process up by number, both as a
    // process and as a process group id.
    pid_t pid = *box->pid();
    EXPECT_FALSE(box->has_exited());
    EXPECT_TRUE(loopback_accepts(port));
    rt_.block_on(box->stop());
    EXPECT_TRUE(box->has_exited());
    EXPECT_FALSE(test::runs(pid));
    EXPECT_TRUE(test::group_members(pid).empty());
    EXPECT_FALSE(loopback_accepts(port));
}

// The owner is a separate program that starts the engine and prints its pid to a pipe. SIGKILL
// cannot be caught, so no cleanup code in the owner can run, and the engine must still end within
// a second.
TEST_F(RealEngine, KilledOwnerTakesTheEngineDown) {
    auto config = write(local_engine_doc(*free_local_port()));
    int out[2];
    // O_CLOEXEC keeps both pipe ends out of the owner; the copy that dup2 makes as descriptor 1
    // lacks the flag and survives exec.
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::string owner = KAVREL_RUNNER_OWNER;
    std::vector<std::string> args = {owner, engine_.string(), config.string(), dir_.path().string()};
    std::vector<char*> argv;
    // These pointers refer into the strings of args, which must not change or go away before
    // posix_spawn has returned.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t owner_pid;
    ASSERT_EQ(posix_spawn(&owner_pid, owner.c_str(), &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    // This process has closed its write end, so read returns 0 once no other process holds one,
    // and an owner that dies silently does not block the loop.
    std::string text;
    char buf[64];
    ssize_t n;
    while ((n = ::read(out[0], buf, sizeof buf)) > 0) {
        text.append(buf, static_cast<size_t>(n));
        // A line may arrive in pieces, so reading goes on to the newline; waiting for end of file
        // would hang while the owner lives.
        if (text.find('\n') != std::string::npos) break;
    }
    ::close(out[0]);
    ASSERT_FALSE(text.empty()) << "the owner did not start the engine";
    pid_t engine = std::stoi(text);
    ASSERT_TRUE(test::runs(engine));

    ::kill(owner_pid, SIGKILL);
    ::waitpid(owner_pid, nullptr, 0);
    // The engine is not a child of this process, so waitpid cannot be used for it and /proc is
    // polled instead; a zombie counts as stopped.
    EXPECT_TRUE(eventually([&] { return !test::runs(engine); }, 1000ms)) << "engine still runs";
}

}  // namespace
}  // namespace kavrel::runner
