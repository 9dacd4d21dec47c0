// The real kavrel-service program: the update module's start-up work, its built-in key and the relaunch
// attempt.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <iostream>

#include <fmt/format.h>

#include "fork_watch.hpp"
#include "kavrel/ipc/socket.hpp"
#include "kavrel/service_update/marker.hpp"
#include "kavrel/testkit/testkit.hpp"
#include "service_program.hpp"
#include "test_key.hpp"
#include "test_support.hpp"
#include "update_client.hpp"

namespace kavrel::service {
namespace {

namespace fs = std::filesystem;
using service_update::testing::names_in;
using service_update::testing::read_file;
using service_update::testing::Signer;
using service_update::testing::wait_for;
using service_update::testing::write_file;

TEST(ServiceProgram, ConsumesTheMarkerCleansCopiesAndTriesTheRelaunch) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: the service runs as root and clients as other users";
    testkit::TempDir dir{"update-program"};
    fs::permissions(dir.path(), fs::perms(0755));
    const fs::path update_dir = dir / "state" / "update";
    fs::create_directories(update_dir);
    fs::create_directories(dir / "run");
    fs::permissions(dir / "run", fs::perms(0755));
    const auto now = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
            .count());
    // A fresh marker of a session with no one logged in: the relaunch is tried, fails and is logged.
    write_file(update_dir / "chay-lai.json", service_update::marker_json({4000000000u, now, "1.10.1"}));
    write_file(update_dir / "cai-dat-1-2-3", "old installer");
    write_file(update_dir / "keep-me", "x");

    const fs::path socket = dir / "run" / "service.sock";
    ServiceProgram service(testkit::build_dir() / "service/kavrel-service", dir.path(), socket,
                           {"--allow-uid", std::to_string(kNobody)});
    ASSERT_TRUE(wait_for([&] { return fs::exists(socket); })) << read_file(dir / "console.txt");
    EXPECT_EQ(names_in(update_dir), std::vector<std::string>{"keep-me"});

    // A package signed with any key but the built-in one is refused; nothing is copied or started.
    Signer signer;
    fs::create_directories(dir / "downloads");
    fs::permissions(dir / "downloads", fs::perms(0755));
    write_file(dir / "downloads" / "setup", "#!/bin/sh\n");
    auto answer =
        parse(Client(socket, kNobody, signer.full_order(dir / "downloads" / "setup", "#!/bin/sh\n", "1.10.1"))
                  .finish());
    EXPECT_EQ(answer.reply, error_reply("Bản cập nhật không có chữ ký hợp lệ của ZEVRIN, đã dừng."));
    EXPECT_EQ(names_in(update_dir), std::vector<std::string>{"keep-me"});

    const fs::path log = dir / "state" / "service" / "service.log";
    EXPECT_TRUE(wait_for([&] {
        return read_file(log).find("không mở lại được app trong phiên 4000000000: ") != std::string::npos;
    })) << read_file(log);
    EXPECT_TRUE(service.running());
}

// Sends the order again and again from a process of its own, as a user looping on the socket would, until the
// stop pipe closes; one byte per answer on the out pipe: '.' for one of the refusals, '!' for anything else.
pid_t order_loop(const fs::path& socket, const ipc::UpdateRequest& order,
                 const std::vector<std::string>& refusals, const int (&out)[2], const int (&stop)[2]) {
    pid_t pid = ::fork();
    if (pid != 0) return pid;
    ::close(out[0]);
    ::close(stop[1]);
    for (;;) {
        pollfd p{stop[0], POLLIN, 0};
        if (::poll(&p, 1, 0) != 0) ::_exit(0);
        std::string answer = Client(socket, kNobody, order).finish();
        std::string reply = answer.substr(std::min(answer.size(), answer.find('\n') + 1));
        char mark = std::find(refusals.begin(), refusals.end(), reply) != refusals.end() ? '.' : '!';
        if (::write(out[1], &mark, 1) != 1) ::_exit(1);
    }
}

// Reads answer marks until at least `count` came, all writers closed or the deadline passed.
std::string read_marks(int from, std::size_t count, std::chrono::seconds limit = std::chrono::seconds(60)) {
    std::string marks;
    auto until = std::chrono::steady_clock::now() + limit;
    while (marks.size() < count && std::chrono::steady_clock::now() < until) {
        pollfd p{from, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        char buf[256];
        ssize_t n = ::read(from, buf, sizeof buf);
        if (n <= 0) break;
        marks.append(buf, static_cast<std::size_t>(n));
    }
    return marks;
}

// A user looping on orders that can never be installed, beside root's own genuine order: the loop costs the
// service no process (every file it opens as a client is one) and never makes root's order busy.
TEST(ServiceProgram, RefusedOrdersStartNoProcessAndNeverMakeRootsOrderBusy) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: the service runs as root and clients as other users";
    testkit::TempDir dir{"update-loop"};
    fs::permissions(dir.path(), fs::perms(0755));
    fs::create_directories(dir / "downloads");
    fs::permissions(dir / "downloads", fs::perms(0755));
    const fs::path ran = dir / "installer-ran";
    const std::string installer = "#!/bin/sh\ntouch '" + ran.string() + "'\n";
    const fs::path package = dir / "downloads" / "Kavrel-1.10.1";
    write_file(package, installer);
    const auto genuine = test_release_signer().full_order(package, installer, "1.10.1");
    auto forged = genuine;
    forged.signature = Signer().full_order(package, installer, "1.10.1").signature;
    const std::vector<std::string> refusals = {
        error_reply("Bản cập nhật không có chữ ký hợp lệ của ZEVRIN, đã dừng."),
        error_reply("Đang cài bản cập nhật, hãy chờ.")};

    for (int round = 1; round <= 5; ++round) {
        SCOPED_TRACE(round);
        fs::remove(ran);
        // A service of its own each round: after a start, every order is busy for ten minutes.
        const fs::path root = dir / fmt::format("round-{}", round);
        fs::create_directories(root / "run");
        fs::permissions(root, fs::perms(0755));
        fs::permissions(root / "run", fs::perms(0755));
        const fs::path socket = root / "run" / "service.sock";
        ServiceProgram service(testkit::build_dir() / "tests/update/testkey/kavrel-service", root, socket,
                               {"--allow-uid", std::to_string(kNobody)});
        ASSERT_TRUE(wait_for([&] { return fs::exists(ipc::pid_file_for(socket)); }))
            << read_file(root / "console.txt");
        // Without the kernel's process events (a network namespace of its own, say) only the processes go
        // uncounted; root's order is still checked.
        ForkWatch forks(service.pid());
        if (!forks.ok() && round == 1) std::cerr << "the service's processes are not counted here\n";

        int stop[2], out[2];
        ASSERT_EQ(::pipe2(stop, O_CLOEXEC), 0);
        ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
        std::vector<pid_t> loops;
        for (int i = 0; i < 4; ++i) loops.push_back(order_loop(socket, forged, refusals, out, stop));
        ::close(out[1]);
        ::close(stop[0]);

        std::string marks = read_marks(out[0], 40);
        EXPECT_GE(marks.size(), 40u);
        if (forks.ok()) {
            EXPECT_FALSE(wait_for([&] { return forks.count() != 0; }, std::chrono::milliseconds(300)))
                << forks.count() << " processes started for " << marks.size() << " refused orders";
        }
        EXPECT_EQ(parse(Client(socket, 0, genuine).finish()).reply, started_reply);
        EXPECT_TRUE(wait_for([&] { return fs::exists(ran); }));
        marks += read_marks(out[0], marks.size() + 20);

        ::close(stop[1]);
        for (pid_t pid : loops) ::waitpid(pid, nullptr, 0);
        marks += read_marks(out[0], std::string::npos);
        ::close(out[0]);
        EXPECT_EQ(marks.find('!'), std::string::npos) << "an answer other than a refusal: " << marks;
        EXPECT_FALSE(forks.lost()) << "the kernel dropped process events";
    }
}

}  // namespace
}  // namespace kavrel::service
