#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>

#include <fmt/format.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "connect_fakes.hpp"
#include "kavrel/core/app_core.hpp"
#include "kavrel/core/connect/connect.hpp"
#include "kavrel/core/connect/local_engine.hpp"
#include "kavrel/core/connect/system_proxy.hpp"
#include "kavrel/desktop_proxy/guard.hpp"
#include "kavrel/desktop_proxy/linux_system_proxy.hpp"
#include "kavrel/platform/owned_fd.hpp"
#include "kavrel/platform/spawn.hpp"
#include "kavrel/rt/runtime.hpp"
#include "kavrel/testkit/testkit.hpp"

namespace kavrel::core::test {

using namespace desktop_proxy;

// (Re)opens core over dir/data with the system-proxy port given. With an engine it can connect: system-proxy
// mode, the local engine, no service.
inline void open_proxy_core(std::shared_ptr<AppCore>& core, const std::filesystem::path& dir,
                            std::shared_ptr<SystemProxyOps> port,
                            const std::optional<std::filesystem::path>& engine = std::nullopt) {
    core.reset();
    CorePlatform platform;
    platform.system_proxy = std::move(port);
    if (engine) {
        platform.service = std::make_shared<FakeService>();
        platform.engine = std::make_shared<LocalEngineOps>(*engine);
    }
    CoreConfig config;
    config.seal_key_file = dir / "seal.key";
    auto c = AppCore::open(dir / "data", std::move(platform), config);
    ASSERT_TRUE(c) << c.error();
    core = *c;
    if (engine) core->settings.lock()->mode = ConnMode::SystemProxy;
}

// A kavrel gone as far as the markers go: its writer's lock let go, as a killed process lets go of it. A core
// still open (still referred to elsewhere) goes on as a kavrel started since that has not moved the setting.
inline void lets_go_of_its_writer(const std::shared_ptr<AppCore>& core) {
    if (!core) return;
    auto held = core->system_proxy_lock.lock();
    core->system_proxy_writer.reset();
}

// kavrel-proxy-guard's run once kavrel is gone (its pipe ended, its writer's lock let go), here in this
// process: the marker, if there is one, settled.
inline void guardian_restores(const std::shared_ptr<AppCore>& core, const GuardJob& job) {
    lets_go_of_its_writer(core);
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    ::close(ends[1]);
    platform::OwnedFd pipe(ends[0]);
    std::string error;
    EXPECT_EQ(run_guard(job, pipe.get(), error), 0) << error;
}

// A system-proxy connection over one user's own desktop setting, ended each way it can end: a disconnect; a
// crash, then the next start; a crash, then connecting again before any start (the leftover of ours is not
// taken for the user's setting). What the desktop does is the caller's.
struct ProxyEndings {
    std::shared_ptr<AppCore>& core;
    std::function<void()> reopen;                         // the program starts again
    std::function<void(const std::string&)> expect_ours;  // the desktop points at this server
    std::filesystem::path marker_file;

    // Runs every ending: `prepare` puts the user's setting in place, `installed` looks at the desktop once
    // ours is in, `ended` compares it with the user's setting at the end.
    void run(const std::string& name, const SystemProxyConfig& recorded, const std::function<void()>& prepare,
             const std::function<void()>& installed, const std::function<void()>& ended) const {
        const SystemProxyConfig ours{true, "127.0.0.1:20000", "<local>;localhost;127.*"};
        const SystemProxyConfig again{true, "127.0.0.1:30000", ours.bypass};
        const std::pair<std::string, std::function<void()>> endings[] = {
            {"disconnect", [&] { ASSERT_TRUE(restore_system_proxy(*core, ours.server)); }},
            {"crash, then the next start", [&] { reopen(); }},
            {"crash, then connecting again",
             [&] {
                 ASSERT_TRUE(install_system_proxy(*core, again));
                 expect_ours(*again.server);
                 EXPECT_EQ(read_marker(marker_file)->previous, recorded) << "the leftover is not the user's";
                 ASSERT_TRUE(restore_system_proxy(*core, again.server));
             }},
        };
        for (const auto& [ending, end] : endings) {
            SCOPED_TRACE(name + " / " + ending);
            prepare();
            auto done = install_system_proxy(*core, ours);
            ASSERT_TRUE(done) << done.error();
            expect_ours(*ours.server);
            auto marker = read_marker(marker_file);
            ASSERT_TRUE(marker);
            EXPECT_EQ(marker->previous, recorded);
            installed();
            end();
            ended();
            EXPECT_FALSE(std::filesystem::exists(marker_file));
        }
    }
};

// Who settles what a kill left: the guardian at once, or the next start.
using Settles = std::vector<std::pair<std::string, std::function<void()>>>;

// The steps of a move at which it is cut, in their order: before anything lands, then as each file lands
// (the move's one record, then the desktop's own).
inline const std::pair<MoveStep, std::string_view> kCutSteps[] = {
    {MoveStep::Watched, "before the record, the guardian in place"},
    {MoveStep::Marked, "after the record"},
    {MoveStep::DesktopWritten, "after the desktop's write"},
};

// The moves cut: the first connect, and a reconnect (the tray's, Home's, a rotation) over a connection of
// ours on the same port and on a new one.
struct CutMove {
    std::string name;
    std::optional<SystemProxyConfig> from;
    SystemProxyConfig to;
};
inline const SystemProxyConfig kCutOurs{true, "127.0.0.1:20000", "<local>;localhost;127.*"};
inline const SystemProxyConfig kCutAgain{true, "127.0.0.1:30000", kCutOurs.bypass};
inline const CutMove kCutMoves[] = {
    {"the first connect", std::nullopt, kCutOurs},
    {"a reconnect on the same port", kCutOurs, kCutOurs},
    {"a reconnect on a new port", kCutOurs, kCutAgain},
};

// What the seam throws: the rest of the move never runs, as after a kill.
struct MoveCut {};

// Each move cut at each step by a throw from the port's seam, then settled each way: `prepare` puts the
// user's starting setting in place, `check` compares the desktop with it.
inline void cut_each_move(LinuxSystemProxy& port, std::shared_ptr<AppCore>& core,
                          const std::filesystem::path& marker, const Settles& settles,
                          const std::function<void()>& prepare, const std::function<void()>& check) {
    for (const auto& move : kCutMoves)
        for (const auto& [at, step] : kCutSteps)
            for (const auto& [who, settle] : settles) {
                SCOPED_TRACE(fmt::format("{}, cut {} (a throw), settled by {}", move.name, step, who));
                prepare();
                if (move.from) {
                    ASSERT_TRUE(install_system_proxy(*core, *move.from));
                }
                bool cut = false;
                port.set_move_seam([&, at = at](MoveStep reached) {
                    if (reached != at || cut) return;
                    cut = true;
                    throw MoveCut{};
                });
                try {
                    (void)install_system_proxy(*core, move.to);
                } catch (const MoveCut&) {
                }
                port.set_move_seam({});
                EXPECT_TRUE(cut) << "the step is reached";
                settle();
                check();
                EXPECT_FALSE(std::filesystem::exists(marker));
            }
}

// The child side of the SIGKILL rows: the environment variable `env` names the move and the step ("1,3");
// the child makes the move with its guardian beside it and waits at that step for its kill, after saying
// "cut" on its standard output. A step the move never reaches (nothing to write) waits at its end.
inline void move_until_killed(LinuxSystemProxy& port, AppCore& core, const char* env) {
    const std::string row = std::getenv(env);
    const auto& move = kCutMoves[std::stoi(row.substr(0, row.find(',')))];
    const auto at = kCutSteps[std::stoi(row.substr(row.find(',') + 1))].first;
    if (move.from) {
        ASSERT_TRUE(install_system_proxy(core, *move.from));
    }
    auto wait_for_the_kill = [] {
        [[maybe_unused]] auto n = ::write(1, "cut\n", 4);
        for (;;) ::pause();
    };
    port.set_move_seam([&](MoveStep reached) {
        if (reached == at) wait_for_the_kill();
    });
    (void)install_system_proxy(core, move.to);
    wait_for_the_kill();
}

// The parent side: each move killed at each step (the child test `filter` of this program, run with `env`),
// settled by the guardian alone (kavrel killed) or by the next start (kavrel and its guardian killed, then
// `start`): `prepare` puts the user's starting setting in place, `as_user_left_it` tells when the desktop is
// back, `check` says how it differs.
inline void kill_each_move(const std::string& filter, const char* env, const std::filesystem::path& marker,
                           const std::function<void()>& prepare, const std::function<void()>& start,
                           const std::function<bool()>& as_user_left_it, const std::function<void()>& check) {
    for (std::size_t m = 0; m < std::size(kCutMoves); ++m)
        for (std::size_t s = 0; s < std::size(kCutSteps); ++s)
            for (bool guardian : {true, false}) {
                SCOPED_TRACE(fmt::format("{}, killed {}, settled by {}", kCutMoves[m].name,
                                         kCutSteps[s].second, guardian ? "the guardian" : "the next start"));
                prepare();
                ::setenv(env, fmt::format("{},{}", m, s).c_str(), 1);
                auto child = platform::spawn_child(
                    {std::filesystem::read_symlink("/proc/self/exe").string(), "--gtest_filter=" + filter});
                ::unsetenv(env);
                ASSERT_TRUE(child) << child.error().text();
                std::string said;
                for (char c = 0; said.find("cut\n") == std::string::npos && ::read(child->out, &c, 1) == 1;)
                    said += c;
                ASSERT_NE(said.find("cut\n"), std::string::npos) << said;
                if (!guardian) {
                    // Stopped first: a running kavrel starts a new guardian at once.
                    ::kill(child->pid, SIGSTOP);
                    for (pid_t pid : testkit::processes_with(marker.string())) ::kill(pid, SIGKILL);
                    ASSERT_TRUE(
                        testkit::wait_for([&] { return testkit::processes_with(marker.string()).empty(); },
                                          std::chrono::seconds(10)));
                }
                ::kill(child->pid, SIGKILL);
                ASSERT_TRUE(platform::wait_child(child->pid));
                ::close(child->out);
                ::close(child->err);
                if (!guardian) start();
                EXPECT_TRUE(testkit::wait_for(
                    [&] {
                        return as_user_left_it() && !std::filesystem::exists(marker) &&
                               testkit::processes_with(marker.string()).empty();
                    },
                    std::chrono::seconds(10)));
                check();
            }
}

// Two kavrels of one user ('a' and 'b') on one data folder, each with its real guardian, taken through a
// row of steps: "a connects" (to kTwoOurs), "a connects, cut after its record" (its move cut as a kill cuts
// it, between its record and the desktop's write), "b disconnects", "a dies" (killed: its core and port go
// without a word), "b starts"; any other step is `other`'s. After each, `holds` says whether the desktop
// holds that kavrel's setting ("a", "b") or the user's ("user"): at once, as a guardian's work is, and still
// a moment later, as a guardian that must do nothing has had the time to.
struct TwoKavrelsRow {
    std::string name;
    std::vector<std::string> steps;
    std::vector<std::string> after;
};
inline const std::map<char, SystemProxyConfig> kTwoOurs = {
    {'a', {true, "127.0.0.1:20000", "<local>;localhost;127.*"}},
    {'b', {true, "127.0.0.1:30000", "<local>;localhost;127.*"}},
};
// The rows every desktop runs: who is connected × who is killed.
inline const TwoKavrelsRow kTwoKavrelsRows[] = {
    {"b connected, a starts; b killed",
     {"b connects", "a starts", "b dies", "a dies"},
     {"b", "b", "user", "user"}},
    {"b connected, a connected, a killed",
     {"b connects", "a connects", "a dies", "b disconnects", "b dies"},
     {"b", "a", "user", "user", "user"}},
    {"b connected, a connected, b killed",
     {"b connects", "a connects", "b dies", "a dies"},
     {"b", "a", "a", "user"}},
    {"b connected, a's move cut after its record, a killed",
     {"b connects", "a connects, cut after its record", "a dies", "b disconnects", "b dies"},
     {"b", "b", "b", "user", "user"}},
};
inline void run_two_kavrels(const TwoKavrelsRow& row, const std::function<std::shared_ptr<AppCore>()>& start,
                            const std::function<bool(const std::string&)>& holds,
                            const std::function<std::string()>& shown,
                            const std::function<void(const std::string&)>& other = {}) {
    SCOPED_TRACE(row.name);
    std::map<char, std::shared_ptr<AppCore>> kavrels{{'a', start()}, {'b', start()}};
    for (std::size_t i = 0; i < row.steps.size(); ++i) {
        const auto& step = row.steps[i];
        SCOPED_TRACE(step);
        const char who = step[0];
        const auto& ours = kTwoOurs.at(who);
        if (step.ends_with(" connects")) {
            ASSERT_TRUE(install_system_proxy(*kavrels[who], ours));
        } else if (step.ends_with(", cut after its record")) {
            auto* port = dynamic_cast<LinuxSystemProxy*>(kavrels[who]->platform.system_proxy.get());
            ASSERT_TRUE(port);
            port->set_move_seam([](MoveStep reached) {
                if (reached == MoveStep::Marked) throw MoveCut{};
            });
            EXPECT_THROW((void)install_system_proxy(*kavrels[who], ours), MoveCut);
            port->set_move_seam({});
        } else if (step.ends_with(" disconnects")) {
            ASSERT_TRUE(restore_system_proxy(*kavrels[who], ours.server));
        } else if (step.ends_with(" dies")) {
            kavrels.erase(who);
        } else if (step.ends_with(" starts")) {
            kavrels.erase(who);
            kavrels[who] = start();
        } else {
            other(step);
        }
        EXPECT_TRUE(testkit::wait_for([&] { return holds(row.after[i]); }, std::chrono::seconds(10)))
            << shown();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_TRUE(holds(row.after[i])) << shown();
    }
}

// The writes a disk refuses once full, from a step of a move on: every write of a file past a few dozen bytes
// fails (EFBIG, as ENOSPC would; a KDE lock file still fits), until the restore that follows the failed move
// is about to write the desktop again. Where the move never fails, neither does anything else.
struct FullDiskFrom {
    MoveStep at;
    std::string_view what;  // the write that fails
};
inline const FullDiskFrom kFullDisks[] = {
    {MoveStep::Watched, "the record"},
    {MoveStep::Marked, "the desktop's write"},
};

inline void with_full_disk(LinuxSystemProxy& port, MoveStep at, const std::function<void()>& move) {
    rlimit was{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &was), 0);
    auto signal_was = ::signal(SIGXFSZ, SIG_IGN);
    bool full = false;
    // The move's own desktop write comes first where the disk fills after its record.
    int writes_to_pass = at == MoveStep::Marked ? 1 : 0;
    port.set_move_seam([&](MoveStep reached) {
        if (reached != at || full) return;
        full = true;
        const rlimit small{64, was.rlim_max};
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    });
    port.set_before_desktop_write([&] {
        if (full && writes_to_pass-- == 0) ::setrlimit(RLIMIT_FSIZE, &was);
    });
    move();
    port.set_move_seam({});
    port.set_before_desktop_write({});
    ::setrlimit(RLIMIT_FSIZE, &was);
    ::signal(SIGXFSZ, signal_was);
}

// A filesystem of its own, a few MiB of tmpfs, at each of `folders` while it lives; none where mounting is
// refused (no root, no CAP_SYS_ADMIN).
class SmallDisks {
  public:
    explicit SmallDisks(std::vector<std::filesystem::path> folders) {
        for (auto& folder : folders) {
            std::filesystem::create_directories(folder);
            if (::mount("tmpfs", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=4m,mode=0700") != 0)
                return;
            mounted_.push_back(std::move(folder));
        }
        all_ = true;
    }
    ~SmallDisks() {
        for (const auto& folder : mounted_) ::umount2(folder.c_str(), MNT_DETACH);
    }
    SmallDisks(const SmallDisks&) = delete;
    SmallDisks& operator=(const SmallDisks&) = delete;
    bool mounted() const { return all_; }

  private:
    std::vector<std::filesystem::path> mounted_;
    bool all_ = false;
};

// Every byte left on the filesystem that holds `folder`, taken until it goes: no new file there can be
// written, by kavrel or by the desktop's own writer.
class Ballast {
  public:
    explicit Ballast(std::filesystem::path folder) : file_(std::move(folder) / ".ballast") {
        platform::OwnedFd fd(::open(file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
        EXPECT_TRUE(fd.valid()) << file_;
        const std::string page(4096, 'x');
        while (::write(fd.get(), page.data(), page.size()) > 0) {
        }
        EXPECT_EQ(errno, ENOSPC);
    }
    ~Ballast() {
        std::error_code ec;
        std::filesystem::remove(file_, ec);
    }
    Ballast(const Ballast&) = delete;
    Ballast& operator=(const Ballast&) = delete;

  private:
    std::filesystem::path file_;
};

// What a move writes, in its order: the step after which each file is written, the folder below the test's
// whose filesystem holds it, and how the failure to write it is said.
struct MoveWrite {
    MoveStep after;
    std::string_view what;
    std::string_view folder;
    std::string_view said;
};
inline constexpr std::string_view kDesktopsFolder = "config";  // the desktop's own file (dconf, kioslaverc)
inline const MoveWrite kMoveWrites[] = {
    {MoveStep::Watched, "the record", "data", "Không ghi được tệp: "},
    {MoveStep::Marked, "the desktop's own file", kDesktopsFolder, "Không đặt được proxy hệ thống: "},
};

// Each move with the disk filled just before each file it writes (a real filesystem of its own under the
// test's folder `root`): a move that fails says so, and once the failed connect has ended the desktop holds
// the user's setting, or, only while the desktop's own file cannot be written, what it held before the move;
// never a mix. A move with nothing to write in that file holds kavrel's whole new setting. The space comes
// back before the failed connect's end, or only after it; then a Disconnect leaves the user's setting and
// no marker. `prepare` puts the user's setting in place; `shown` is the desktop's setting as a text.
inline void full_disk_at_each_write(LinuxSystemProxy& port, std::shared_ptr<AppCore>& core,
                                    const std::filesystem::path& root, const std::function<void()>& prepare,
                                    const std::function<std::string()>& shown) {
    rt::Runtime rt;
    // The tray's and the window's Disconnect after a connect that failed.
    auto disconnect = [&] {
        {
            auto c = core->conn.lock();
            c->mode = ConnMode::SystemProxy;
            c->state = ConnState::Error;
        }
        auto done = rt.block_on(core::disconnect(core));
        EXPECT_TRUE(done) << done.error();
    };
    const auto marker = core->paths.system_proxy_file;
    for (const auto& move : kCutMoves) {
        prepare();
        const std::string theirs = shown();
        if (move.from) {
            ASSERT_TRUE(install_system_proxy(*core, *move.from));
        }
        ASSERT_TRUE(install_system_proxy(*core, move.to));
        const std::string whole_new = shown();
        disconnect();
        ASSERT_EQ(shown(), theirs);
        for (const auto& write : kMoveWrites)
            for (bool freed_first : {true, false}) {
                SCOPED_TRACE(fmt::format("{}, the disk full at {}, freed {}", move.name, write.what,
                                         freed_first ? "before the connect's end" : "after it"));
                prepare();
                if (move.from) {
                    ASSERT_TRUE(install_system_proxy(*core, *move.from));
                }
                const std::string before_move = shown();
                std::optional<Ballast> full;
                port.set_move_seam([&, at = write.after](MoveStep reached) {
                    if (reached == at && !full) full.emplace(root / write.folder);
                });
                auto moved = install_system_proxy(*core, move.to);
                port.set_move_seam({});
                if (moved) {
                    // Nothing of that file to write in this move (the keys already as they must be).
                    EXPECT_EQ(shown(), whole_new);
                } else {
                    EXPECT_TRUE(moved.error().starts_with(write.said)) << moved.error();
                    if (freed_first) full.reset();
                    (void)release_system_proxy(*core);
                    const std::string ended = shown();
                    if (freed_first || write.folder != kDesktopsFolder) {
                        EXPECT_EQ(ended, theirs);
                    } else {
                        EXPECT_TRUE(ended == theirs || ended == before_move) << ended;
                    }
                }
                full.reset();
                disconnect();
                EXPECT_EQ(shown(), theirs);
                EXPECT_FALSE(std::filesystem::exists(marker));
            }
    }
}

}  // namespace kavrel::core::test
