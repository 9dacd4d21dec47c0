// rotate_now, next_proxy, connect_first and the rotation timer through the real dispatcher, over a
// whole-machine connection to a scripted service. The timer is fired by hand (its wait is the only part left
// out), so no test waits for the clock.
#include <gtest/gtest.h>

#include "kavrel/core/connect/ip_change.hpp"
#include "kavrel/core/connect/status.hpp"
#include "kavrel/core/rotate/rotation.hpp"
#include "kavrel/core/rotate/timer.hpp"
#include "kavrel/testkit/web.hpp"
#include "tun_fixture.hpp"

namespace kavrel::commands::test {
namespace {

using core::ConnState;

// Connects to one of several stored proxies, triggers a turn by command or by firing the timer,
// then reads the status for the proxy chosen, the next rotation time and any error. Inheriting
// from World lets TEST_F bodies use h, settings, connect and status directly, while table tests
// build a new World per case so that no proxies carry over. Settings come before connecting,
// because a connection arms the timer from them. A permit keeps turns and IP changes from
// overlapping, and a turn number that moves on with each re-arming tells a current firing from an
// outdated one.
struct Rotation : ::testing::Test, World {};

TEST_F(Rotation, RotateNowChoosesTheNextCandidate) {
    struct Case {
        std::string name;
        std::vector<std::string> groups;  // one per proxy, "" for none
        std::vector<int> dead;            // positions (from 0) marked dead
        std::function<void(core::Settings&)> edit;
        int from;                   // position connected first
        // Each turn starts from the proxy the previous one chose, so the list is a chain: {2, 0,
        // 1} from position 1 means 1 to 2, wrap to 0, then 1.
        std::vector<int> expected;  // positions chosen by the following turns
    };
    // The random case is still predictable: position 2 is dead and the current proxy is never a
    // candidate, so from 0 only 1 is left, and from 1 only 0.
    const std::vector<Case> cases = {
        {"sequential wraps", {"", "", ""}, {}, [](core::Settings&) {}, 1, {2, 0, 1}},
        {"group only", {"A", "B", "A", "B"}, {}, [](core::Settings& s) { s.rotate_group = "A"; }, 0, {2, 0}},
        {"outside the group starts at its lowest id",
         {"A", "B", "A"},
         {},
         [](core::Settings& s) { s.rotate_group = "A"; },
         1,
         {0, 2}},
        {"dead skipped", {"", "", ""}, {1}, [](core::Settings&) {}, 0, {2, 0}},
        {"dead kept when not skipping",
         {"", "", ""},
         {1},
         [](core::Settings& s) { s.rotate_skip_dead = false; },
         0,
         {1, 2}},
        {"random over one candidate",
         {"", "", ""},
         {2},
         [](core::Settings& s) { s.rotate_order = core::RotateOrder::Random; },
         0,
         {1, 0, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        World t;
        std::vector<std::int64_t> ids;
        // Positions in the table are turned into store ids through this vector, since the cases
        // cannot know the ids beforehand.
        for (std::size_t i = 0; i < c.groups.size(); ++i) {
            std::string extra = c.groups[i].empty() ? "" : fmt::format(R"(,"group":"{}")", c.groups[i]);
            ids.push_back(add_link(t.h, fmt::format("socks5://10.0.0.{}:1080#p{}", i + 1, i + 1), extra));
        }
        for (int d : c.dead) set_check(t.h, ids[d], false);
        // The settings helper turns rotation on before applying the edit, so a case with an empty
        // edit still rotates.
        t.settings(c.edit);
        t.connect(ids[c.from]);
        for (int want : c.expected) {
            ok(t.h.call("rotate_now"));
            EXPECT_EQ(t.current(), ids[want]);
            EXPECT_FALSE(t.status().rotating);
            // A successful turn must leave the timer armed for the following one.
            EXPECT_TRUE(t.status().next_rotation_at);
        }
    }
}

TEST(RotationNoCandidate, StopsRotationAndKeepsTheConnection) {
    struct Case {
        std::string name;
        std::function<void(core::Settings&)> edit;
        std::string text;
    };
    // The message lists only the filters in force: the first case has no group and does not skip
    // dead proxies, the second has both, so its text names both.
    const std::vector<Case> cases = {
        {"only the current proxy", [](core::Settings& s) { s.rotate_skip_dead = false; },
         "Không còn proxy hợp lệ để xoay. Đã dừng tự xoay, vẫn giữ kết nối hiện tại."},
        {"group and dead", [](core::Settings& s) { s.rotate_group = "A"; },
         "Không còn proxy hợp lệ để xoay trong nhóm \"A\" (đã bỏ qua proxy đã kiểm là chết). Đã dừng tự "
         "xoay, vẫn giữ kết nối hiện tại."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        World t;
        // The second case needs another proxy in group A that is then marked dead; the first has
        // just the connected one.
        auto ids = t.add(c.name == "group and dead" ? 2 : 1, R"(,"group":"A")");
        if (ids.size() > 1) set_check(t.h, ids[1], false);
        t.settings(c.edit);
        t.connect(ids[0]);
        EXPECT_EQ(err(t.h.call("rotate_now")), c.text);
        auto st = t.status();
        EXPECT_EQ(st.state, ConnState::Connected);
        EXPECT_EQ(st.proxy_id, ids[0]);
        // Running out of candidates disarms the timer but leaves the connection up, and the status
        // keeps the same text the command returned.
        EXPECT_EQ(st.next_rotation_at, std::nullopt);
        EXPECT_EQ(st.rotation_error, c.text);
        EXPECT_FALSE(st.rotating);
    }
}

TEST_F(Rotation, RotateNowRefusals) {
    auto ids = add(2);
    // Nothing is connected yet, so getting kRotationOff here shows that the setting is tested
    // before the connection.
    settings([](core::Settings& s) { s.rotate_enabled = false; });
    EXPECT_EQ(err(h.call("rotate_now")), core::kRotationOff);
    settings([](core::Settings&) {});
    EXPECT_EQ(err(h.call("rotate_now")), "Chưa kết nối proxy nào");
    connect(ids[0]);
    {
        // The permit is held until the end of this block, and all three commands refuse at once
        // instead of waiting for it.
        auto held = core::try_rotation_permit(h.core());
        ASSERT_TRUE(held);
        EXPECT_EQ(err(h.call("rotate_now")), core::kRotationBusy);
        EXPECT_EQ(err(h.call("next_proxy")), core::kRotationBusy);
        EXPECT_EQ(err(h.call("change_ip")), core::kRotationBusy);
    }
    EXPECT_EQ(current(), ids[0]);
}

TEST_F(Rotation, TimerArmsOnlyWhileConnected) {
    auto ids = add(2);
    settings([](core::Settings&) {});
    EXPECT_EQ(status().next_rotation_at, std::nullopt) << "enabled while disconnected: no timer";
    {
        // Out of range as a hand-edited settings file may hold it: counted as 1440.
        auto s = h.core().settings.lock();
        // Written straight into the settings, so the value reaches the timer without passing
        // through a command.
        s->rotate_minutes = 5000;
    }
    // Taken before connecting, so the arming moment lies between this and the later clock reading.
    // The limit of 1440 minutes gives 86400 seconds, where 5000 would give 300000.
    std::uint64_t before = core::now_unix_secs();
    connect(ids[0]);
    auto next = status().next_rotation_at;
    ASSERT_TRUE(next);
    EXPECT_GE(*next, before + 1440 * 60);
    EXPECT_LE(*next, core::now_unix_secs() + 1440 * 60);
    {
        auto s = h.core().settings.lock();
        s->rotate_minutes = 0;
    }
    // Changing the field directly does not re-arm anything, so the timer is armed again to pick up
    // the 0.
    core::arm_rotation_timer(h.core(), false);
    EXPECT_LE(*status().next_rotation_at, core::now_unix_secs() + 60) << "0 counts as 1";
    ok(h.call("disconnect"));
    EXPECT_EQ(status().next_rotation_at, std::nullopt);
}

TEST_F(Rotation, TimerFiringRunsOneTurnAndReArms) {
    auto ids = add(3);
    settings([](core::Settings&) {});
    connect(ids[0]);
    // Read after connecting, because connecting arms the timer and moves the number. A firing acts
    // only while its number is still the current one.
    std::uint64_t turn = core::rotation_turn_number(h.core());
    h.runtime.block_on(core::fire_rotation_timer(h.core().shared_from_this(), turn));
    EXPECT_EQ(current(), ids[1]);
    EXPECT_NE(core::rotation_turn_number(h.core()), turn);
    EXPECT_TRUE(status().next_rotation_at);

    // Replaced meanwhile (a settings change re-armed): the old firing does nothing.
    std::uint64_t old = core::rotation_turn_number(h.core());
    settings([](core::Settings& s) { s.rotate_minutes = 3; });
    h.runtime.block_on(core::fire_rotation_timer(h.core().shared_from_this(), old));
    EXPECT_EQ(current(), ids[1]);

    // The permit taken (an IP change running): skipped without a text, armed again.
    std::uint64_t now = core::rotation_turn_number(h.core());
    {
        // The firing runs while this permit is held; it must neither switch nor record an error,
        // but still move the number on by arming again.
        auto held = core::try_rotation_permit(h.core());
        h.runtime.block_on(core::fire_rotation_timer(h.core().shared_from_this(), now));
    }
    EXPECT_EQ(current(), ids[1]);
    EXPECT_NE(core::rotation_turn_number(h.core()), now);
    EXPECT_TRUE(status().next_rotation_at);
    EXPECT_EQ(status().rotation_error, std::nullopt);
}

TEST_F(Rotation, ATurnOvertakenByAManualConnectGivesUp) {
    auto ids = add(3);
    settings([](core::Settings&) {});
    connect(ids[0]);
    std::uint64_t turn = core::rotation_turn_number(h.core());
    connect(ids[2]);  // moves the turn number on
    // Passes the outdated number straight to the turn, as if the manual connect had come in
    // between firing and choosing.
    auto done = h.runtime.block_on(core::rotation_turn(h.core().shared_from_this(), turn));
    EXPECT_TRUE(done) << "an overtaken turn counts as done";
    EXPECT_EQ(current(), ids[2]) << "the manual connect stays";
}

TEST_F(Rotation, NextProxyAndConnectFirst) {
    auto ids = add(3);
    set_check(h, ids[0], false);
    // Rotation is off for this whole test: choosing the next proxy by hand does not depend on it.
    settings([](core::Settings& s) { s.rotate_enabled = false; });
    // The first proxy is dead, so the second one is the first that qualifies.
    EXPECT_EQ(ok(h.call("connect_first")).find("\"proxyId\":" + std::to_string(ids[1])) != std::string::npos,
              true);
    ok(h.call("next_proxy"));
    EXPECT_EQ(current(), ids[2]);
    ok(h.call("next_proxy"));
    EXPECT_EQ(current(), ids[1]) << "wraps past the dead one";
    ok(h.call("disconnect"));
    ok(h.call("next_proxy"));
    EXPECT_EQ(current(), ids[2]) << "from the last proxy when disconnected";
    // Only the connected ids[2] is still alive now, so there is nothing to move to. Once it is
    // marked dead too, connect_first reports that all are dead.
    set_check(h, ids[1], false);
    EXPECT_EQ(err(h.call("next_proxy")), core::kNoOtherProxy);
    set_check(h, ids[2], false);
    ok(h.call("disconnect"));
    EXPECT_EQ(err(h.call("connect_first")), core::kAllDead);
}

TEST_F(Rotation, EmptyStore) {
    EXPECT_EQ(err(h.call("connect_first")), core::kNoProxies);
    EXPECT_EQ(err(h.call("next_proxy")), core::kNoProxies);
}

TEST_F(Rotation, RandomIndexStaysBelowN) {
    // Zero is accepted and gives 0, so a caller must check for an empty list before using the
    // result as an index.
    EXPECT_EQ(core::random_index(0), 0u);
    EXPECT_EQ(core::random_index(1), 0u);
    std::vector<int> seen(3);
    // at() throws on an index of 3 or more, which fails the test. With even draws, the chance that
    // 300 of them miss one of three values is below 1 in 10^52.
    for (int i = 0; i < 300; ++i) ++seen.at(core::random_index(3));
    for (int n : seen) EXPECT_GT(n, 0);
}

}  // namespace
}  // namespace kavrel::commands::test

namespace kavrel::commands::test {
namespace {

TEST(RotationIpLink, AFailingLinkKeepsTheProxyAndShowsWhy) {
    testkit::TempDir dir{"kavrel-rotate-link"};
    // Declared after dir so that it is destroyed first, while its directory still exists.
    testkit::WebStandin web(dir / "web", R"([{"target":"/change","status":500,"body":"no"}])");
    World t;
    auto ids = t.add(2);
    // Only the first proxy gets a link; the last step relies on the second having none.
    ASSERT_TRUE(t.h.core().store.lock()->set_ip_change_link({ids[0]}, web.url("/change")));
    t.settings([](core::Settings& s) { s.rotate_use_ip_link = true; });
    t.connect(ids[0]);
    EXPECT_EQ(err(t.h.call("rotate_now")), "Không đổi được IP: máy chủ trả mã HTTP 500");
    auto st = t.status();
    EXPECT_EQ(st.proxy_id, ids[0]);
    EXPECT_EQ(st.rotation_error, "Không đổi được IP: máy chủ trả mã HTTP 500");
    // Unlike running out of candidates, a failed link keeps the timer armed, so a later turn can
    // try again.
    EXPECT_TRUE(st.next_rotation_at);
    EXPECT_FALSE(st.rotating);

    web.set_routes(R"([{"target":"/change","status":200,"body":"ok"}])");
    auto changed = t.h.call("change_ip");
    ASSERT_TRUE(changed) << changed.error();
    EXPECT_EQ(t.status().rotation_error, std::nullopt) << "a successful change clears the error";
    EXPECT_EQ(t.current(), ids[0]);

    // A proxy without a link switches as usual.
    t.connect(ids[1]);
    // From ids[1] the sequence wraps to ids[0], even though rotate_use_ip_link is still on.
    ok(t.h.call("rotate_now"));
    EXPECT_EQ(t.current(), ids[0]);
}

}  // namespace
}  // namespace kavrel::commands::test
