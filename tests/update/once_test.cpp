// The one-shot elevated mode of the real program: what pkexec runs when the service cannot be reached.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>

#include "kavrel/service_update/marker.hpp"
#include "kavrel/testkit/testkit.hpp"
#include "test_key.hpp"
#include "test_support.hpp"
#include "update_client.hpp"

namespace kavrel::service {
namespace {

namespace fs = std::filesystem;
using service_update::testing::names_in;
using service_update::testing::read_file;
using service_update::testing::sha256_of;
using service_update::testing::Signer;
using service_update::testing::write_file;

struct Run {
    // Stays -1 if the pipe cannot be made or the program is ended by a signal, so it cannot be
    // mistaken for an exit code.
    int code = -1;
    std::string err;
};

// The test build of kavrel-service with args, as pkexec would start it: a fresh audit session of the
// requesting user, PKEXEC_UID when given, running as run_as.
Run run_once(const std::vector<std::string>& args, const fs::path& state_root,
             std::optional<uid_t> pkexec_uid, uid_t run_as = 0) {
    std::vector<std::string> all{(testkit::build_dir() / "tests/update/testkey/kavrel-service").string(),
                                 "install-update"};
    all.insert(all.end(), args.begin(), args.end());
    // The whole environment of the program: nothing is inherited from the test, so PKEXEC_UID is
    // present only when the caller gives one.
    std::vector<std::string> env{"PATH=/usr/sbin:/usr/bin:/sbin:/bin",
                                 "KAVREL_TEST_STATE_ROOT=" + state_root.string()};
    if (pkexec_uid) env.push_back("PKEXEC_UID=" + std::to_string(*pkexec_uid));
    // These arrays point into the strings of all and env, so neither vector may change from here
    // on. execve needs the null pointer at the end of each.
    std::vector<char*> argv, envp;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    // Made before the fork, which leaves the child nothing but system calls to do before it starts
    // the program.
    const std::string loginuid = std::to_string(pkexec_uid.value_or(kNobody));
    int err[2];
    // Close-on-exec drops the child's pipe ends when the program starts; the copy dup2 puts on
    // descriptor 2 does not carry the flag and stays open.
    if (::pipe2(err, O_CLOEXEC) != 0) return {};
    pid_t pid = ::fork();
    if (pid == 0) {
        // Comes before the change of user, as an unprivileged process could not set it. The write
        // gives the child an audit session of its own.
        int fd = ::open("/proc/self/loginuid", O_WRONLY);
        if (fd >= 0) {
            ssize_t ignored = ::write(fd, loginuid.data(), loginuid.size());
            (void)ignored;
            ::close(fd);
        }
        ::dup2(err[1], 2);
        // Groups first and the user last: once the user ID is no longer 0, the process may not
        // change its groups. Codes 126 and 127 keep a failed set-up apart from the program's own
        // 0, 1 and 2.
        if (run_as != 0 && (::setgroups(0, nullptr) != 0 || ::setresgid(run_as, run_as, run_as) != 0 ||
                            ::setresuid(run_as, run_as, run_as) != 0))
            ::_exit(126);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(err[1]);
    Run run;
    char buf[4096];
    // The loop ends when every copy of the write end is closed, which is why the parent closed its
    // own above. Reading before waitpid keeps a program with much output from blocking on a full
    // pipe.
    ssize_t n;
    while ((n = ::read(err[0], buf, sizeof buf)) > 0) run.err.append(buf, static_cast<std::size_t>(n));
    ::close(err[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    run.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// Follows the order of the program's usage text: file, version, hash, signature, kind, then one
// NAME=SHA256 for each required file.
std::vector<std::string> args_of(const ipc::UpdateRequest& r) {
    std::vector<std::string> args{r.file, r.version, r.sha256, r.signature,
                                  r.kind == ipc::UpdateKind::Partial ? "partial" : "full"};
    for (const auto& [name, sha] : r.required_files) args.push_back(name + "=" + sha);
    return args;
}

class InstallOnce : public ::testing::Test {
  protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "needs root: the mode runs as root and opens files as the user";
        // The package is opened with the rights of the requesting user, who therefore needs a way
        // through these folders.
        fs::permissions(dir_.path(), fs::perms(0755));
        fs::create_directories(dir_ / "downloads");
        fs::permissions(dir_ / "downloads", fs::perms(0755));
        installer_ = "#!/bin/sh\necho \"$@\" > '" + ran().string() + ".tmp' && mv '" + ran().string() +
                     ".tmp' '" + ran().string() + "'\n";
        write_file(package(), installer_);
    }
    fs::path ran() const { return dir_ / "installer-ran"; }
    fs::path package() const { return dir_ / "downloads" / "Kavrel-1.10.1"; }
    fs::path state() const { return dir_ / "state"; }

    testkit::TempDir dir_{"update-once"};
    // The program is a separate process with its key built in, so orders must be signed with the
    // release key of the test build and not with a fresh one.
    Signer signer_ = test_release_signer();
    std::string installer_;
};

TEST_F(InstallOnce, RunsAGenuinePackageForThePkexecUser) {
    // A partial package names files of the installation: here the program itself.
    const fs::path program = testkit::build_dir() / "tests/update/testkey/kavrel-service";
    // Hashing the program as it lies in the build folder gives the value the installation check
    // will find, so the partial order matches.
    const update_sign::RequiredFiles files{{"kavrel-service", sha256_of(read_file(program))}};
    const std::vector<std::pair<std::string, ipc::UpdateRequest>> orders{
        {"full", signer_.full_order(package(), installer_, "1.10.1")},
        {"partial", signer_.partial_order(package(), installer_, "1.10.2", files)},
    };
    for (const auto& [name, order] : orders) {
        SCOPED_TRACE(name);
        // Without this the file of the first run would satisfy the wait in the second.
        fs::remove(ran());
        auto run = run_once(args_of(order), state(), kNobody);
        ASSERT_EQ(run.code, 0) << run.err;
        ASSERT_TRUE(service_update::testing::wait_for([&] { return fs::exists(ran()); }));
        EXPECT_EQ(read_file(ran()), "/S\n");
        auto marker = service_update::parse_marker(read_file(state() / "update" / "chay-lai.json"));
        ASSERT_TRUE(marker);
        EXPECT_EQ(marker->version, order.version);
        // The session comes from the loginuid written in run_once; zero would mean that none was
        // recorded.
        EXPECT_NE(marker->session, 0u);
        // Open to root alone, since the copy that runs as root lies in this folder.
        EXPECT_EQ(fs::status(state() / "update").permissions(), fs::perms(0700));
    }
}

TEST_F(InstallOnce, RefusesWhatTheServiceWouldRefuse) {
    const std::string signed_content = installer_;
    struct Case {
        std::string name;
        // A function and not a ready list, because it has to run after the loop has written the
        // package anew and may then change that file.
        std::function<std::vector<std::string>()> args;
        std::optional<uid_t> pkexec_uid;
        uid_t run_as;
        int code;
        std::string err;
    };
    std::vector<Case> cases{
        {"swapped after signing",
         [&] {
             // Signed first and swapped after, so the order is genuine and only the file's content
             // gives the swap away. The new script would create ran() if it were started.
             auto order = signer_.full_order(package(), signed_content, "1.10.1");
             write_file(package(), "#!/bin/sh\ntouch '" + ran().string() + "'\n");
             return args_of(order);
         },
         kNobody, 0, 1, "Tệp cài sai mã SHA-256, đã dừng.\n"},
        {"signed by another key",
         [&] { return args_of(Signer().full_order(package(), installer_, "1.10.1")); }, kNobody, 0, 1,
         "Bản cập nhật không có chữ ký hợp lệ của ZEVRIN, đã dừng.\n"},
        {"no PKEXEC_UID", [&] { return args_of(signer_.full_order(package(), installer_, "1.10.1")); },
         std::nullopt, 0, 1, "Không xác định được người dùng yêu cầu cập nhật (thiếu PKEXEC_UID).\n"},
        {"not root", [&] { return args_of(signer_.full_order(package(), installer_, "1.10.1")); }, kNobody,
         kNobody, 1, "Lệnh install-update phải chạy với quyền quản trị (qua pkexec).\n"},
        {"a file the user cannot read",
         [&] {
             fs::permissions(package(), fs::perms(0600));
             return args_of(signer_.full_order(package(), installer_, "1.10.1"));
         },
         kNobody, 0, 1,
         "Không đọc được tệp cài đã tải (tệp không có, là liên kết hoặc không phải tệp thường).\n"},
        {"partial package for other installed files",
         [&] {
             // The signature covers the false hash and is valid, so the order fails only on the
             // comparison with the installed file.
             return args_of(signer_.partial_order(package(), installer_, "1.10.1",
                                                  {{"kavrel-service", std::string(64, '0')}}));
         },
         kNobody, 0, 1, "Tệp trong thư mục cài không khớp gói cập nhật, hãy cài bằng bộ cài đầy đủ.\n"},
        {"not newer", [&] { return args_of(signer_.full_order(package(), installer_, "1.10.0")); }, kNobody,
         0, 1, "Bản cập nhật không mới hơn bản đang cài (1.10.0), không cài.\n"},
        {"unknown kind",
         [&] {
             // "all" is neither full nor partial, so this ends as a usage error with code 2; the
             // refusals above end with 1.
             return std::vector<std::string>{package().string(), "1.10.1", "x", "y", "all"};
         },
         kNobody, 0, 2,
         "Cách dùng: kavrel-service install-update TỆP PHIÊN-BẢN SHA256 CHỮ-KÝ full|partial [TÊN=SHA256 "
         "...]\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(package(), installer_);
        auto run = run_once(c.args(), state(), c.pkexec_uid, c.run_as);
        EXPECT_EQ(run.code, c.code);
        // Compared in full, so an extra line on the error output fails the case too.
        EXPECT_EQ(run.err, c.err);
        EXPECT_FALSE(fs::exists(ran()));
        EXPECT_FALSE(fs::exists(state() / "update" / "chay-lai.json"));
        // Some refusals may come before the folder is made. All cases share one state folder, so a
        // file left by one would also show up in the next.
        if (fs::exists(state() / "update")) {
            EXPECT_TRUE(names_in(state() / "update").empty());
        }
    }
}

}  // namespace
}  // namespace kavrel::service
