#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "engine_process.hpp"
#include "kavrel/testkit/testkit.hpp"

namespace kavrel::service {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto kDeadline = 10s;

// Polls cond until it holds or the deadline passes.
bool wait_for(const std::function<bool()>& cond, std::chrono::milliseconds deadline = kDeadline) {
    return testkit::wait_for(cond, deadline, 5ms);
}

bool alive(pid_t pid) {
    return ::kill(pid, 0) == 0;
}

// Counts the calls of a wake and the threads they came from.
struct Wakes {
    std::mutex mutex;
    std::condition_variable cv;
    int count = 0;
    std::thread::id from;

    std::function<void()> fn() {
        return [this] {
            std::lock_guard lock(mutex);
            ++count;
            from = std::this_thread::get_id();
            cv.notify_all();
        };
    }
    bool wait_one() {
        std::unique_lock lock(mutex);
        return cv.wait_for(lock, kDeadline, [&] { return count > 0; });
    }
    int calls() {
        std::lock_guard lock(mutex);
        return count;
    }
};

// The scripted stand-in engine run through the adapter on a runtime of its own.
class EngineProcessTest : public ::testing::Test {
  protected:
    fs::path script(const std::string& text) {
        auto path = tmp_ / fmt::format("script-{}", ++scripts_);
        std::ofstream(path) << text;
        return path;
    }
    // Scripts that end on their own sleep well past this window, so that a loaded machine still sees them
    // start.
    auto start(const std::string& text, std::chrono::milliseconds window = 100ms) {
        return EngineProcess::spawn(rt_, KAVREL_FAKE_ENGINE, script(text), tmp_.path(), window);
    }
    std::unique_ptr<EngineProcess> running(const std::string& text) {
        auto p = start(text);
        if (!p) ADD_FAILURE() << p.error().text();
        return p ? std::move(*p) : nullptr;
    }

    testkit::TempDir tmp_;
    std::shared_ptr<rt::Runtime> rt_ =
        std::make_shared<rt::Runtime>(rt::Runtime::Options{.workers = 1, .blocking_threads = 1});
    int scripts_ = 0;
};

struct EndCase {
    std::string name;
    std::string script;
    int signal;  // sent once the engine runs; 0 for none
    ExitStatus exit;
    std::string tail;  // tail(5) once it has ended
};

class EngineEnd : public EngineProcessTest, public ::testing::WithParamInterface<EndCase> {};

// The end is reported once, from the runtime, with the exit code (none for a signal) and with the lines the
// engine printed right before it ended.
TEST_P(EngineEnd, IsReportedWithItsCodeAndLastLines) {
    const auto& c = GetParam();
    auto p = running(c.script);
    ASSERT_TRUE(p);
    auto pid = p->pid();
    ASSERT_TRUE(pid);
    EXPECT_EQ(p->try_wait(), std::nullopt);
    Wakes wakes;
    p->on_exit(wakes.fn());
    if (c.signal) {
        ASSERT_EQ(::kill(*pid, c.signal), 0);
    }
    ASSERT_TRUE(wakes.wait_one());
    EXPECT_EQ(p->try_wait(), c.exit);
    EXPECT_EQ(p->tail(5), c.tail);
    EXPECT_NE(wakes.from, std::this_thread::get_id());
    EXPECT_TRUE(wait_for([&] { return !p->pid(); })) << "the ended engine is reaped";
    p->stop();
    EXPECT_EQ(wakes.calls(), 1);
    EXPECT_EQ(p->try_wait(), c.exit);
}

INSTANTIATE_TEST_SUITE_P(
    Ends, EngineEnd,
    ::testing::Values(EndCase{"ExitCode", "sleep 600\nlines 3 bye\nexit 3\n", 0, ExitStatus{3},
                              "bye 1 | bye 2 | bye 3"},
                      EndCase{"CleanExit", "sleep 600\n", 0, ExitStatus{0}, ""},
                      // "oops\n" on standard error, then "done" on standard output without a line end.
                      EndCase{"BothPipes", "sleep 600\nerr 6f6f70730a\nsleep 50\nout 646f6e65\nexit 255\n", 0,
                              ExitStatus{255}, "oops | done"},
                      EndCase{"Killed", "lines 2 up\nhang\n", SIGKILL, ExitStatus{}, "up 1 | up 2"},
                      EndCase{"Terminated", "hang\n", SIGTERM, ExitStatus{}, ""}),
    [](const auto& info) { return info.param.name; });

// Once the child has ended, try_wait says so, even before the end has been reported: a status asked for in
// between must not show a running engine.
TEST_F(EngineProcessTest, AnEndedEngineIsNeverSeenRunning) {
    auto p = running("lines 2 up\nhang\n");
    ASSERT_TRUE(p);
    auto pid = p->pid();
    ASSERT_TRUE(pid);
    auto stat = fs::path("/proc") / std::to_string(*pid) / "stat";
    ASSERT_EQ(::kill(*pid, SIGKILL), 0);
    // A zombie (or gone): it has ended.
    ASSERT_TRUE(wait_for([&] {
        std::ifstream in(stat);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        auto close = text.rfind(')');
        return text.empty() || (close != std::string::npos && text.compare(close, 3, ") Z") == 0);
    }));
    EXPECT_EQ(p->try_wait(), ExitStatus{});
    EXPECT_EQ(p->tail(5), "up 1 | up 2");
}

TEST_F(EngineProcessTest, AWakeAskedForAfterTheEndComesAtOnce) {
    auto p = running("sleep 600\nexit 7\n");
    ASSERT_TRUE(p);
    ASSERT_TRUE(wait_for([&] { return p->try_wait().has_value(); }));
    Wakes wakes;
    p->on_exit(wakes.fn());
    EXPECT_EQ(wakes.calls(), 1);
    EXPECT_EQ(wakes.from, std::this_thread::get_id());
    EXPECT_EQ(p->try_wait(), ExitStatus{7});
}

TEST_F(EngineProcessTest, StopKillsTheWholeGroupWithoutAWake) {
    auto grandchild_file = tmp_ / "grandchild";
    auto p = running(fmt::format("child {}\nhang\n", grandchild_file.string()));
    ASSERT_TRUE(p);
    pid_t pid = *p->pid();
    ASSERT_TRUE(wait_for([&] { return fs::exists(grandchild_file) && fs::file_size(grandchild_file) > 0; }));
    pid_t grandchild = 0;
    std::ifstream(grandchild_file) >> grandchild;
    ASSERT_GT(grandchild, 0);
    Wakes wakes;
    p->on_exit(wakes.fn());

    p->stop();
    EXPECT_FALSE(alive(pid)) << "stop returns once the engine is reaped";
    EXPECT_EQ(p->pid(), std::nullopt);
    EXPECT_EQ(p->try_wait(), ExitStatus{});
    EXPECT_TRUE(wait_for([&] { return !alive(grandchild); })) << "the engine's own children die with it";
    p->stop();  // again: nothing left to do
    p.reset();
    EXPECT_EQ(wakes.calls(), 0);
}

TEST_F(EngineProcessTest, ReleasingARunningEngineKillsIt) {
    auto p = running("hang\n");
    ASSERT_TRUE(p);
    pid_t pid = *p->pid();
    p.reset();
    EXPECT_FALSE(alive(pid));
}

TEST_F(EngineProcessTest, StopAfterTheEndKeepsTheExit) {
    auto p = running("sleep 600\nexit 9\n");
    ASSERT_TRUE(p);
    ASSERT_TRUE(wait_for([&] { return p->try_wait().has_value(); }));
    p->stop();
    EXPECT_EQ(p->try_wait(), ExitStatus{9});
}

// Several engines live side by side on one runtime, each with its own lines and end.
TEST_F(EngineProcessTest, EnginesOnOneRuntimeStayApart) {
    std::vector<std::unique_ptr<EngineProcess>> engines;
    for (int i = 0; i < 3; ++i) {
        engines.push_back(running(fmt::format("lines 1 engine{}\nhang\n", i)));
        ASSERT_TRUE(engines.back());
    }
    ASSERT_EQ(::kill(*engines[1]->pid(), SIGKILL), 0);
    ASSERT_TRUE(wait_for([&] { return engines[1]->try_wait().has_value(); }));
    EXPECT_EQ(engines[0]->try_wait(), std::nullopt);
    EXPECT_EQ(engines[2]->try_wait(), std::nullopt);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(engines[i]->tail(5), fmt::format("engine{} 1", i));
}

TEST_F(EngineProcessTest, AnEngineThatEndsInsideTheWindowIsAnEarlyExit) {
    auto t0 = std::chrono::steady_clock::now();
    auto p = start("lines 7 l\nexit 2\n", 1500ms);
    ASSERT_FALSE(p);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 1500ms);
    EXPECT_EQ(p.error(),
              (runner::RunnerError{runner::RunnerError::EarlyExit{2, "l 3 | l 4 | l 5 | l 6 | l 7"}}));
}

TEST_F(EngineProcessTest, AMissingEngineCannotStart) {
    auto p = EngineProcess::spawn(rt_, "/nonexistent/sing-box", tmp_ / "c.json", tmp_.path(), 200ms);
    ASSERT_FALSE(p);
    auto* spawn = std::get_if<runner::RunnerError::Spawn>(&p.error().kind);
    ASSERT_NE(spawn, nullptr) << p.error().text();
    EXPECT_EQ(spawn->error.os_code, ENOENT);
    EXPECT_TRUE(p.error().text().starts_with("không chạy được sing-box: ")) << p.error().text();
}

// The real engine, as the service runs it.
TEST_F(EngineProcessTest, TheRealEngineThatDiesAtOnceIsAnEarlyExitWithItsLastLines) {
    auto engine = testkit::require_engine();
    if (!engine) return;
    std::ofstream(tmp_ / "c.json") << R"({"outbounds":[{"type":"no-such-kind","tag":"d"}]})";
    auto p = EngineProcess::spawn(rt_, *engine, tmp_ / "c.json", tmp_.path(), 1500ms);
    ASSERT_FALSE(p);
    auto text = p.error().text();
    EXPECT_TRUE(text.starts_with("sing-box dừng ngay khi khởi động (mã 1): ")) << text;
    EXPECT_NE(text.find("no-such-kind"), std::string::npos) << text;
}

TEST_F(EngineProcessTest, TheRealEngineRunsUntilKilledAndReportsItsEnd) {
    auto engine = testkit::require_engine();
    if (!engine) return;
    std::ofstream(tmp_ / "c.json") << R"({"log":{"level":"info"},"outbounds":[{"type":"direct","tag":"d"}]})";
    auto p = EngineProcess::spawn(rt_, *engine, tmp_ / "c.json", tmp_.path(), 500ms);
    ASSERT_TRUE(p) << p.error().text();
    EXPECT_EQ((*p)->try_wait(), std::nullopt);
    Wakes wakes;
    (*p)->on_exit(wakes.fn());
    ASSERT_EQ(::kill(*(*p)->pid(), SIGKILL), 0);
    ASSERT_TRUE(wakes.wait_one());
    EXPECT_EQ((*p)->try_wait(), ExitStatus{});
    EXPECT_NE((*p)->tail(5).find("sing-box started"), std::string::npos) << (*p)->tail(5);
}

}  // namespace
}  // namespace kavrel::service
