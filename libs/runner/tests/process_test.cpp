// The runner against a stand-in engine that prints and exits as each test says.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "../src/launch.hpp"
#include "kavrel/platform/spawn.hpp"
#include "kavrel/redact/redact.hpp"
#include "kavrel/rt/runtime.hpp"
#include "kavrel/rt/timeout.hpp"
#include "kavrel/runner/sing_box.hpp"
#include "kavrel/testkit/shown_runs.hpp"
#include "kavrel/testkit/spellings.hpp"
#include "kavrel/testkit/testkit.hpp"
#include "kavrel/text/base64.hpp"
#include "kavrel/text/chars.hpp"
#include "kavrel/text/hex.hpp"
#include "process_util.hpp"

namespace kavrel::runner {
namespace {

using namespace std::chrono_literals;
using test::eventually;
using test::hex;

const std::filesystem::path kFake = KAVREL_FAKE_ENGINE;

class FakeEngine : public ::testing::Test {
  protected:
    std::filesystem::path script(const std::string& text) {
        auto p = dir_ / ("script-" + std::to_string(++n_));
        std::ofstream(p) << text;
        return p;
    }
    std::expected<SingBox, RunnerError> spawn(const std::string& text,
                                              std::chrono::milliseconds window = 200ms) {
        return rt_.block_on(SingBox::spawn(kFake, script(text), dir_.path(), window));
    }
    std::expected<void, RunnerError> check(const std::string& text, std::chrono::milliseconds limit = 30s) {
        return rt_.block_on(check_config(kFake, script(text), limit));
    }

    rt::Runtime rt_;
    testkit::TempDir dir_;
    int n_ = 0;
};

TEST_F(FakeEngine, PassesTheRunCommandLineAndWorkingFolder) {
    auto args = dir_ / "args.txt";
    auto box = spawn("args " + args.string() + "\nhang\n", 50ms);
    ASSERT_TRUE(box) << box.error().text();
    std::string expected = dir_.path().string() + "\n" + kFake.string() + "\nrun\n-c\n" +
                           (dir_ / "script-1").string() + "\n-D\n" + dir_.path().string() +
                           "\n--disable-color\n";
    EXPECT_EQ(test::read_file(args), expected);
}

TEST_F(FakeEngine, ExitInsideWindowIsEarlyExitWithLastFiveLines) {
    auto started = std::chrono::steady_clock::now();
    auto box = spawn("lines 7 l\nsleep 50\nerr " + hex("from stderr\n") + "\nsleep 100\nexit 3\n", 1500ms);
    auto took = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(box);
    auto* early = std::get_if<RunnerError::EarlyExit>(&box.error().kind);
    ASSERT_NE(early, nullptr) << box.error().text();
    EXPECT_EQ(early->code, 3);
    EXPECT_EQ(box.error().text(),
              "sing-box dừng ngay khi khởi động (mã 3): l 4 | l 5 | l 6 | l 7 | from stderr");
    EXPECT_LT(took, 1200ms) << "returns soon after the exit, not at the end of the window";
}

TEST_F(FakeEngine, EngineStillRunningAfterWindowIsReturned) {
    auto started = std::chrono::steady_clock::now();
    auto box = spawn("lines 2 hello\nhang\n", 300ms);
    EXPECT_GE(std::chrono::steady_clock::now() - started, 300ms);
    ASSERT_TRUE(box) << box.error().text();
    EXPECT_FALSE(box->has_exited());
    ASSERT_TRUE(box->pid());
    EXPECT_TRUE(eventually([&] { return box->logs().size() == 2; }));
    EXPECT_EQ(box->tail(10), "hello 1 | hello 2");
}

TEST_F(FakeEngine, WaitGivesExitCodeOfLaterExit) {
    auto box = spawn("sleep 200\nexit 4\n", 50ms);
    ASSERT_TRUE(box) << box.error().text();
    EXPECT_EQ(rt_.block_on(box->wait()), 4);
    EXPECT_TRUE(box->has_exited());
}

TEST_F(FakeEngine, StopKillsTheWholeGroup) {
    auto child_file = dir_ / "child.pid";
    auto box = spawn("child " + child_file.string() + "\nhang\n", 200ms);
    ASSERT_TRUE(box) << box.error().text();
    pid_t pid = *box->pid();
    ASSERT_TRUE(eventually([&] { return !test::read_file(child_file).empty(); }));
    pid_t grandchild = std::stoi(test::read_file(child_file));
    EXPECT_EQ(test::proc_stat(pid).pgid, pid) << "the engine leads its own group";
    EXPECT_EQ(test::proc_stat(grandchild).pgid, pid);

    rt_.block_on(box->stop());
    EXPECT_TRUE(box->has_exited());
    EXPECT_EQ(box->pid(), std::nullopt);
    EXPECT_FALSE(test::runs(pid));
    EXPECT_TRUE(eventually([&] { return test::group_members(pid).empty(); }, 1000ms));
    EXPECT_EQ(rt_.block_on(box->wait()), -SIGTERM) << "an engine ended by a signal reports minus the signal";
}

// sing-box removes the routes and rules it added for its TUN interface only when it may shut down; stop
// asks first and kills only an engine that does not end within the grace period.
TEST_F(FakeEngine, StopAsksTheEngineToEndBeforeKillingIt) {
    auto term_file = dir_ / "term";
    auto box = spawn("onterm " + term_file.string() + "\nhang\n", 50ms);
    ASSERT_TRUE(box) << box.error().text();
    rt_.block_on(box->stop());
    EXPECT_EQ(test::read_file(term_file), "term") << "the engine got the chance to clean up";
    EXPECT_EQ(rt_.block_on(box->wait()), 0);

    auto stubborn = spawn("ignoreterm\nhang\n", 50ms);
    ASSERT_TRUE(stubborn) << stubborn.error().text();
    pid_t pid = *stubborn->pid();
    rt_.block_on(stubborn->stop(200ms));
    EXPECT_FALSE(test::runs(pid));
    EXPECT_EQ(rt_.block_on(stubborn->wait()), -SIGKILL) << "killed after the grace period";
}

TEST_F(FakeEngine, ReleasingKillsTheEngine) {
    pid_t pid;
    {
        auto box = spawn("hang\n", 50ms);
        ASSERT_TRUE(box) << box.error().text();
        pid = *box->pid();
    }
    EXPECT_TRUE(eventually([&] { return !test::runs(pid); }, 1000ms));
}

TEST_F(FakeEngine, ReleasingGivesTheEngineItsGraceThenKillsTheGroup) {
    auto term_file = dir_ / "term";
    {
        auto box = spawn("onterm " + term_file.string() + "\nhang\n", 50ms);
        ASSERT_TRUE(box) << box.error().text();
    }
    EXPECT_TRUE(eventually([&] { return test::read_file(term_file) == "term"; }, 1000ms));

    auto child_file = dir_ / "child.pid";
    pid_t pid;
    {
        auto box = spawn("ignoreterm\nchild " + child_file.string() + "\nhang\n", 50ms);
        ASSERT_TRUE(box) << box.error().text();
        pid = *box->pid();
        ASSERT_TRUE(eventually([&] { return !test::read_file(child_file).empty(); }));
    }
    EXPECT_TRUE(eventually([&] { return test::group_members(pid).empty(); }, kStopGrace + 2000ms));
}

// A start cancelled inside its window hands out no engine, so none may outlive it: when the cancellation
// comes back the engine and its group are gone, even one that ignores the request to end.
TEST_F(FakeEngine, CancelledStartEndsTheEngineFirst) {
    for (const std::string prelude : {"", "ignoreterm\n"}) {
        SCOPED_TRACE(prelude);
        auto pid_file = dir_ / "engine.pid";
        auto child_file = dir_ / "child.pid";
        std::filesystem::remove(pid_file);
        std::filesystem::remove(child_file);
        auto text = prelude + "pid " + pid_file.string() + "\nchild " + child_file.string() + "\nhang\n";
        auto race = [&]() -> asio::awaitable<bool> {
            using namespace asio::experimental::awaitable_operators;
            auto started =
                co_await (SingBox::spawn(kFake, script(text), dir_.path(), 10s) || rt::sleep_for(300ms));
            co_return started.index() == 0;
        };
        ASSERT_FALSE(rt_.block_on(race()));
        pid_t pid = std::stoi(test::read_file(pid_file));
        pid_t child = std::stoi(test::read_file(child_file));
        EXPECT_FALSE(test::runs(pid));
        // Killed with the group at the same moment; only its own death may still be under way.
        EXPECT_TRUE(eventually([&] { return !test::runs(child); }, 500ms));
    }
}

struct RingCase {
    std::string name;
    std::string script;  // runs before the engine hangs
    std::size_t count;
    std::string first;
    std::string last;
};

class Ring : public FakeEngine, public ::testing::WithParamInterface<RingCase> {};

TEST_P(Ring, KeepsBoundedDecodedLines) {
    const auto& c = GetParam();
    auto box = spawn(c.script + "out " + hex("END\n") + "\nhang\n", 100ms);
    ASSERT_TRUE(box) << box.error().text();
    ASSERT_TRUE(eventually([&] {
        auto l = box->logs();
        return !l.empty() && l.back() == "END";
    })) << box->tail(3);
    auto logs = box->logs();
    logs.pop_back();
    ASSERT_EQ(logs.size(), c.count);
    if (c.count == 0) return;
    EXPECT_EQ(logs.front(), c.first);
    EXPECT_EQ(logs.back(), c.last);
}

const std::string R = "\xEF\xBF\xBD";

INSTANTIATE_TEST_SUITE_P(
    Cases, Ring,
    ::testing::Values(
        RingCase{"Keeps300Of301", "lines 300 n\n", 299, "n 2", "n 300"},
        RingCase{"LongLineCut", "bulk 1 2500\n", 1, std::string(2000, 'x'), std::string(2000, 'x')},
        RingCase{"CrLfDropped", "out " + hex("a\r\nb\r\n") + "\n", 2, "a", "b"},
        RingCase{"InvalidUtf8Replaced", "out " + hex("bad \xFF line\n") + "\n", 1, "bad " + R + " line",
                 "bad " + R + " line"},
        // After a bad line the pipe is still drained: 2 MB more arrive (far beyond a pipe's buffer).
        RingCase{"DrainedAfterInvalidUtf8", "out " + hex("\xC3\x28\n") + "\nbulk 2000 1000\n", 299,
                 std::string(1000, 'x'), std::string(1000, 'x')}),
    [](const auto& info) { return info.param.name; });

TEST_F(FakeEngine, SpawnFailuresAreSpawnErrors) {
    auto missing = rt_.block_on(SingBox::spawn(dir_ / "no-engine", dir_ / "c.json", dir_.path(), 50ms));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().text(), "không chạy được sing-box: No such file or directory (os error 2)");
    auto no_dir = rt_.block_on(SingBox::spawn(kFake, dir_ / "c.json", dir_ / "no-dir", 50ms));
    ASSERT_FALSE(no_dir);
    EXPECT_EQ(no_dir.error().text(), "không chạy được sing-box: No such file or directory (os error 2)");
    auto checked = rt_.block_on(check_config(dir_ / "no-engine", dir_ / "c.json"));
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().text(), "không chạy được sing-box: No such file or directory (os error 2)");
}

struct CheckCase {
    std::string name;
    std::string script;
    std::optional<std::string> error;  // nullopt: accepted
};

class Check : public FakeEngine, public ::testing::WithParamInterface<CheckCase> {};

TEST_P(Check, ReportsTheEnginesVerdict) {
    auto r = check(GetParam().script);
    if (!GetParam().error) {
        EXPECT_TRUE(r) << r.error().text();
        return;
    }
    ASSERT_FALSE(r);
    EXPECT_TRUE(std::holds_alternative<RunnerError::Rejected>(r.error().kind));
    EXPECT_EQ(r.error().text(), *GetParam().error);
}

std::string repeat(std::string_view s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Check,
    ::testing::Values(CheckCase{"ExitZeroWhateverPrinted", "err " + hex("warning\n") + "\nexit 0\n",
                                std::nullopt},
                      CheckCase{"StderrTrimmed", "err " + hex("\n  FATAL bad key \n\n") + "\nexit 1\n",
                                "cấu hình sing-box bị từ chối: FATAL bad key"},
                      CheckCase{"BlankStderrFallsBackToStdout",
                                "err " + hex(" \n\n") + "\nout " + hex("word\n") + "\nexit 1\n",
                                "cấu hình sing-box bị từ chối: word"},
                      CheckCase{"NothingPrinted", "exit 2\n", "cấu hình sing-box bị từ chối: "},
                      CheckCase{"CutTo500Characters", "err " + hex(repeat("ă", 600)) + "\nexit 1\n",
                                "cấu hình sing-box bị từ chối: " + repeat("ă", 500)},
                      // Only the start of an output without end is held, as of a run's line.
                      CheckCase{"EndlessOutputHeldToItsStart",
                                "err " + hex(repeat("ă", 600) + repeat("x", 1 << 20)) + "\nexit 1\n",
                                "cấu hình sing-box bị từ chối: " + repeat("ă", 500)},
                      CheckCase{"InvalidBytesReplaced", "err " + hex("x\xFFy") + "\nexit 1\n",
                                "cấu hình sing-box bị từ chối: x" + R + "y"}),
    [](const auto& info) { return info.param.name; });

// The engine's output is masked whole, then cut: a secret the check's 500 characters or a run line's 2000
// characters cut in two is still "***", never its first part in clear.
TEST_F(FakeEngine, SecretsAreMaskedBeforeTheCut) {
    const std::string secret = "yAnz5TF+lXXJte14tji3zlMNq+hd2rYUIgJBgB3fBmk=";  // a WireGuard key
    const Secrets secrets = {secret};
    for (std::size_t limit : {std::size_t{500}, kLongestLine}) {
        for (std::size_t at = limit - secret.size() - 1; at <= limit + 1; ++at) {
            SCOPED_TRACE(::testing::Message() << "cut " << limit << ", secret at " << at);
            const std::string before(at, 'x');
            const std::string kept(text::take_chars(before + "*** end", limit));
            const std::string printed = "err " + hex(before + secret + " end\n") + "\nexit 1\n";
            if (limit == 500) {
                auto r = rt_.block_on(check_config(kFake, script(printed), 30s, secrets));
                ASSERT_FALSE(r);
                EXPECT_EQ(r.error().text(), "cấu hình sing-box bị từ chối: " + kept);
            } else {
                auto r = rt_.block_on(SingBox::spawn(kFake, script(printed), dir_.path(), 1500ms, secrets));
                ASSERT_FALSE(r);
                EXPECT_EQ(r.error().text(), "sing-box dừng ngay khi khởi động (mã 1): " + kept);
            }
        }
    }
}

// The same for a long password in each spelling a Go program (the engine is one) prints it in. With
// characters of four bytes before it, a run line is longer than the bytes kept of it, so it is cut before it
// is masked, inside the password.
TEST_F(FakeEngine, EverySpellingIsMaskedAroundTheCuts) {
    const std::string password = testkit::awkward_password(300);
    const Secrets secrets = {password};
    const std::string checked = "cấu hình sing-box bị từ chối: ",
                      ended = "sing-box dừng ngay khi khởi động (mã 1): ";
    auto run = [&](std::size_t limit, const std::string& printed) {
        auto script_text = "err " + hex(printed) + "\nexit 1\n";
        if (limit == 500) {
            auto r = rt_.block_on(check_config(kFake, script(script_text), 30s, secrets));
            return r ? std::string() : r.error().text().substr(checked.size());
        }
        auto r = rt_.block_on(SingBox::spawn(kFake, script(script_text), dir_.path(), 1500ms, secrets));
        return r ? std::string() : r.error().text().substr(ended.size());
    };
    auto repeat = [](std::string_view s, std::size_t n) {
        std::string out;
        for (std::size_t i = 0; i < n; ++i) out += s;
        return out;
    };
    for (const auto& spelling : testkit::spellings()) {
        const std::string spelled = spelling.spell(password);
        const std::size_t chars = text::char_count(spelled);
        for (std::size_t limit : {std::size_t{500}, kLongestLine}) {
            for (std::size_t at :
                 {chars < limit ? limit - chars - 1 : 0, limit - 20, limit - 1, limit, limit + 1}) {
                SCOPED_TRACE(::testing::Message() << spelling.name << ", cut " << limit << ", at " << at);
                const std::string before(at, 'x');
                EXPECT_EQ(run(limit, before + spelled + " end\n"),
                          text::take_chars(before + "*** end", limit));
            }
        }
        for (std::size_t at :
             {kLongestLine - spelled.size() / 8, kLongestLine - 1, kLongestLine, kLongestLine + 1}) {
            SCOPED_TRACE(::testing::Message() << spelling.name << ", four-byte characters, at " << at);
            const std::string before = repeat("😀", at);
            EXPECT_EQ(run(kLongestLine, before + spelled + std::string(9000, 'y') + "\n"),
                      text::take_chars(before + "***", kLongestLine));
        }
    }
}

// Other spellings of a credential the engine may print: a UUID in capitals, a password's text in hex, a
// password's Base64 broken across two lines, wherever the break falls. A check's output is masked whole, a
// run's line by line with the line before in view: there a first part of fewer than eight characters (less
// than a run of the secret) stays on its line, as it is printed before the next one comes.
TEST_F(FakeEngine, EverySpellingOfACredentialIsMaskedInCheckAndRunOutput) {
    const std::string uuid = "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0", password = "tuic-Pass/word!";
    const Secrets secrets = {uuid, password};
    const std::string b64 = text::encode_base64(password);
    struct Case {
        std::string name, printed, checked, ran;
    };
    std::vector<Case> cases = {
        {"uuid in capitals", "user 0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0 unknown\n", "user *** unknown",
         "user *** unknown"},
        {"password in hex", "key " + text::to_hex(password) + "\n", "key ***", "key ***"},
        {"password in upper-case hex", "key " + text::to_hex(password, text::HexCase::upper) + "\n",
         "key ***", "key ***"},
    };
    for (std::size_t at :
         {std::size_t{1}, std::size_t{3}, std::size_t{4}, std::size_t{7}, std::size_t{9}, b64.size() - 1})
        cases.push_back(
            {"Base64 broken after " + std::to_string(at),
             "auth " + b64.substr(0, at) + "\n" + b64.substr(at) + " refused\n", "auth ***\n*** refused",
             "auth " + (at < redact::kWindow ? b64.substr(0, at) : std::string("***")) + " | *** refused"});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string printed = "err " + hex(c.printed) + "\nexit 1\n";
        auto checked = rt_.block_on(check_config(kFake, script(printed), 30s, secrets));
        ASSERT_FALSE(checked);
        EXPECT_EQ(checked.error().text(), "cấu hình sing-box bị từ chối: " + c.checked);
        auto ran = rt_.block_on(SingBox::spawn(kFake, script(printed), dir_.path(), 1500ms, secrets));
        ASSERT_FALSE(ran);
        EXPECT_EQ(ran.error().text(), "sing-box dừng ngay khi khởi động (mã 1): " + c.ran);
    }
}

// A stand-in engine printing a proxy's secrets in every form an engine prints them (each spelling, in each
// letter case, split over lines, cut): no run of a secret is left in a run's kept lines nor in a check's
// text.
TEST_F(FakeEngine, NoRunOfASecretInWhatTheEnginePrinted) {
    const std::string uuid = "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0",
                      wg_key = "yAnz5TF+lXXJte14tji3zlMNq+hd2rYUIgJBgB3fBmk=";
    const std::vector<std::pair<model::Protocol, std::string>> cases = {
        {model::protocol::Vless{uuid, std::nullopt, {}, {}}, uuid},
        {model::protocol::Trojan{"S3cretPassw0rd-xyz", {}, {}}, "S3cretPassw0rd-xyz"},
        {model::protocol::Shadowsocks{"2022-blake3-aes-128-gcm", "MQvkJTDmWMVA+363rNWYUw==", {}, {}},
         "MQvkJTDmWMVA+363rNWYUw=="},
        {model::protocol::WireGuard{
             wg_key, "xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg=", std::nullopt, {"10.0.0.2/32"}, {}, {}},
         wg_key},
    };
    for (const auto& [protocol, secret] : cases) {
        const auto secrets = redact::secrets(protocol);
        const auto forms = testkit::printed_forms(secret);
        // A run keeps kKeptLines lines: the forms go in batches that fit.
        for (std::size_t first = 0; first < forms.size();) {
            std::string printed;
            std::size_t end = first, lines = 0;
            for (; end < forms.size() && lines < kKeptLines - 50; ++end) {
                printed += "auth " + forms[end].text + " refused\n";
                lines += 1 + static_cast<std::size_t>(std::ranges::count(forms[end].text, '\n'));
            }
            auto box = rt_.block_on(SingBox::spawn(
                kFake, script("err " + hex(printed + "END\n") + "\nhang\n"), dir_.path(), 50ms, secrets));
            ASSERT_TRUE(box) << box.error().text();
            ASSERT_TRUE(eventually([&] { return !box->logs().empty() && box->logs().back() == "END"; }));
            std::string kept;
            for (const auto& line : box->logs()) kept += line + "\n";
            for (std::size_t i = first; i < end; ++i)
                EXPECT_EQ(testkit::shown_run(kept, forms[i]), std::nullopt) << forms[i].name << ":\n" << kept;
            rt_.block_on(box->stop());
            first = end;
        }
        // A check's text shows its first 500 characters: one form at a time.
        for (const auto& form : forms) {
            if (form.text.find('\n') != std::string::npos) continue;
            auto checked = rt_.block_on(
                check_config(kFake, script("err " + hex("auth " + form.text + " refused\n") + "\nexit 1\n"),
                             30s, secrets));
            ASSERT_FALSE(checked);
            EXPECT_EQ(testkit::shown_run(checked.error().text(), form), std::nullopt)
                << form.name << ": " << checked.error().text();
        }
    }
}

TEST_F(FakeEngine, HungCheckIsKilledAtTheTimeLimit) {
    auto pid_file = dir_ / "check.pid";
    auto started = std::chrono::steady_clock::now();
    auto r = check("pid " + pid_file.string() + "\nhang\n", 1000ms);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "không chạy được sing-box: sing-box kiểm tra cấu hình quá 1 giây");
    pid_t pid = std::stoi(test::read_file(pid_file));
    EXPECT_TRUE(eventually([&] { return !test::runs(pid); }, 1000ms));
}

// A check whose end cannot be waited for (someone else reaped it) has no verdict: a refused document must not
// pass for an accepted one.
TEST_F(FakeEngine, ACheckThatCannotBeWaitedForFails) {
    testkit::ChildrenReapedAway reaped;
    auto r = check("sleep 100\nerr " + hex("bad document\n") + "\nexit 1\n");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "không chạy được sing-box: No child processes (os error 10)");
}

TEST_F(FakeEngine, CheckPassesItsCommandLine) {
    auto args = dir_ / "args.txt";
    ASSERT_TRUE(check("args " + args.string() + "\n"));
    EXPECT_EQ(test::read_file(args), std::filesystem::current_path().string() + "\n" + kFake.string() +
                                         "\ncheck\n-c\n" + (dir_ / "script-1").string() +
                                         "\n--disable-color\n");
}

}  // namespace
}  // namespace kavrel::runner

namespace kavrel::runner {
namespace {

// The parent-death signal fires when the forking thread ends, so children must not be forked by the
// caller's (possibly short-lived) thread.
TEST(Spawner, ChildOutlivesTheThreadThatAskedForIt) {
    testkit::TempDir dir;
    auto script = dir / "script";
    std::ofstream(script) << "hang\n";
    detail::LaunchResult launched = std::unexpected(platform::SysError{});
    std::thread([&] {
        rt::Runtime rt({.workers = 1, .blocking_threads = 1});
        detail::LaunchSpec spec;
        spec.argv = {kFake.string(), "run", "-c", script.string()};
        launched = rt.block_on(detail::launch(std::move(spec)));
    }).join();
    ASSERT_TRUE(launched) << launched.error().text();
    std::this_thread::sleep_for(200ms);
    EXPECT_TRUE(test::runs(launched->pid));
    detail::kill_group(launched->pid);
    (void)platform::wait_child(launched->pid);
    for (int fd : {launched->pidfd, launched->out, launched->err}) ::close(fd);
}

// The spawner thread keeps the signal mask of the program that started it: a signal the program blocks and
// waits for in one thread is never taken by the spawner thread, whose default action would end the program.
TEST(Spawner, LeavesSignalsTheProgramBlocksToItsWaitingThread) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::execl(KAVREL_SIGNAL_OWNER, KAVREL_SIGNAL_OWNER, static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << (WIFSIGNALED(status) ? "ended by signal " + std::to_string(WTERMSIG(status))
                                : "exit " + std::to_string(WEXITSTATUS(status)));
}

}  // namespace
}  // namespace kavrel::runner
