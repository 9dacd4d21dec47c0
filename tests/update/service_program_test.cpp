// The real kavrel-service program: the update module's start-up work, its built-in key and the relaunch
// attempt.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include <fmt/format.h>

#include "kavrel/service_update/marker.hpp"
#include "kavrel/testkit/testkit.hpp"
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

// kavrel-service --console with its state and socket in a folder of the test; stopped with SIGINT (Ctrl+C).
class ServiceProgram {
  public:
    ServiceProgram(const fs::path& root, const fs::path& socket) {
        std::vector<std::string> args = {(testkit::build_dir() / "service/kavrel-service").string(),
                                         "--console",
                                         "--state-root",
                                         (root / "state").string(),
                                         "--socket",
                                         socket.string(),
                                         "--allow-uid",
                                         std::to_string(kNobody)};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        const std::string out = (root / "console.txt").string();
        pid_ = ::fork();
        if (pid_ == 0) {
            int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (fd >= 0) {
                ::dup2(fd, 1);
                ::dup2(fd, 2);
            }
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
    }
    ~ServiceProgram() {
        ::kill(pid_, SIGINT);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    bool running() const { return ::waitpid(pid_, nullptr, WNOHANG) == 0; }

  private:
    pid_t pid_ = -1;
};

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
    ServiceProgram service(dir.path(), socket);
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

}  // namespace
}  // namespace kavrel::service
