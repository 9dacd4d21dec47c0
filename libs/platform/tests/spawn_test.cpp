#include "kavrel/platform/spawn.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/close_range.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>

#include "kavrel/platform/read_file.hpp"
#include "kavrel/testkit/testkit.hpp"

namespace kavrel::platform {
namespace {

using namespace std::chrono_literals;

std::string read_all(int fd) {
    std::string out;
    char buf[4096];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return out;
}

struct Ran {
    std::string out, err;
    int code = -1;
};

Ran run(const std::vector<std::string>& argv, const SpawnOptions& options = {}) {
    auto child = spawn_child(argv, options);
    EXPECT_TRUE(child) << child.error().text();
    if (!child) return {};
    Ran ran;
    ran.out = read_all(child->out);
    if (child->err >= 0) ran.err = read_all(child->err);
    int status = 0;
    ::waitpid(child->pid, &status, 0);
    ran.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return ran;
}

// The value of a "Name:" line of /proc/<pid>/status as the child printed it.
std::string status_line(const std::string& status, const std::string& name) {
    std::istringstream in(status);
    for (std::string line; std::getline(in, line);)
        if (line.starts_with(name + ":")) return line.substr(line.find_first_not_of(" \t", name.size() + 1));
    return "?";
}

TEST(SpawnChild, RunsTheArgumentVectorWithItsStreamsApartOrMerged) {
    testkit::TempDir dir;
    const std::string sh = "/bin/sh";
    const std::string both = "echo out; echo err >&2; exit 3";
    struct Case {
        const char* name;
        std::vector<std::string> argv;
        SpawnOptions options;
        std::string out, err;
        int code;
    };
    const Case cases[] = {
        // Arguments reach the program as they are: no shell reads them.
        {"no shell", {"/bin/echo", "a  b", "$HOME", "*", "`id`"}, {}, "a  b $HOME * `id`\n", "", 0},
        {"apart", {sh, "-c", both}, {}, "out\n", "err\n", 3},
        {"merged", {sh, "-c", both}, {{}, true}, "out\nerr\n", "", 3},
        {"working folder", {"/bin/pwd"}, {dir.path(), false}, dir.path().string() + "\n", "", 0},
        {"standard input empty", {"/bin/cat"}, {}, "", "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Ran ran = run(c.argv, c.options);
        EXPECT_EQ(ran.out, c.out);
        EXPECT_EQ(ran.err, c.err);
        EXPECT_EQ(ran.code, c.code);
    }
}

TEST(SpawnChild, FailuresToStartAreSystemErrors) {
    testkit::TempDir dir;
    struct Case {
        const char* name;
        std::vector<std::string> argv;
        SpawnOptions options;
        int code;
    };
    const Case cases[] = {
        {"no program", {}, {}, EINVAL},
        {"missing program", {(dir / "missing").string()}, {}, ENOENT},
        {"not a path", {"echo", "x"}, {}, ENOENT},
        {"missing folder", {"/bin/true"}, {dir / "missing", false}, ENOENT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto child = spawn_child(c.argv, c.options);
        ASSERT_FALSE(child);
        EXPECT_EQ(child.error().os_code, c.code);
    }
}

// The child leads its own group, starts with default signal handling and nothing blocked whatever the forking
// thread had, and holds no descriptor but its standard streams.
TEST(SpawnChild, StartsClean) {
    int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    int leaked = ::dup2(null, 200);  // inheritable on purpose
    ::close(null);
    ASSERT_EQ(leaked, 200);
    sigset_t term, before;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &term, &before);
    auto old_pipe = ::signal(SIGPIPE, SIG_IGN);

    auto child = spawn_child({"/bin/cat", "/proc/self/status", "/proc/self/stat"});
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    ::signal(SIGPIPE, old_pipe);
    ASSERT_TRUE(child) << child.error().text();
    std::string status = read_all(child->out);
    ::close(child->err);
    ::waitpid(child->pid, nullptr, 0);
    EXPECT_EQ(status_line(status, "SigBlk"), "0000000000000000");
    EXPECT_EQ(status_line(status, "SigIgn"), "0000000000000000");
    // /proc/self/stat: "pid (comm) state ppid pgrp ...".
    std::istringstream stat(status.substr(status.rfind(')') + 2));
    std::string state, ppid, pgrp;
    stat >> state >> ppid >> pgrp;
    EXPECT_EQ(pgrp, std::to_string(child->pid));

    auto fds = run({"/bin/ls", "/proc/self/fd"});
    EXPECT_EQ(fds.out, "0\n1\n2\n3\n");  // 3: the folder ls reads
    ::close(leaked);
}

// Handed descriptors arrive as 3, 4, … and no other of ours does; a detached child is nobody's here: not our
// child, in a session of its own, its pid told for the record only.
TEST(SpawnChild, HandsDescriptorsOnAndDetaches) {
    int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    int stray = ::dup2(null, 201);  // inheritable, yet not handed
    ::close(null);
    ASSERT_EQ(stray, 201);
    for (bool detached : {false, true}) {
        SCOPED_TRACE(detached ? "detached" : "attached");
        int to_child[2], from_child[2];
        ASSERT_EQ(::pipe2(to_child, O_CLOEXEC), 0);
        ASSERT_EQ(::pipe2(from_child, O_CLOEXEC), 0);
        auto child = spawn_child(
            {"/bin/sh", "-c",
             "fds=' '; for n in 0 1 2 3 4 201; do [ -e /proc/self/fd/$n ] && fds=\"$fds$n \"; done; "
             "read line <&3; echo \"$line $$ $(cut -d' ' -f4-6 /proc/$$/stat)$fds\" >&4"},
            {{}, false, {to_child[0], from_child[1]}, detached});
        ::close(to_child[0]);
        ::close(from_child[1]);
        ASSERT_TRUE(child) << child.error().text();
        ASSERT_EQ(::write(to_child[1], "hello\n", 6), 6);
        std::string line;
        char c;
        while (::read(from_child[0], &c, 1) == 1 && c != '\n') line += c;
        ::close(to_child[1]);
        ::close(from_child[0]);

        std::istringstream words(line);
        std::string hello, fds;
        pid_t pid = 0, ppid = 0, group = 0, session = 0;
        words >> hello >> pid >> ppid >> group >> session;
        std::getline(words, fds);
        EXPECT_EQ(hello, "hello");
        EXPECT_EQ(fds, " 0 1 2 3 4 ");
        EXPECT_EQ(pid, child->pid);
        if (detached) {
            EXPECT_EQ(child->out, -1);
            EXPECT_EQ(child->err, -1);
            EXPECT_NE(ppid, ::getpid());
            EXPECT_NE(session, ::getsid(0));
        } else {
            EXPECT_EQ(ppid, ::getpid());
            EXPECT_EQ(group, child->pid);
            ::close(child->out);
            ::close(child->err);
            ::waitpid(child->pid, nullptr, 0);
        }
    }
    ::close(stray);
    auto missing = spawn_child({"/nonexistent/program"}, {{}, false, {}, true});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().os_code, ENOENT);
}

// An older kernel's answer to close_range, given by a seccomp filter in a run of this program of its own:
// ENOSYS before 5.9, EINVAL (CLOSE_RANGE_CLOEXEC unknown) in 5.9 and 5.10.
constexpr const char* kCloseRangeAnswer = "KAVREL_TEST_CLOSE_RANGE_ERRNO";

bool refuse_close_range(unsigned answer) {
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_close_range, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (answer & SECCOMP_RET_DATA)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// In place before any test runs, for this process and every child it starts.
const bool kCloseRangeRefused = [] {
    const char* answer = std::getenv(kCloseRangeAnswer);
    return answer != nullptr && refuse_close_range(static_cast<unsigned>(std::atoi(answer)));
}();

// Where the kernel has no close_range, or not its flag, the descriptors are marked through /proc: a child
// starts as clean and gets what it is handed, as above.
TEST(SpawnChild, OnOlderKernelsWithoutCloseRange) {
    if (std::getenv(kCloseRangeAnswer) != nullptr) GTEST_SKIP() << "the run of its own";
    for (auto [kernel, answer] : {std::pair{"before 5.9", ENOSYS}, std::pair{"5.9 and 5.10", EINVAL}}) {
        SCOPED_TRACE(kernel);
        auto r =
            testkit::run({"/usr/bin/env", std::string(kCloseRangeAnswer) + "=" + std::to_string(answer),
                          std::filesystem::read_symlink("/proc/self/exe").string(),
                          "--gtest_filter=SpawnChild.StartsClean:SpawnChild.HandsDescriptorsOnAndDetaches:"
                          "SpawnChild.CloseRangeAnswersAsAnOlderKernel"});
        EXPECT_EQ(r.exit_code, 0) << r.out;
        EXPECT_NE(r.out.find("[  PASSED  ] 3 tests."), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("SKIPPED"), std::string::npos) << r.out;
    }
}

TEST(SpawnChild, CloseRangeAnswersAsAnOlderKernel) {
    const char* answer = std::getenv(kCloseRangeAnswer);
    if (answer == nullptr) GTEST_SKIP() << "runs in a run of its own";
    ASSERT_TRUE(kCloseRangeRefused);
    EXPECT_EQ(::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC), -1);
    EXPECT_EQ(errno, std::atoi(answer));
}

constexpr uid_t kNobody = 65534;

SpawnOptions as_user(Identity who, std::filesystem::path cwd = {}) {
    SpawnOptions options;
    options.cwd = std::move(cwd);
    options.as = std::move(who);
    return options;
}

SpawnOptions with_env(std::vector<std::string> env) {
    SpawnOptions options;
    options.env = std::move(env);
    return options;
}

// The environment given replaces ours, an empty one included; a user given is taken on whole (ids and
// groups) before the working folder is reached, so its rights decide there.
TEST(SpawnChild, RunsWithTheGivenEnvironmentAndUser) {
    const bool root = ::geteuid() == 0;
    testkit::TempDir dir;
    std::filesystem::create_directory(dir / "closed");
    std::filesystem::permissions(dir.path(), std::filesystem::perms(0755));
    std::filesystem::permissions(dir / "closed", std::filesystem::perms(0700));
    const std::string ids = "echo $(id -u) $(id -g) $(id -G)";
    struct Case {
        const char* name;
        bool needs_root;
        std::vector<std::string> argv;
        SpawnOptions options;
        std::string out;  // or, when empty, the errno of the start
        int error = 0;
    };
    const Case cases[] = {
        {"environment", false, {"/usr/bin/env"}, with_env({"A=b c", "B="}), "A=b c\nB=\n"},
        {"empty environment", false, {"/usr/bin/env"}, with_env({}), ""},
        {"user", true, {"/bin/sh", "-c", ids}, as_user({kNobody, kNobody, {kNobody}}), "65534 65534 65534\n"},
        {"user and groups",
         true,
         {"/bin/sh", "-c", ids},
         as_user({kNobody, kNobody, {kNobody, 100}}),
         "65534 65534 65534 100\n"},
        {"our own folder",
         true,
         {"/bin/pwd"},
         as_user({0, 0, {0}}, dir / "closed"),
         (dir / "closed").string() + "\n"},
        {"folder closed to the user",
         true,
         {"/bin/pwd"},
         as_user({kNobody, kNobody, {kNobody}}, dir / "closed"),
         "",
         EACCES},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needs_root && !root) continue;
        if (c.error != 0) {
            auto child = spawn_child(c.argv, c.options);
            ASSERT_FALSE(child);
            EXPECT_EQ(child.error().os_code, c.error);
            continue;
        }
        Ran ran = run(c.argv, c.options);
        EXPECT_EQ(ran.out, c.out);
        EXPECT_EQ(ran.code, 0);
    }
}

// Quiet output goes to /dev/null with no pipes; a detached child keeps our standard error unless quiet.
TEST(SpawnChild, QuietOutputGoesNowhere) {
    testkit::TempDir dir;
    char ours[256] = {};
    ASSERT_GT(::readlink("/proc/self/fd/2", ours, sizeof ours - 1), 0);
    struct Case {
        const char* name;
        bool detached, quiet;
        std::string err;
    };
    const Case cases[] = {
        {"quiet", false, true, "/dev/null"},
        {"detached", true, false, ours},
        {"detached and quiet", true, true, "/dev/null"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto report = dir / c.name;
        SpawnOptions options;
        options.detached = c.detached;
        options.quiet = c.quiet;
        auto child = spawn_child(
            {"/bin/sh", "-c",
             "fds=$(readlink /proc/$$/fd/1 /proc/$$/fd/2); echo \"$fds\" > \"$0.tmp\"; mv \"$0.tmp\" \"$0\"",
             report.string()},
            options);
        ASSERT_TRUE(child) << child.error().text();
        EXPECT_GT(child->pid, 0);
        EXPECT_EQ(child->out, -1);
        EXPECT_EQ(child->err, -1);
        if (!c.detached) ::waitpid(child->pid, nullptr, 0);
        ASSERT_TRUE(testkit::wait_for([&] { return std::filesystem::exists(report); }, 10s));
        EXPECT_EQ(read_file(report).value_or(""), "/dev/null\n" + c.err + "\n");
    }
}

// A program still open for writing in another process (ETXTBSY) is started once that process lets go.
TEST(SpawnChild, WaitsForAProgramBeingWritten) {
    testkit::TempDir dir;
    auto program = dir / "true";
    std::filesystem::copy_file("/bin/true", program);
    auto writer = spawn_child({"/bin/sh", "-c", "exec 3>>\"$0\"; echo open; sleep 0.2", program.string()});
    ASSERT_TRUE(writer) << writer.error().text();
    char c = 0;
    ASSERT_EQ(::read(writer->out, &c, 1), 1);
    Ran ran = run({program.string()});
    EXPECT_EQ(ran.code, 0);
    read_all(writer->out);
    ::close(writer->err);
    ::waitpid(writer->pid, nullptr, 0);
}

// The child is killed when the thread that forked it ends, also when it runs as another user (a change of
// credentials would disarm a death signal set before it).
TEST(SpawnChild, DiesWithTheForkingThread) {
    std::vector<SpawnOptions> runs = {SpawnOptions{}};
    if (::geteuid() == 0) runs.push_back(as_user({kNobody, kNobody, {kNobody}}));
    for (const auto& options : runs) {
        SCOPED_TRACE(options.as ? "as another user" : "as ourselves");
        Spawned child;
        std::thread([&] {
            auto started = spawn_child({"/bin/sleep", "30"}, options);
            ASSERT_TRUE(started) << started.error().text();
            child = *started;
        }).join();
        ASSERT_GT(child.pid, 0);
        int status = 0;
        pid_t done = 0;
        for (auto until = std::chrono::steady_clock::now() + 10s;
             done == 0 && std::chrono::steady_clock::now() < until;) {
            done = ::waitpid(child.pid, &status, WNOHANG);
            if (done == 0) std::this_thread::sleep_for(10ms);
        }
        ASSERT_EQ(done, child.pid);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
        ::close(child.out);
        ::close(child.err);
    }
}

}  // namespace
}  // namespace kavrel::platform
