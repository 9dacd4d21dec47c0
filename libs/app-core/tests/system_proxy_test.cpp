// The system-proxy marker, install and restore, and the Linux port over its values file and GNOME.
#include "kavrel/core/connect/system_proxy.hpp"

#include <fmt/format.h>
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "fakes.hpp"
#include "kavrel/core/app_core.hpp"
#include "kavrel/desktop_proxy/linux_system_proxy.hpp"
#include "kavrel/platform/owned_fd.hpp"
#include "kavrel/testkit/gsettings_backend.hpp"
#include "kavrel/testkit/sockets.hpp"
#include "kavrel/testkit/testkit.hpp"

namespace kavrel::core::test {

using namespace desktop_proxy;
namespace {

// Binary mode keeps the bytes as they stand, since the tests compare whole files. A file that
// cannot be opened reads as an empty text, so a missing marker shows up as a mismatch and not as
// an exception.
std::string read_file(const std::filesystem::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

// Off with neither server nor bypass set, the state of a desktop that has no proxy. Absent texts
// differ from present ones in the comparisons below.
const SystemProxyConfig kOff{};
// Its address is not on loopback, which LostRecord relies on for its row of a proxy elsewhere.
const SystemProxyConfig kUser{true, "10.0.0.1:8080", "*.corp;<local>"};
// Port 20000 identifies this setting: restore is given the server text, and tests that need a
// second kavrel or a reconnect use another port.
const SystemProxyConfig kOurs{true, "127.0.0.1:20000", "localhost;127.*;<local>"};

// The name this kavrel gives the markers it writes.
std::optional<std::string> writer_of(AppCore& core) {
    // The lock is held until the id has been copied into the result. No writer gives nullopt,
    // which is the state before an install and after a restore.
    auto held = core.system_proxy_lock.lock();
    if (!core.system_proxy_writer) return std::nullopt;
    return core.system_proxy_writer->id();
}

// Lenient means that absent texts and unknown keys pass, not that damage does: a missing or
// wrongly typed `enabled`, a repeated key or a cut text refuses the whole marker. A half-believed
// marker could put back a setting the user never had.
TEST(Marker, ParsesLeniently) {
    struct Case {
        std::string name;
        std::string text;
        std::optional<Marker> want;
    };
    // Marker's fields are filled in the order ours, previous, desktop, writer, so a row that
    // expects a writer has to pass std::nullopt for the desktop record before it.
    const Case cases[] = {
        {"full",
         R"({"ours":{"bypass":"b","enabled":true,"server":"127.0.0.1:1"},"previous":{"bypass":null,"enabled":false,"server":null}})",
         Marker{{true, "127.0.0.1:1", "b"}, {false, std::nullopt, std::nullopt}}},
        {"texts missing, other keys",
         R"({"x":1,"ours":{"enabled":true,"y":[]},"previous":{"enabled":false}})",
         Marker{{true, std::nullopt, std::nullopt}, kOff}},
        {"empty object", "{}", std::nullopt},
        {"truncated", R"({"ours":{"enabled":true},"previous":{"enab)", std::nullopt},
        {"no enabled", R"({"ours":{"server":"a"},"previous":{"enabled":false}})", std::nullopt},
        {"repeated key", R"({"ours":{"enabled":true,"enabled":false},"previous":{"enabled":false}})",
         std::nullopt},
        {"repeated top key",
         R"({"ours":{"enabled":true},"ours":{"enabled":true},"previous":{"enabled":false}})", std::nullopt},
        {"wrong type", R"({"ours":{"enabled":1},"previous":{"enabled":false}})", std::nullopt},
        {"server a number", R"({"ours":{"enabled":true,"server":5},"previous":{"enabled":false}})",
         std::nullopt},
        {"not an object", "[]", std::nullopt},
        {"its writer",
         R"({"ours":{"enabled":true},"previous":{"enabled":false},"writer":"0123456789abcdef"})",
         Marker{{true, std::nullopt, std::nullopt}, kOff, std::nullopt, "0123456789abcdef"}},
        // A writer names a file: nothing but its hexadecimal id.
        {"a writer that is a path",
         R"({"ours":{"enabled":true},"previous":{"enabled":false},"writer":"../x"})", std::nullopt},
        {"a writer not a text", R"({"ours":{"enabled":true},"previous":{"enabled":false},"writer":1})",
         std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_marker(c.text), c.want) << c.name;
}

// Runs one AppCore over a fake desktop setting. The fake lives in the fixture and not in the core,
// so whatever a core leaves behind is still in place when the next one opens, as after a restart.
class SystemProxyTest : public ::testing::Test {
  protected:
    // Must stay the first member: marker_file is built from it, and members are destroyed in
    // reverse order, so the core is gone before its folder is.
    testkit::TempDir dir{"kavrel-sysproxy"};
    std::shared_ptr<FakeSystemProxy> proxy = std::make_shared<FakeSystemProxy>();
    std::shared_ptr<AppCore> core;
    std::filesystem::path marker_file = dir / "data" / "system-proxy.json";

    void SetUp() override { reopen(); }
    void reopen() {
        // The old core has to be gone before the new one opens. Otherwise it would still be the
        // live writer of its marker, and the start would leave that marker unsettled.
        core.reset();
        CoreConfig config;
        config.seal_key_file = dir / "seal.key";
        auto c = AppCore::open(dir / "data", platform_with(proxy), config);
        ASSERT_TRUE(c) << c.error();
        core = *c;
    }
};

TEST_F(SystemProxyTest, InstallThenRestoreGivesTheUserTheirProxyBack) {
    // Both kinds of earlier setting are tried, because "off" has to come back as off just as a
    // real proxy comes back with its address and bypass list.
    for (const auto& user : {kUser, kOff}) {
        proxy->current = user;
        ASSERT_TRUE(install_system_proxy(*core, kOurs));
        EXPECT_EQ(proxy->current, kOurs);
        // The marker holds both sides: what was set, to recognise it later, and what stood there
        // before, to put it back. The writer ties it to this core.
        EXPECT_EQ(read_marker(marker_file), (Marker{kOurs, user, std::nullopt, writer_of(*core)}));
        ASSERT_TRUE(restore_system_proxy(*core, kOurs.server));
        EXPECT_EQ(proxy->current, user);
        EXPECT_FALSE(std::filesystem::exists(marker_file));
    }
}

TEST_F(SystemProxyTest, MarkerFileFormat) {
    proxy->current = kOff;
    ASSERT_TRUE(install_system_proxy(*core, kOurs));
    // The text is compared exactly: two-space indent, keys in alphabetical order, no newline at
    // the end. Unset texts of a setting are written as null, while the unset desktop record has no
    // key at all.
    EXPECT_EQ(read_file(marker_file), R"({
  "ours": {
    "bypass": "localhost;127.*;<local>",
    "enabled": true,
    "server": "127.0.0.1:20000"
  },
  "previous": {
    "bypass": null,
    "enabled": false,
    "server": null
  },
  "writer": ")" + *writer_of(*core) + R"("
})");
}

TEST_F(SystemProxyTest, ALeftoverOfOursKeepsTheUsersSettingFromBefore) {
    proxy->current = kUser;
    ASSERT_TRUE(install_system_proxy(*core, kOurs));
    // Crash: nothing restored. Connect again on another port.
    SystemProxyConfig again{true, "127.0.0.1:30000", kOurs.bypass};
    ASSERT_TRUE(install_system_proxy(*core, again));
    EXPECT_EQ(read_marker(marker_file), (Marker{again, kUser, std::nullopt, writer_of(*core)}));
    ASSERT_TRUE(restore_system_proxy(*core, again.server));
    EXPECT_EQ(proxy->current, kUser);
}

TEST_F(SystemProxyTest, RestoreLeavesAChangedSettingAlone) {
    proxy->current = kUser;
    ASSERT_TRUE(install_system_proxy(*core, kOurs));
    SystemProxyConfig changed{true, "192.168.1.1:3128", std::nullopt};
    proxy->current = changed;
    // Counted after the install, which sets the proxy itself. An unchanged count shows that
    // restore wrote nothing, not merely that it wrote the same values back.
    int sets = proxy->sets;
    ASSERT_TRUE(restore_system_proxy(*core, kOurs.server));
    EXPECT_EQ(proxy->current, changed);
    EXPECT_EQ(proxy->sets, sets);
    // The marker still goes: the setting it describes is no longer in place, and keeping it could
    // bring back an outdated proxy later.
    EXPECT_FALSE(std::filesystem::exists(marker_file));
}

TEST_F(SystemProxyTest, AMarkerOfAnotherServerIsNeitherUsedNorDeleted) {
    proxy->current = kUser;
    ASSERT_TRUE(install_system_proxy(*core, kOurs));
    // Kept as raw bytes, so that even rewriting the same content in another layout would be
    // noticed.
    std::string before = read_file(marker_file);
    SystemProxyConfig other{true, "127.0.0.1:40000", std::nullopt};
    proxy->current = other;
    ASSERT_TRUE(restore_system_proxy(*core, other.server));
    EXPECT_EQ(proxy->current, kOff) << "ours without a usable marker is switched off";
    EXPECT_EQ(read_file(marker_file), before);
}

// Covers a failed read, which must stop the install before anything is written, and a failed
// restore, which must not lose the record of the user's setting.
TEST_F(SystemProxyTest, Failures) {
    proxy->current = kUser;
    proxy->fail_get = true;
    auto r = install_system_proxy(*core, kOurs);
    ASSERT_FALSE(r);
    // The text before the colon names the step that failed, and the text after it is the port's
    // own reason. The two write failures in these tests share a reason and differ only in the
    // step.
    EXPECT_EQ(r.error(), "Không đọc được proxy hệ thống: Không đọc được registry (mã lỗi 5)");
    EXPECT_FALSE(std::filesystem::exists(marker_file));
    EXPECT_EQ(proxy->sets, 0);

    proxy->fail_get = false;
    ASSERT_TRUE(install_system_proxy(*core, kOurs));
    // fail_sets is the number of coming set calls that fail. It is armed after the install so that
    // the restore's write is the one it hits.
    proxy->fail_sets = 1;
    r = restore_system_proxy(*core, kOurs.server);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Không gỡ được proxy hệ thống: Không ghi được registry (mã lỗi 5)");
    // With the desktop still on kOurs, the marker is what remembers kUser. Deleting it after a
    // failed restore would leave nothing to go back to.
    EXPECT_TRUE(read_marker(marker_file)) << "kept for the next start";
}

// One failing set hits the write of kOurs. Putting kUser back is the second set and succeeds, so
// the install reports the first error and leaves neither its setting nor a marker.
TEST_F(SystemProxyTest, AHalfWrittenSetPutsTheUsersSettingBack) {
    proxy->current = kUser;
    proxy->fail_sets = 1;
    auto r = install_system_proxy(*core, kOurs);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Không đặt được proxy hệ thống: Không ghi được registry (mã lỗi 5)");
    EXPECT_EQ(proxy->current, kUser);
    EXPECT_FALSE(std::filesystem::exists(marker_file));
}

TEST_F(SystemProxyTest, WhenPuttingBackFailsTooTheMarkerSurvivesForTheNextStart) {
    proxy->current = kUser;
    proxy->fail_sets = 2;  // setting ours and putting the user's back both fail
    ASSERT_FALSE(install_system_proxy(*core, kOurs));
    // Only the server is compared: a failed set may have written some of the values and not
    // others.
    EXPECT_EQ(proxy->current.server, kOurs.server) << "half written";
    // The marker is complete although the set failed, which requires it to be written before the
    // desktop is touched.
    EXPECT_EQ(read_marker(marker_file), (Marker{kOurs, kUser, std::nullopt, writer_of(*core)}));
    // Closing the core makes its marker one whose writer is gone, and opening the next one settles
    // it. The fake has used up its two failures by then, so this set succeeds.
    reopen();
    EXPECT_EQ(proxy->current, kUser);
    EXPECT_FALSE(std::filesystem::exists(marker_file));
}

// Two kavrels of one user on one data folder and one desktop setting (a session bus each): each start, and
// the watch of one that is gone, settles only a marker whose writer is gone; a live one's setting stays under
// it; after both are gone the user's own setting is back, whichever went first and however.
// A port whose next move is cut after its record, as a kill cuts it.
struct MoveCut {};
// Throws instead of returning an error, because a returned error would make install put the user's
// setting back and delete the marker. The exception passes by that path and leaves the marker on
// disk with the desktop unchanged.
class CutProxy : public FakeSystemProxy {
  public:
    bool cut_next = false;
    std::expected<void, std::string> set(const SystemProxyConfig& c) override {
        // The exchange clears the flag as it reads it, so one set is cut and the later ones, which
        // settle the marker, go through.
        if (std::exchange(cut_next, false)) throw MoveCut{};
        return FakeSystemProxy::set(c);
    }
};

TEST(TwoKavrels, OnlyAGoneWritersMarkerIsSettled) {
    const SystemProxyConfig a_ours{true, "127.0.0.1:20000", kOurs.bypass};
    const SystemProxyConfig b_ours{true, "127.0.0.1:30000", kOurs.bypass};
    struct Row {
        std::string name;
        std::vector<std::string> steps;        // "a connects", "b starts", "a dies", "b disconnects", ...
        std::vector<SystemProxyConfig> after;  // the setting after each step
    };
    // In the third row, b sets port 30000 and a then sets 20000 over it. When a is killed, its
    // watch puts back kUser and not b's setting, so a's marker must have carried on the user's
    // setting from b's. The later disconnect of b finds nothing of its own in place and leaves
    // kUser. In the cut rows the desktop still shows 30000 when a's marker is settled, so b's
    // setting stays, and the user's is still found once b is gone too.
    const Row rows[] = {
        {"b connected, a starts",
         {"b connects", "a starts", "b disconnects", "a quits"},
         {b_ours, b_ours, kUser, kUser}},
        {"a connected, then killed; b starts", {"a connects", "a dies", "b starts"}, {a_ours, a_ours, kUser}},
        {"b connected, a connected, a killed: its watch",
         {"b connects", "a connects", "a dies", "a's watch", "b disconnects"},
         {b_ours, a_ours, a_ours, kUser, kUser}},
        {"b connected, a connected, b killed: its watch",
         {"b connects", "a connects", "b dies", "b's watch", "a disconnects"},
         {b_ours, a_ours, a_ours, a_ours, kUser}},
        {"b connected, a connected, both killed: the next start",
         {"b connects", "a connects", "b dies", "a dies", "b starts"},
         {b_ours, a_ours, a_ours, a_ours, kUser}},
        {"b connected, killed, a starts before b's watch",
         {"b connects", "b dies", "a starts", "b's watch"},
         {b_ours, b_ours, kUser, kUser}},
        {"b connected, a's move cut after its record, a killed: its watch",
         {"b connects", "a connects, cut after its record", "a dies", "a's watch", "b disconnects"},
         {b_ours, b_ours, b_ours, b_ours, kUser}},
        {"b connected, a's move cut after its record, a killed: the next start",
         {"b connects", "a connects, cut after its record", "a dies", "a starts", "b disconnects"},
         {b_ours, b_ours, b_ours, b_ours, kUser}},
        {"b connected, a's move cut after its record, both killed: the next start",
         {"b connects", "a connects, cut after its record", "b dies", "a dies", "b starts"},
         {b_ours, b_ours, b_ours, b_ours, kUser}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        testkit::TempDir dir{"kavrel-two"};
        const auto marker_file = dir / "data" / "system-proxy.json";
        auto proxy = std::make_shared<CutProxy>();
        // Both cores share this one port, which plays the single desktop setting they compete for.
        proxy->current = kUser;
        std::map<char, std::shared_ptr<AppCore>> cores;
        auto open = [&](char who) {
            CoreConfig config;
            config.seal_key_file = dir / "seal.key";
            auto c = AppCore::open(dir / "data", platform_with(proxy), config);
            ASSERT_TRUE(c) << c.error();
            // An earlier core under the same letter is let go here, after the new one has opened.
            // A row that says "a starts" without "a dies" therefore has the first a, which holds
            // no marker, still alive during that start.
            cores[who] = *c;
        };
        open('a');
        open('b');
        for (std::size_t i = 0; i < row.steps.size(); ++i) {
            const auto& step = row.steps[i];
            SCOPED_TRACE(step);
            // A step's first letter picks the kavrel and its end picks the action, so new steps
            // have to keep to both.
            const char who = step[0];
            const auto& ours = who == 'a' ? a_ours : b_ours;
            // The leading space matters: "b disconnects" also ends with "connects", but not with "
            // connects".
            if (step.ends_with(" connects")) {
                ASSERT_TRUE(install_system_proxy(*cores[who], ours));
            } else if (step.ends_with(", cut after its record")) {
                proxy->cut_next = true;
                EXPECT_THROW((void)install_system_proxy(*cores[who], ours), MoveCut);
            } else if (step.ends_with(" disconnects") || step.ends_with(" quits")) {
                // Has to succeed with nothing to undo as well: in the first row a quits without
                // ever having connected, after b has already restored kUser.
                ASSERT_TRUE(restore_system_proxy(*cores[who], ours.server));
                cores.erase(who);
            } else if (step.ends_with("dies")) {
                // Dropping the core without a restore plays the kill: the desktop and the marker
                // stay as they are, and the marker's writer now counts as gone.
                cores.erase(who);
            } else if (step.ends_with("starts")) {
                open(who);
            } else if (step.ends_with("watch")) {
                // Does by hand what a watch does after its kavrel is gone. The file lock is a
                // local of the lambda, so it is held until settle_marker has returned.
                auto settle = [&] {
                    auto locked = ProxyFileLock::take(marker_file);
                    return settle_marker(*proxy, marker_file, std::nullopt);
                };
                ASSERT_TRUE(settle());
            }
            // Compared after each step, because the end state alone would not show a live kavrel's
            // setting being taken away halfway.
            EXPECT_EQ(proxy->current, row.after[i]);
        }
        // Nothing is restored here, so each row's steps must themselves have brought the user's
        // setting back.
        cores.clear();
        EXPECT_EQ(proxy->current, kUser);
        EXPECT_FALSE(std::filesystem::exists(marker_file));
        // No lock file of a kavrel that is gone is left behind.
        for (const auto& entry : std::filesystem::directory_iterator(dir / "data"))
            EXPECT_FALSE(entry.path().extension() == ".writer") << entry.path();
    }
}

// A marker damaged or deleted while its kavrel and its guardian are both gone, and nothing else records the
// user's setting: the next start switches off a proxy at a loopback address nobody answers on, and says so.
// An address that answers (a live kavrel's, a local proxy of the user's), one elsewhere, or no sign that a
// kavrel's setting was in place leave the setting as it stands.
TEST(LostRecord, OnlyADeadKavrelsAddressIsSwitchedOff) {
    const testkit::net::ClosedPort dead;
    const testkit::net::ClosedPort dead_too;
    std::uint16_t live = 0;
    // Held for the whole test, since the address in at_live answers only as long as this socket
    // listens. The call fills in `live`, so at_live has to be built after it.
    const platform::OwnedFd listener(testkit::net::listen_loopback(live));
    auto at = [](std::uint16_t port) { return fmt::format("127.0.0.1:{}", port); };
    const SystemProxyConfig at_dead{true, at(dead.port()), kOurs.bypass};
    const SystemProxyConfig at_live{true, at(live), kOurs.bypass};
    const SystemProxyConfig per_scheme_dead{
        true,
        fmt::format("http=localhost:{0};https=127.0.0.1:{0};socks=[::1]:{1}", dead.port(), dead_too.port()),
        std::nullopt};
    // One entry elsewhere is enough to keep the setting: switching it off would also take away a
    // proxy that may well work.
    const SystemProxyConfig dead_and_remote{true, fmt::format("http={};socks=10.0.0.1:1080", at(dead.port())),
                                            std::nullopt};
    struct Row {
        std::string name;
        std::optional<std::string> marker;  // its damaged text; none: deleted
        bool gone_writer;                   // a lock file left by a kavrel killed
        SystemProxyConfig desktop;
        bool switched_off;
    };
    // Either sign is enough by itself: the second row has a damaged marker and no lock file, the
    // third a lock file and no marker. With neither, in the fifth row, the same dead address is
    // left on, since it could be the user's own.
    const Row rows[] = {
        {"marker garbage, a gone writer, a dead address", "\x01\xfe not json", true, at_dead, true},
        {"marker truncated, no writer left", "{\"ours\": {\"ena", false, at_dead, true},
        {"marker deleted, a gone writer", std::nullopt, true, at_dead, true},
        {"every address of a per-scheme setting dead", "", true, per_scheme_dead, true},
        {"marker deleted, no writer left: nothing says it was ours", std::nullopt, false, at_dead, false},
        {"an address that answers", "\x01", true, at_live, false},
        {"an address elsewhere", "\x01", true, kUser, false},
        {"one address dead, one elsewhere", "\x01", true, dead_and_remote, false},
        {"already off", std::nullopt, true, SystemProxyConfig{false, at(dead.port()), std::nullopt}, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        testkit::TempDir dir{"kavrel-lost"};
        const auto data = dir / "data";
        const auto marker_file = data / "system-proxy.json";
        std::filesystem::create_directories(data);
        if (row.marker) std::ofstream(marker_file, std::ios::binary) << *row.marker;
        // The file exists but no process holds it, which is how the lock of a killed kavrel looks.
        // The stream is a temporary, so it is closed before the core opens.
        if (row.gone_writer) std::ofstream(data / "system-proxy.0123456789abcdef.writer");
        auto proxy = std::make_shared<FakeSystemProxy>();
        proxy->current = row.desktop;
        CoreConfig config;
        config.seal_key_file = dir / "seal.key";
        // The capture encloses just the opening and is read before the first assertion, so a
        // failed open cannot leave stderr captured for later tests.
        testing::internal::CaptureStderr();
        auto core = AppCore::open(data, platform_with(proxy), config);
        const std::string log = testing::internal::GetCapturedStderr();
        ASSERT_TRUE(core) << core.error();
        auto want = row.desktop;
        // Only the switch changes. The dead server and its bypass list stay in the setting, unlike
        // the restore to kOff elsewhere in these tests.
        if (row.switched_off) want.enabled = false;
        EXPECT_EQ(proxy->current, want);
        // Checked both ways: the line must appear when the proxy was switched off and must not
        // when it was left. The message is built from the desktop's server, so a new row needs
        // one.
        EXPECT_EQ(log.find(fmt::format(fmt::runtime(kDeadAddressOffLine), *row.desktop.server)) !=
                      std::string::npos,
                  row.switched_off)
            << log;
        // The damaged marker and the dead lock file go in all rows, also where the setting stays.
        // Left in place, they would count as a sign again at the following start.
        EXPECT_FALSE(std::filesystem::exists(marker_file));
        EXPECT_FALSE(std::filesystem::exists(data / "system-proxy.0123456789abcdef.writer"));
    }
}

// A kavrel holds its lock only while a marker of its own is in place: one killed after its Disconnect
// leaves no sign of a setting of its own for the next start.
TEST_F(SystemProxyTest, TheWritersLockGoesWithItsSetting) {
    // Counts the lock files on disk, where each comparison adds 0 or 1. writer_of below checks the
    // same thing in memory, as the two have to end together.
    auto writer_files = [&] {
        int n = 0;
        for (const auto& entry : std::filesystem::directory_iterator(dir / "data"))
            n += entry.path().extension() == ".writer";
        return n;
    };
    proxy->current = kUser;
    ASSERT_TRUE(install_system_proxy(*core, kOurs));
    EXPECT_EQ(writer_files(), 1);
    ASSERT_TRUE(restore_system_proxy(*core, kOurs.server));
    EXPECT_EQ(writer_files(), 0);
    EXPECT_EQ(writer_of(*core), std::nullopt);
    ASSERT_TRUE(install_system_proxy(*core, kOurs));
    EXPECT_EQ(writer_files(), 1);
    // Release is given no server, yet it has to end in the same state as restore: lock file gone
    // and the user's setting back.
    ASSERT_TRUE(release_system_proxy(*core));
    EXPECT_EQ(writer_files(), 0);
    EXPECT_EQ(proxy->current, kUser);
}

// A port that says when it is watched over what, and keeps a copy of the user's setting of its own.
class WatchedProxy : public FakeSystemProxy {
  public:
    std::vector<std::string> said;
    // Looks at the disk at the moment of the call, which is how the test learns the order of watch
    // and marker. A directory at that path does not count as a marker.
    void watch(const std::filesystem::path& marker) override {
        said.push_back(std::filesystem::is_regular_file(marker) ? "watch over a marker"
                                                                : "watch before the marker");
    }
    void unwatch() override { said.emplace_back("unwatch"); }
    // Adds a desktop record to a copy of the marker and lets the base class write it and set the
    // proxy. The test can then see that what a port adds during the move reaches the file.
    std::expected<void, MoveFailure> move(const std::filesystem::path& record,
                                          const Marker& marker) override {
        Marker recorded = marker;
        recorded.desktop = "the port's record";
        return SystemProxyOps::move(record, recorded);
    }
};

// The watch is in place before the marker is written, so that no instant of a move goes unwatched; a
// reconnect keeps it over the marker before; the marker keeps the port's record of the move; a marker
// that cannot be written ends a watch that has nothing to follow.
TEST(SystemProxyWatch, TheWatchComesBeforeTheMarker) {
    testkit::TempDir dir{"kavrel-sysproxy-watch"};
    auto proxy = std::make_shared<WatchedProxy>();
    proxy->current = kUser;
    CoreConfig config;
    config.seal_key_file = dir / "seal.key";
    auto core = AppCore::open(dir / "data", platform_with(proxy), config);
    ASSERT_TRUE(core) << core.error();
    const auto marker_file = dir / "data" / "system-proxy.json";
    ASSERT_TRUE(install_system_proxy(**core, kOurs));
    EXPECT_EQ(read_marker(marker_file), (Marker{kOurs, kUser, "the port's record", writer_of(**core)}));
    // The reconnect goes without a restore, so it finds the marker of port 20000 in place and the
    // watch is renewed over it, with no unwatch between.
    ASSERT_TRUE(install_system_proxy(**core, SystemProxyConfig{true, "127.0.0.1:30000", kOurs.bypass}));
    ASSERT_TRUE(restore_system_proxy(**core, "127.0.0.1:30000"));
    EXPECT_EQ(proxy->said,
              (std::vector<std::string>{"watch before the marker", "watch over a marker", "unwatch"}));
    proxy->said.clear();
    // A directory with something in it cannot be replaced by a file, so writing the marker fails.
    // This needs the restore above to have removed the marker, or the directory could not be made.
    std::filesystem::create_directories(marker_file / "x");
    auto r = install_system_proxy(**core, kOurs);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("Không ghi được tệp: ")) << r.error();
    EXPECT_EQ(proxy->said, (std::vector<std::string>{"watch before the marker", "unwatch"}));
    // The marker comes before the desktop, so a failure to write it leaves the user's setting
    // untouched.
    EXPECT_EQ(proxy->current, kUser);
}

// The Linux port: the values file and GNOME's settings (in GSettings' memory backend).
class LinuxPortTest : public ::testing::Test {
  protected:
    testkit::TempDir dir{"kavrel-linux-proxy"};
    // The config folder does not exist yet. The first set has to create it, and tests that write
    // files there themselves make it first.
    std::filesystem::path values = dir / "config" / "internet-settings.json";
};

TEST_F(LinuxPortTest, ValuesRoundTripWithWindowsMeaning) {
    LinuxSystemProxy port(values, false);
    // No values file means no proxy was ever set, which reads as off. A file that exists but is
    // damaged is an error, as the next test shows.
    auto empty = port.get();
    ASSERT_TRUE(empty);
    EXPECT_EQ(*empty, kOff);
    // One file goes through all four settings and ends with kOff, so a server or bypass text left
    // over from the setting before would show up as a mismatch.
    for (const auto& c : {kUser, kOurs, SystemProxyConfig{false, "", std::nullopt}, kOff}) {
        ASSERT_TRUE(port.set(c));
        auto got = port.get();
        ASSERT_TRUE(got) << got.error();
        EXPECT_EQ(*got, c);
    }
}

TEST_F(LinuxPortTest, UnreadableValuesAreAnError) {
    std::filesystem::create_directories(values.parent_path());
    // Damage is never read as "off": wrong types, a repeated key, a cut text and a value that is
    // not an object all give the same error.
    for (std::string text : {"{", R"({"ProxyEnable":"1"})", R"({"ProxyServer":5})", "[]",
                             R"({"ProxyEnable":1,"ProxyEnable":0})"}) {
        std::ofstream(values, std::ios::binary) << text;
        auto r = LinuxSystemProxy(values, false).get();
        ASSERT_FALSE(r) << text;
        EXPECT_EQ(r.error(), "Không đọc được cài đặt proxy: tệp không hợp lệ") << text;
    }
    // Also shows that an unknown key is ignored and that a missing server is no error.
    std::ofstream(values, std::ios::binary) << R"({"ProxyEnable":2,"Other":true})";
    auto on = LinuxSystemProxy(values, false).get();
    ASSERT_TRUE(on);
    EXPECT_TRUE(on->enabled) << "any non-zero number is on";
}

// A kill in the middle of an atomic write leaves its temporary file behind: the next start removes those of
// the system proxy's files and of the data folder's records, and nothing else.
TEST_F(LinuxPortTest, TheNextStartRemovesTheLeftoversOfCutWrites) {
    const auto config = values.parent_path();
    const auto data = dir / "data";
    // A leftover is a dot, a known file name, a hyphen, exactly 16 hexadecimal digits in either
    // case, and ".tmp". The near misses that stay have a "g" among the digits, 15 digits, no
    // leading dot, a further suffix, or the name of a file that is not on the list.
    const std::pair<std::filesystem::path, bool> rows[] = {
        {config / ".internet-settings.json-0123456789abcdef.tmp", true},
        {config / ".gnome-proxy.json-fedcba9876543210.tmp", true},
        {config / ".kde-proxy.sealed-00000000ffffffff.tmp", true},
        {dir / ".kioslaverc-0a1b2c3d4e5f6a7b.tmp", true},
        {data / ".system-proxy.json-0123456789ABCDEF.tmp", true},
        {config / ".gnome-proxy.json-0123456789abcdeg.tmp", false},
        {config / ".gnome-proxy.json-0123456789abcde.tmp", false},
        {config / "gnome-proxy.json-0123456789abcdef.tmp", false},
        {config / ".gnome-proxy.json-0123456789abcdef.tmp.x", false},
        {config / ".seal.key-0123456789abcdef.tmp", false},
        {data / ".settings.json-0123456789abcdef.tmp", true},
        {data / ".lock.json-0123456789abcdef.tmp", true},
        {data / ".ket-noi-lai.json-0123456789abcdef.tmp", true},
        {data / ".proxies.db-0123456789abcdef.tmp", false},
    };
    std::filesystem::create_directories(config);
    std::filesystem::create_directories(data);
    for (const auto& [file, removed] : rows) std::ofstream(file) << "cut";
    // The name fits the pattern but it is a directory, and the clean-up takes files only.
    std::filesystem::create_directory(config / ".gnome-proxy.json-1111111111111111.tmp");
    std::shared_ptr<AppCore> core;
    CorePlatform platform;
    // The session names dir / "kioslaverc", which is why the leftover of that file is looked for
    // in dir and not in the config folder.
    platform.system_proxy =
        std::make_shared<LinuxSystemProxy>(values, false, DesktopSession{"", dir / "kioslaverc", {}});
    CoreConfig core_config;
    core_config.seal_key_file = dir / "seal.key";
    ASSERT_TRUE(AppCore::open(data, std::move(platform), core_config));
    for (const auto& [file, removed] : rows) EXPECT_EQ(std::filesystem::exists(file), !removed) << file;
    EXPECT_TRUE(std::filesystem::is_directory(config / ".gnome-proxy.json-1111111111111111.tmp"));
}

TEST(GnomeProxy, FromWindowsValues) {
    using E = GnomeProxy::Endpoint;
    struct Case {
        std::string name;
        SystemProxyConfig in;
        GnomeProxy want;
    };
    const Case cases[] = {
        {"off", kOff, GnomeProxy{}},
        {"ours", kOurs,
         GnomeProxy{"manual",
                    E{"127.0.0.1", 20000},
                    E{"127.0.0.1", 20000},
                    E{},
                    {"localhost", "127.0.0.0/8", "::1", "<local>"}}},
        {"disabled keeps addresses", SystemProxyConfig{false, "h:1", std::nullopt},
         GnomeProxy{"none", E{"h", 1}, E{"h", 1}, E{}, {}}},
        {"per scheme", SystemProxyConfig{true, "http=a:1;https=[::1]:2;socks=c:3;ftp=d:4", " x ; ;y"},
         GnomeProxy{"manual", E{"a", 1}, E{"::1", 2}, E{"c", 3}, {"x", "y"}}},
        {"no usable server", SystemProxyConfig{true, "nonsense", std::nullopt}, GnomeProxy{}},
    };
    for (const auto& c : cases) EXPECT_EQ(to_gnome(c.in), c.want) << c.name;
}

TEST_F(LinuxPortTest, AppliesToGnomeWhereTheSchemaExists) {
    // The schema is looked up first because g_settings_new aborts the whole process when it is not
    // installed. The default source itself may be null.
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    GSettingsSchema* schema =
        source ? g_settings_schema_source_lookup(source, "org.gnome.system.proxy", TRUE) : nullptr;
    if (schema == nullptr) GTEST_SKIP() << "org.gnome.system.proxy is not installed";
    // The lookup hands over a reference, and only the schema's existence was of interest.
    g_settings_schema_unref(schema);
    LinuxSystemProxy port(values, true, DesktopSession{"GNOME", dir / "kioslaverc", {}});
    ASSERT_TRUE(port.set(kOurs));
    GSettings* root = g_settings_new("org.gnome.system.proxy");
    GSettings* http = g_settings_get_child(root, "http");
    gchar* mode = g_settings_get_string(root, "mode");
    gchar* host = g_settings_get_string(http, "host");
    // The getters return copies that the caller frees. The array ends with a null pointer, so the
    // null at index 4 below proves that there are exactly four entries.
    gchar** ignore = g_settings_get_strv(root, "ignore-hosts");
    EXPECT_STREQ(mode, "manual");
    EXPECT_STREQ(host, "127.0.0.1");
    EXPECT_EQ(g_settings_get_int(http, "port"), 20000);
    ASSERT_NE(ignore, nullptr);
    EXPECT_STREQ(ignore[0], "localhost");
    EXPECT_STREQ(ignore[1], "127.0.0.0/8");
    EXPECT_STREQ(ignore[2], "::1");
    EXPECT_STREQ(ignore[3], "<local>");
    EXPECT_EQ(ignore[4], nullptr);
    g_free(mode);
    g_free(host);
    g_strfreev(ignore);
    // Switching off has to reach GNOME too, and the same GSettings object sees the new mode when
    // it is read again.
    ASSERT_TRUE(port.set(kOff));
    mode = g_settings_get_string(root, "mode");
    EXPECT_STREQ(mode, "none");
    g_free(mode);
    g_object_unref(http);
    g_object_unref(root);
}

}  // namespace
}  // namespace kavrel::core::test
