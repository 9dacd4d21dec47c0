// The guardian, the real kavrel-proxy-guard, over KDE's kioslaverc (a file the test can watch from outside):
// when kavrel's port goes without putting the user's setting back, the guardian does it at once; after a
// clean end it does nothing; it never settles a later connection's marker; no signal but SIGKILL ends it
// first, no lock keeps it waiting without end, a damaged KDE lock does not stop it; and none is left running.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>

#include "connect_fakes.hpp"
#include "kavrel/core/connect/system_proxy.hpp"
#include "kavrel/desktop_proxy/guard.hpp"
#include "kavrel/desktop_proxy/kioslaverc.hpp"
#include "kavrel/desktop_proxy/linux_system_proxy.hpp"
#include "kavrel/platform/read_file.hpp"
#include "kavrel/platform/spawn.hpp"
#include "kavrel/testkit/testkit.hpp"
#include "proxy_endings.hpp"

namespace kavrel::core::test {

using namespace desktop_proxy;
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const fs::path kGuard = KAVREL_PROXY_GUARD;
const SystemProxyConfig kOurs{true, "127.0.0.1:20000", "<local>;localhost;127.*"};
const std::string kUserFile =
    "[Cache]\nMaxCacheSize=51200\n\n[Proxy Settings]\nProxyType=2\nProxy Config Script=http://wpad/x.pac\n";

std::string read_text(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

class ProxyGuardTest : public ::testing::Test {
  protected:
    testkit::TempDir dir{"kavrel-guard"};
    fs::path values = dir / "config" / "vn.telmor.kavrel" / "internet-settings.json";
    fs::path kioslaverc = dir / "config" / "kioslaverc";
    fs::path marker_file = dir / "data" / "system-proxy.json";
    std::shared_ptr<AppCore> core;
    std::shared_ptr<SystemProxyOps> port;

    void SetUp() override {
        fs::create_directories(kioslaverc.parent_path());
        std::ofstream(kioslaverc, std::ios::binary) << kUserFile;
    }
    void TearDown() override {
        core.reset();
        port.reset();
        EXPECT_TRUE(testkit::wait_for([&] { return guardians().empty(); }, 10s))
            << "no guardian left running";
    }
    GuardJob job() const { return GuardJob{marker_file, values, DesktopSession{"KDE", kioslaverc, {}}}; }
    // kavrel starting, with the guardian beside it.
    void start(bool guarded = true) {
        auto session = job().session;
        port = std::make_shared<LinuxSystemProxy>(values, true, session, guarded ? kGuard : fs::path());
        open_proxy_core(core, dir.path(), port);
    }
    // kavrel gone without a word: its end of the guardian's pipe closes with it.
    void die() {
        core.reset();
        port.reset();
    }
    bool ours_in_place() const { return read_text(kioslaverc).find("127.0.0.1 20000") != std::string::npos; }
    bool given_back() const { return read_text(kioslaverc) == kUserFile && !fs::exists(marker_file); }
    // The state letter /proc gives a process: S sleeping, T stopped, Z ended, none when it is gone. Read with
    // plain calls: a stream's read of a process that ends meanwhile throws.
    static char state_of(pid_t pid) {
        auto status = platform::read_file(fs::path("/proc") / std::to_string(pid) / "stat");
        auto close = status ? status->rfind(')') : std::string::npos;
        return close == std::string::npos || close + 2 >= status->size() ? '\0' : (*status)[close + 2];
    }
    // Whether a killed process has ended, its files closed: a dying one loses its command line before its
    // files, and until they close kavrel's end of its pipe does not hang up.
    static bool gone(pid_t pid) {
        return testkit::wait_for([&] { return state_of(pid) == 'Z' || state_of(pid) == '\0'; }, 10s);
    }
    // Whether the process ignores every signal up to the last real-time one: the guardian has set its
    // dispositions (it is found as soon as it runs, before its main does that).
    static bool ignores_signals(pid_t pid) {
        auto status = platform::read_file(fs::path("/proc") / std::to_string(pid) / "status");
        auto at = status ? status->find("\nSigIgn:") : std::string::npos;
        if (at == std::string::npos) return false;
        const unsigned long long ignored = std::strtoull(status->c_str() + at + 8, nullptr, 16);
        return (ignored >> (SIGRTMAX - 1) & 1) != 0;
    }
    // The running guardians of this test's marker (an ended one has no command line left).
    std::vector<pid_t> guardians() const {
        auto out = testkit::processes_with(marker_file.string());
        std::erase_if(out, [](pid_t pid) {
            std::error_code ec;
            return fs::read_symlink(fs::path("/proc") / std::to_string(pid) / "exe", ec) !=
                   fs::canonical(kGuard);
        });
        return out;
    }
};

TEST_F(ProxyGuardTest, KavrelGoneWithoutAWordTheGuardianGivesTheSettingBack) {
    start();
    ASSERT_TRUE(install_system_proxy(*core, kOurs));
    ASSERT_TRUE(ours_in_place());
    ASSERT_EQ(guardians().size(), 1u);
    std::this_thread::sleep_for(200ms);
    EXPECT_TRUE(ours_in_place()) << "nothing is restored while kavrel lives";
    die();
    EXPECT_TRUE(testkit::wait_for([&] { return given_back(); }, 10s)) << read_text(kioslaverc);
}

TEST_F(ProxyGuardTest, AfterACleanEndTheGuardianEndsWithNothingToDo) {
    start();
    ASSERT_TRUE(install_system_proxy(*core, kOurs));
    ASSERT_TRUE(restore_system_proxy(*core, kOurs.server));
    ASSERT_TRUE(given_back());
    // What the user sets once the connection is over is theirs: an ending guardian leaves it alone.
    std::ofstream(kioslaverc, std::ios::binary)
        << "[Proxy Settings]\nProxyType=1\nhttpProxy=http://127.0.0.1 20000\n";
    EXPECT_TRUE(testkit::wait_for([&] { return guardians().empty(); }, 10s));
    EXPECT_EQ(read_text(kioslaverc), "[Proxy Settings]\nProxyType=1\nhttpProxy=http://127.0.0.1 20000\n");
    std::ofstream(kioslaverc, std::ios::binary) << kUserFile;
}

// The user edits an entry in Plasma while connected, then kavrel is gone without a word: the guardian puts
// every other entry back and leaves theirs, adding none the user did not have; a host they add to the bypass
// list comes back with their own hosts and without ours.
TEST_F(ProxyGuardTest, AnEntryTheUserEditedWhileConnectedStays) {
    const std::string own_list = kUserFile + "NoProxyFor=*.corp.example,intra.example\n";
    struct Case {
        std::string name;
        std::string user_file;
        std::function<void(KdeProxy&)> edit;  // over the entries as they are while connected
        std::function<void(KdeProxy&)> kept;  // over the user's own entries
    };
    const Case cases[] = {
        {"their own HTTP proxy", kUserFile, [](KdeProxy& e) { e.http = "http://mine.example 9999"; },
         [](KdeProxy& e) { e.http = "http://mine.example 9999"; }},
        {"their own proxy at our loopback host", kUserFile,
         [](KdeProxy& e) { e.http = "http://127.0.0.1 9999"; },
         [](KdeProxy& e) { e.http = "http://127.0.0.1 9999"; }},
        {"a host appended to the bypass list", own_list,
         [](KdeProxy& e) { e.no_proxy = *e.no_proxy + ",intranet.example"; },
         [](KdeProxy& e) { e.no_proxy = "*.corp.example,intra.example,intranet.example"; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::ofstream(kioslaverc, std::ios::binary) << c.user_file;
        start();
        ASSERT_TRUE(install_system_proxy(*core, kOurs));
        KdeProxy edited = read_proxy_entries(read_text(kioslaverc));
        c.edit(edited);
        std::ofstream(kioslaverc, std::ios::binary) << write_proxy_entries(read_text(kioslaverc), edited);
        KdeProxy expected = read_proxy_entries(c.user_file);
        c.kept(expected);
        die();
        EXPECT_TRUE(testkit::wait_for(
            [&] { return read_proxy_entries(read_text(kioslaverc)) == expected && !fs::exists(marker_file); },
            10s))
            << read_text(kioslaverc);
        EXPECT_FALSE(ours_in_place()) << read_text(kioslaverc);
        EXPECT_EQ(read_text(kioslaverc).find("<local>"), std::string::npos) << read_text(kioslaverc);
        EXPECT_TRUE(testkit::wait_for([&] { return guardians().empty(); }, 10s));
    }
    std::ofstream(kioslaverc, std::ios::binary) << kUserFile;
}

TEST_F(ProxyGuardTest, TwoConnectionsInARowLeaveOneGuardian) {
    start();
    const SystemProxyConfig again{true, "127.0.0.1:30000", kOurs.bypass};
    ASSERT_TRUE(install_system_proxy(*core, kOurs));
    ASSERT_TRUE(restore_system_proxy(*core, kOurs.server));
    ASSERT_TRUE(install_system_proxy(*core, again));
    // And a connection over a leftover of ours (no restore between): the guardian before ends too.
    ASSERT_TRUE(install_system_proxy(*core, kOurs));
    EXPECT_TRUE(testkit::wait_for([&] { return guardians().size() == 1; }, 10s)) << guardians().size();
    die();
    EXPECT_TRUE(testkit::wait_for([&] { return given_back(); }, 10s)) << read_text(kioslaverc);
}

// One guardian follows the marker through reconnects and rotations; one killed on its own is replaced at
// once, with no move, and the new one follows the moves and gives the setting back when kavrel is gone.
TEST_F(ProxyGuardTest, OneGuardianFollowsTheMovesAndAKilledOneIsReplaced) {
    start();
    const SystemProxyConfig again{true, "127.0.0.1:30000", kOurs.bypass};
    ASSERT_TRUE(install_system_proxy(*core, kOurs));
    const auto first = guardians();
    ASSERT_EQ(first.size(), 1u);
    ASSERT_TRUE(install_system_proxy(*core, again));
    ASSERT_TRUE(install_system_proxy(*core, kOurs));
    EXPECT_EQ(guardians(), first) << "the same guardian follows the moves";
    ::kill(first[0], SIGKILL);
    ASSERT_TRUE(gone(first[0]));
    std::vector<pid_t> second;
    ASSERT_TRUE(testkit::wait_for(
        [&] {
            second = guardians();
            return second.size() == 1 && second != first;
        },
        10s))
        << "a new one with no move";
    ASSERT_TRUE(install_system_proxy(*core, again));
    EXPECT_EQ(guardians(), second) << "the new one follows the moves";
    die();
    EXPECT_TRUE(testkit::wait_for([&] { return given_back(); }, 10s)) << read_text(kioslaverc);
}

// A guardian killed alone while connected, nothing moving: a new one comes at once; kavrel killed then, the
// new one gives the setting back; a Disconnect then ends it, and none comes back after a clean end.
TEST_F(ProxyGuardTest, AGuardianKilledAloneIsReplacedAtOnce) {
    for (bool killed : {true, false}) {
        SCOPED_TRACE(killed ? "kavrel killed" : "kavrel disconnects");
        std::ofstream(kioslaverc, std::ios::binary) << kUserFile;
        start();
        ASSERT_TRUE(install_system_proxy(*core, kOurs));
        const auto first = guardians();
        ASSERT_EQ(first.size(), 1u);
        ::kill(first[0], SIGKILL);
        ASSERT_TRUE(gone(first[0]));
        ASSERT_TRUE(testkit::wait_for(
            [&] {
                auto now = guardians();
                return now.size() == 1 && now != first;
            },
            10s))
            << "a new one with no move";
        EXPECT_TRUE(ours_in_place()) << "the new one restores nothing while kavrel lives";
        if (killed) {
            die();
            EXPECT_TRUE(testkit::wait_for([&] { return given_back(); }, 10s)) << read_text(kioslaverc);
        } else {
            ASSERT_TRUE(restore_system_proxy(*core, kOurs.server));
            EXPECT_TRUE(given_back()) << read_text(kioslaverc);
        }
        EXPECT_TRUE(testkit::wait_for([&] { return guardians().empty(); }, 10s));
        std::this_thread::sleep_for(300ms);
        EXPECT_TRUE(guardians().empty()) << "none started after the end";
        die();
    }
}

TEST_F(ProxyGuardTest, ALaterConnectionsMarkerIsNotTheGuardiansToSettle) {
    // A kavrel killed while connected whose guardian wakes late: meanwhile kavrel started again (settling the
    // leftover) and connected anew. That connection is not the late guardian's to undo.
    start(false);
    ASSERT_TRUE(install_system_proxy(*core, kOurs));
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    std::vector<std::string> argv{kGuard.string()};
    for (auto& a : guard_arguments(job())) argv.push_back(a);
    ASSERT_TRUE(platform::spawn_child(argv, {.cwd = "/", .handed = {ends[0]}, .detached = true}));
    ::close(ends[0]);
    die();

    start();
    ASSERT_TRUE(read_text(kioslaverc) == kUserFile) << "the start settled the leftover";
    ASSERT_TRUE(install_system_proxy(*core, kOurs));
    ::close(ends[1]);  // the late guardian wakes
    EXPECT_TRUE(testkit::wait_for([&] { return guardians().size() == 1; }, 10s));
    EXPECT_TRUE(ours_in_place()) << "the connection of the new start stays";
    die();
    EXPECT_TRUE(testkit::wait_for([&] { return given_back(); }, 10s)) << read_text(kioslaverc);
}

// Every signal a session may send, while the guardian waits on kavrel: none ends or stops it (SIGKILL aside);
// kavrel's end still gets the user's setting back.
TEST_F(ProxyGuardTest, NoSignalButKillEndsTheGuardianBeforeItsRestore) {
    start();
    ASSERT_TRUE(install_system_proxy(*core, kOurs));
    auto found = guardians();
    ASSERT_EQ(found.size(), 1u);
    const pid_t guardian = found[0];
    ASSERT_TRUE(testkit::wait_for([&] { return ignores_signals(guardian); }, 10s));
    std::vector<std::pair<std::string, int>> signals = {
        {"HUP", SIGHUP},       {"INT", SIGINT},   {"QUIT", SIGQUIT}, {"ILL", SIGILL},   {"TRAP", SIGTRAP},
        {"ABRT", SIGABRT},     {"BUS", SIGBUS},   {"FPE", SIGFPE},   {"USR1", SIGUSR1}, {"SEGV", SIGSEGV},
        {"USR2", SIGUSR2},     {"PIPE", SIGPIPE}, {"ALRM", SIGALRM}, {"TERM", SIGTERM}, {"STKFLT", SIGSTKFLT},
        {"TSTP", SIGTSTP},     {"TTIN", SIGTTIN}, {"TTOU", SIGTTOU}, {"XCPU", SIGXCPU}, {"XFSZ", SIGXFSZ},
        {"VTALRM", SIGVTALRM}, {"PROF", SIGPROF}, {"IO", SIGIO},     {"PWR", SIGPWR},   {"SYS", SIGSYS},
    };
    // The real-time ones, those the C library keeps for itself (32 and 33) included.
    for (int sig = 32; sig <= SIGRTMAX; ++sig) signals.emplace_back("real-time " + std::to_string(sig), sig);
    for (const auto& [name, sig] : signals) {
        SCOPED_TRACE(name);
        ASSERT_EQ(::kill(guardian, sig), 0);
        std::this_thread::sleep_for(20ms);
        EXPECT_EQ(state_of(guardian), 'S') << "still waiting";
    }
    EXPECT_TRUE(ours_in_place());
    die();
    EXPECT_TRUE(testkit::wait_for([&] { return given_back(); }, 10s)) << read_text(kioslaverc);
}

// Another process holding system-proxy.lock once kavrel is gone (a kavrel inside its move, however slow):
// the guardian waits for it, signals and all, and never settles beside it; once the lock is let go it settles
// the marker as the next start would.
TEST_F(ProxyGuardTest, TheGuardianNeverSettlesWithoutTheLock) {
    start();
    ASSERT_TRUE(install_system_proxy(*core, kOurs));
    const pid_t guardian = guardians().at(0);
    platform::OwnedFd holder(::open((dir / "data" / "system-proxy.lock").c_str(), O_RDWR | O_CLOEXEC));
    ASSERT_TRUE(holder.valid());
    ASSERT_EQ(::flock(holder.get(), LOCK_EX | LOCK_NB), 0);
    die();
    std::this_thread::sleep_for(1s);
    for (int sig : {SIGUSR1, SIGTERM, SIGHUP, SIGALRM}) ASSERT_EQ(::kill(guardian, sig), 0);
    // Longer than any bound a wait might have had.
    std::this_thread::sleep_for(11s);
    EXPECT_TRUE(ours_in_place()) << "the holder is waited for";
    EXPECT_EQ(guardians(), std::vector<pid_t>{guardian});
    holder.reset();
    EXPECT_TRUE(testkit::wait_for([&] { return given_back(); }, 10s)) << read_text(kioslaverc);
}

// A damaged kioslaverc.lock (a process id too long for any number, as a crash can leave it) where the
// guardian restores: it is taken over within KDE's wait and the user's setting comes back.
TEST_F(ProxyGuardTest, ADamagedKdeLockDoesNotStopTheRestore) {
    start();
    ASSERT_TRUE(install_system_proxy(*core, kOurs));
    std::ofstream(kioslaverc.string() + ".lock", std::ios::binary)
        << "99999999999999999999999\nplasmashell\nx\n";
    die();
    EXPECT_TRUE(testkit::wait_for([&] { return given_back(); }, 10s)) << read_text(kioslaverc);
    EXPECT_FALSE(fs::exists(kioslaverc.string() + ".lock"));
}

// kavrel's log says when the guardian could not start (today: its program missing); the next start still
// gives the setting back.
TEST_F(ProxyGuardTest, AGuardianThatCouldNotStartIsLogged) {
    port = std::make_shared<LinuxSystemProxy>(values, true, job().session, dir / "no-guard-here");
    open_proxy_core(core, dir.path(), port);
    testing::internal::CaptureStderr();
    ASSERT_TRUE(install_system_proxy(*core, kOurs));
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("không chạy được kavrel-proxy-guard: "), std::string::npos) << said;
    EXPECT_TRUE(guardians().empty());
    die();
    EXPECT_TRUE(ours_in_place());
    start(false);
    EXPECT_TRUE(given_back());
}

// Two kavrels of one user on one data folder and one kioslaverc (a session bus each), each with its own
// guardian: a dead one's guardian puts its address right at once whatever other kavrel runs; a live one's
// setting is never put back under it, by a start or by the other's guardian; when the last one ends the
// user's own file is back.
TEST_F(ProxyGuardTest, TwoKavrelsOnOneDataFolder) {
    std::vector<TwoKavrelsRow> rows(std::begin(kTwoKavrelsRows), std::end(kTwoKavrelsRows));
    rows.push_back(TwoKavrelsRow{"a connected, killed; b connects before a starts again",
                                 {"a connects", "a dies", "b connects", "a starts", "b dies"},
                                 {"a", "user", "b", "b", "user"}});
    auto start_one = [&] {
        std::shared_ptr<AppCore> one;
        open_proxy_core(one, dir.path(),
                        std::make_shared<LinuxSystemProxy>(values, true, job().session, kGuard));
        return one;
    };
    auto holds = [&](const std::string& who) {
        if (who == "user") return given_back();
        auto server = *kTwoOurs.at(who[0]).server;
        server[server.rfind(':')] = ' ';
        return read_text(kioslaverc).find(server) != std::string::npos;
    };
    for (const auto& row : rows) {
        std::ofstream(kioslaverc, std::ios::binary) << kUserFile;
        run_two_kavrels(row, start_one, holds, [&] { return read_text(kioslaverc); });
        EXPECT_TRUE(testkit::wait_for([&] { return given_back() && guardians().empty(); }, 10s))
            << read_text(kioslaverc);
    }
}

TEST(GuardArguments, RoundTripAndRefusals) {
    const GuardJob job{"/d/system-proxy.json", "/c/internet-settings.json",
                       DesktopSession{"ubuntu:GNOME", "/c/kioslaverc", {"/etc/xdg", "/usr/etc/xdg"}}};
    auto args = guard_arguments(job);
    EXPECT_EQ(parse_guard_arguments(std::vector<std::string_view>(args.begin(), args.end())), job);
    const GuardJob bare{"/m", "/v", DesktopSession{"", "", {}}};
    args = guard_arguments(bare);
    EXPECT_EQ(parse_guard_arguments(std::vector<std::string_view>(args.begin(), args.end())), bare);

    const std::vector<std::vector<std::string_view>> refused = {
        {},
        {"--marker", "/m", "--values", "/v", "--desktop", ""},
        {"--marker", "/m", "--values", "/v", "--desktop", "", "--kioslaverc"},
        {"--marker", "/m", "--marker", "/n", "--values", "/v", "--desktop", "", "--kioslaverc", "/k"},
        {"--marker", "", "--values", "/v", "--desktop", "", "--kioslaverc", "/k"},
        {"--marker", "/m", "--values", "/v", "--desktop", "", "--kioslaverc", "/k", "--other", "x"},
    };
    for (const auto& args : refused) EXPECT_FALSE(parse_guard_arguments(args)) << args.size();
}

}  // namespace
}  // namespace kavrel::core::test
