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
#include "service_program.hpp"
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

}  // namespace
}  // namespace kavrel::service
