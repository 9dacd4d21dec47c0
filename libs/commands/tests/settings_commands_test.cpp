// get_settings and save_settings through the real dispatcher, with the desktop port and the rotation timer
// observed.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "desktop_fakes.hpp"
#include "harness.hpp"
#include "kavrel/json/parse.hpp"
#include "kavrel/platform/read_file.hpp"
#include "service_fakes.hpp"

namespace kavrel::commands::test {
namespace {

// Saves settings through the dispatcher, then looks at the answer, the file, the desktop calls,
// the rotation record or the connection status. Fixture shares one FakeDesktop between the test
// and the harness, save() wraps a settings object as command arguments, and member() reduces an
// answer to one comparable string. This text is the exact answer of a fresh harness, so the tests
// also use it to show that a refused or failed save changed nothing. The last test builds its own
// harness, with a service that never answers and a sink that keeps published statuses.
const std::string kDefaults =
    R"({"mode":"tun","ipv6":"block","bypassLan":true,"dns":"cloudflare","killSwitch":true,"autostart":false,)"
    R"("autoConnect":false,"lastProxyId":null,"theme":"system","language":"auto","lastSeenVersion":null,)"
    R"("autoCheckUpdate":true,"rotateEnabled":false,"rotateMinutes":10,"rotateGroup":null,)"
    R"("rotateOrder":"sequential","rotateSkipDead":true,"rotateUseIpLink":false,"hotkeys":true,)"
    R"("routing":{"mode":"all","rules":[],"bypass":["localhost","127.0.0.1","::1","<local>","10.0.0.0/8",)"
    R"("172.16.0.0/12","192.168.0.0/16"]}})";

// The desktop must stay declared before h: members are initialized in declaration order, and the
// lambda that builds h copies this pointer into the platform. Both then share one object, so a
// test can set up failures and read the recorded calls from outside.
struct Fixture {
    std::shared_ptr<FakeDesktop> desktop = std::make_shared<FakeDesktop>();
    Harness h{[this] {
        core::CorePlatform p;
        p.desktop = desktop;
        return p;
    }()};
    // The settings text is pasted in as it is, so it has to be a complete JSON value, braces
    // included.
    Answer save(const std::string& settings) {
        return h.call("save_settings", R"({"settings":)" + settings + "}");
    }
};

// A member of a settings answer, as compact JSON.
std::string member(const Answer& a, std::string_view key) {
    // Folds every outcome into a string so a table can hold it: a failed command gives "error: "
    // and its message, a missing key or an unreadable answer gives <absent>, and a found value
    // keeps its JSON form. A text therefore comes back with its quotes, which tells "null" from
    // null.
    if (!a) return "error: " + a.error();
    auto v = json::parse(*a);
    const json::Value* m = v ? v->find(key) : nullptr;
    return m ? json::dump(*m) : "<absent>";
}

TEST(SettingsCommands, GetAnswersTheInstalledRecordInDeclarationOrder) {
    Fixture f;
    EXPECT_EQ(f.h.call("get_settings"), Answer(kDefaults));
}

TEST(SettingsCommands, SaveKeepsWhatAChangeMayNotTouch) {
    Fixture f;
    // Both values are planted straight in the core, because the command ignores a lastProxyId sent
    // to it; the first row sends 99 and must still read 7.
    f.h.core().settings.lock()->last_proxy_id = 7;
    f.h.core().settings.lock()->last_seen_version = "1.9.0";
    struct Case {
        std::string name, settings, key, want;
    };
    // The rows share one fixture and run in order, so their order matters. A row marked kept
    // expects what an earlier row saved: pt_br is refused and pt_BR from the row before stays, and
    // 1.10.0-beta leaves 1.10.0 in place. Moving or removing a saving row changes what the later
    // ones should expect.
    const Case cases[] = {
        {"lastProxyId ignored", R"({"lastProxyId":99})", "lastProxyId", "7"},
        {"routing ignored", R"({"routing":{"mode":"rulesOnly"}})", "routing",
         R"({"mode":"all","rules":[],"bypass":["localhost","127.0.0.1","::1","<local>","10.0.0.0/8","172.16.0.0/12","192.168.0.0/16"]})"},
        {"routing of any shape", R"({"routing":5})", "mode", R"("tun")"},
        {"extra key skipped", R"({"theme":"dark","whatever":[1]})", "theme", R"("dark")"},
        {"language pt_BR", R"({"language":"pt_BR"})", "language", R"("pt_BR")"},
        {"language pt_br kept", R"({"language":"pt_br"})", "language", R"("pt_BR")"},
        {"language EN kept", R"({"language":"EN"})", "language", R"("pt_BR")"},
        {"language empty kept", R"({"language":""})", "language", R"("pt_BR")"},
        {"version saved", R"({"lastSeenVersion":"1.10.0"})", "lastSeenVersion", R"("1.10.0")"},
        {"version -beta kept", R"({"lastSeenVersion":"1.10.0-beta"})", "lastSeenVersion", R"("1.10.0")"},
        {"version null kept", R"({"lastSeenVersion":null})", "lastSeenVersion", R"("1.10.0")"},
        {"version absent kept", R"({})", "lastSeenVersion", R"("1.10.0")"},
        {"version 21 digits kept", R"({"lastSeenVersion":"123456789012345678901"})", "lastSeenVersion",
         R"("1.10.0")"},
        {"minutes 1", R"({"rotateMinutes":1})", "rotateMinutes", "1"},
        {"minutes 1440", R"({"rotateMinutes":1440})", "rotateMinutes", "1440"},
        {"minutes 0", R"({"rotateMinutes":0})", "rotateMinutes", "error: Số phút xoay phải từ 1 đến 1440"},
        {"minutes 1441", R"({"rotateMinutes":1441})", "rotateMinutes",
         "error: Số phút xoay phải từ 1 đến 1440"},
        {"group trimmed", R"({"rotateGroup":"  Nhóm A  "})", "rotateGroup", R"("Nhóm A")"},
        {"group of blanks", R"({"rotateGroup":"   "})", "rotateGroup", "null"},
        {"group of 128", R"({"rotateGroup":")" + std::string(128, 'g') + "\"}", "rotateGroup",
         "\"" + std::string(128, 'g') + "\""},
        {"group of 129", R"({"rotateGroup":")" + std::string(129, 'g') + "\"}", "rotateGroup",
         "error: Tên nhóm dài quá 128 ký tự"},
        {"group with a tab", R"({"rotateGroup":"a\tb"})", "rotateGroup",
         "error: Tên nhóm có ký tự không hợp lệ"},
    };
    for (const auto& c : cases) {
        // Language and version carry over from the earlier saves of the table.
        std::string settings = c.settings;
        // Puts the language right after the opening brace, so {"rotateMinutes":1} becomes
        // {"language":"pt_BR","rotateMinutes":1}. The empty object gets the text without a comma,
        // since a comma before the closing brace would not be valid JSON.
        if (c.name.starts_with("version") || c.name.starts_with("minutes") || c.name.starts_with("group"))
            settings.insert(1, settings == "{}" ? R"("language":"pt_BR")" : R"("language":"pt_BR",)");
        EXPECT_EQ(member(f.save(settings), c.key), c.want) << c.name;
    }
    EXPECT_EQ(member(f.h.call("get_settings"), "lastProxyId"), "7");
    // The last two rows are refused, so the file must still hold the 128-letter group saved just
    // before them. The file has a space after the colon, unlike the compact command answers.
    auto file = platform::read_file(f.h.data() / "settings.json");
    ASSERT_TRUE(file.has_value());
    EXPECT_NE(file->find("\"rotateGroup\": \"" + std::string(128, 'g') + "\""), std::string::npos);
}

TEST(SettingsCommands, UnreadableArgumentsChangeNothing) {
    Fixture f;
    // These values fail while the arguments are being read: a mode in the wrong case, null, a
    // negative or fractional number, a text for a flag. That is a different path from
    // rotateMinutes 0 in the table above, which reads well and then fails the range check with its
    // own message.
    for (std::string bad : {R"({"mode":"TUN"})", R"({"mode":null})", R"({"rotateMinutes":-1})",
                            R"({"rotateMinutes":2.5})", R"({"killSwitch":"true"})"}) {
        auto a = f.save(bad);
        // Has to stop the test here, because error() may not be called on an answer that holds a
        // value.
        ASSERT_FALSE(a.has_value()) << bad;
        EXPECT_TRUE(a.error().starts_with("invalid args `settings` for command `save_settings`: "))
            << a.error();
    }
    EXPECT_EQ(f.h.call("save_settings", "{}"),
              Answer(std::unexpected("command save_settings missing required key settings")));
    // Reading fails before anything is applied, so the desktop must not have been called even
    // once.
    EXPECT_TRUE(f.desktop->calls.empty());
    EXPECT_EQ(f.h.call("get_settings"), Answer(kDefaults));
}

TEST(SettingsCommands, SaveAppliesTheDesktopAndTheRotationTimer) {
    Fixture f;
    // Returns a copy of the record, so the lock is held only for the length of the call.
    auto rotation = [&f] { return *f.h.core().rotation.lock(); };
    // Lets the fake ask the core for the language in force when it is called. The "en" expected
    // below can then appear only if the new record was already installed.
    f.desktop->installed_language = [&f] { return f.h.core().settings_snapshot().language; };

    // A planted marker: re-arming the timer clears it, so whether it survives tells if a save
    // touched the rotation.
    f.h.core().rotation.lock()->error = "lỗi cũ";
    ASSERT_TRUE(f.save(R"({"theme":"dark","hotkeys":false,"autostart":true,"language":"en"})").has_value());
    EXPECT_EQ(f.desktop->calls, (std::vector<FakeDesktop::Call>{{true, false, "en"}}))
        << "the desktop is applied after the new settings are installed";
    EXPECT_EQ(rotation().error, "lỗi cũ") << "a save without a rotation change leaves the timer alone";

    // Differs from the defaults in both fields, off and 10 minutes, so it counts as a rotation
    // change where the save before did not.
    ASSERT_TRUE(f.save(R"({"rotateEnabled":true,"rotateMinutes":15})").has_value());
    EXPECT_FALSE(rotation().error.has_value()) << "a rotation change re-arms the timer with its reset flag";
    EXPECT_FALSE(rotation().timer.has_value()) << "no timer while disconnected";
    EXPECT_FALSE(rotation().next_at.has_value());
    // Keys left out of a save return to their defaults instead of keeping the last value: the
    // autostart, hotkeys and language of the first save are gone, giving false, true and "auto".
    EXPECT_EQ(f.desktop->calls.back(), (FakeDesktop::Call{false, true, "auto"}));

    // A failed start-at-log-on switch fails the command, yet the record stays saved and installed.
    f.desktop->autostart_error = "không ghi được tệp tự khởi động";
    // The desktop's own message is appended to the fixed text, and the two checks after it show
    // that the record was not rolled back.
    EXPECT_EQ(f.save(R"({"autostart":true,"theme":"light","rotateEnabled":true,"rotateMinutes":15})"),
              Answer(std::unexpected(
                  "Đã lưu cài đặt nhưng không đặt được tự mở cùng Linux: không ghi được tệp tự khởi động")));
    EXPECT_EQ(member(f.h.call("get_settings"), "autostart"), "true");
    EXPECT_EQ(member(f.h.call("get_settings"), "theme"), R"("light")");
}

TEST(SettingsCommands, AnUnwritableFileKeepsTheOldRecord) {
    Fixture f;
    // A folder in the place of the temporary file's rename target makes the write fail.
    std::filesystem::create_directories(f.h.data() / "settings.json" / "x");
    auto a = f.save(R"({"theme":"dark"})");
    ASSERT_FALSE(a.has_value());
    EXPECT_TRUE(a.error().starts_with("Không ghi được tệp: lỗi ghi tệp cấu hình: ")) << a.error();
    // A write that fails must end the save before the new record is installed or the desktop is
    // called; otherwise the app would run on settings the disk does not have.
    EXPECT_EQ(f.h.call("get_settings"), Answer(kDefaults));
    EXPECT_TRUE(f.desktop->calls.empty());
}

// A failed connection names the mode it was made in; once the user picks the other mode the status must not
// keep showing that failure, unless something of the old mode still runs (its engine, or the service's kill
// switch), which only a disconnect or the next connect ends.
TEST(SettingsCommands, AModeChangeClearsAFailureOfTheOtherMode) {
    using core::ConnMode;
    using core::ConnState;
    // The test keeps its own pointer, since the platform holding the other one goes to the
    // harness.
    auto events = std::make_shared<StatusEvents>();
    Harness h{[&] {
        core::CorePlatform p;
        p.service = std::make_shared<NoService>();
        p.events = events;
        return p;
    }()};
    auto id = h.core().store.lock()->add(model::Proxy{"Nhà", "198.51.100.7", 1080, model::protocol::Socks5{}},
                                         std::nullopt, std::nullopt);
    ASSERT_TRUE(id.has_value());
    // Joins state, mode and error as JSON, so an unset member reads as a bare null and a text
    // keeps its quotes.
    auto status = [&h] {
        auto v = json::parse(*h.call("get_status"));
        auto text = [&](std::string_view k) { return json::dump(*v->find(k)); };
        return text("state") + " " + text("mode") + " " + text("error");
    };
    auto save_mode = [&h](std::string_view mode) {
        return h.call("save_settings", fmt::format(R"({{"settings":{{"mode":"{}"}}}})", mode));
    };

    // The user's own path: Connect in whole-machine mode fails, then the mode is switched.
    auto failed = h.call("connect", fmt::format(R"({{"id":{}}})", *id));
    ASSERT_FALSE(failed.has_value());
    EXPECT_TRUE(status().starts_with(R"("error" "tun" "Chưa cài dịch vụ nền)")) << status();
    // Empties the sink of what the failed connect published, so the next taken() returns only what
    // the mode change sent.
    events->taken();
    ASSERT_TRUE(save_mode("systemProxy").has_value());
    EXPECT_EQ(status(), R"("disconnected" null null)");
    auto published = events->taken();
    ASSERT_FALSE(published.empty()) << "the change reaches the window and the tray";
    EXPECT_EQ(published.back().state, ConnState::Disconnected);

    struct Case {
        std::string name;
        ConnState state;
        ConnMode failed_in;
        bool service_engine, kill_switch;
        std::string installed, saved, want;
    };
    // Only the first row is cleared: a failure in systemProxy, a switch to tun, and nothing left
    // running. The others each break one condition: the saved mode is the one that failed, the
    // mode does not change, the service engine is present, the kill switch is active, or the state
    // is not Error.
    const Case cases[] = {
        {"system-proxy failure, whole-machine chosen", ConnState::Error, ConnMode::SystemProxy, false, false,
         "systemProxy", "tun", R"("disconnected" null null)"},
        {"the failure's own mode chosen", ConnState::Error, ConnMode::Tun, false, false, "systemProxy", "tun",
         R"("error" "tun" "lỗi cũ")"},
        {"no mode change", ConnState::Error, ConnMode::Tun, false, false, "tun", "tun",
         R"("error" "tun" "lỗi cũ")"},
        {"the service still holds whole-machine mode", ConnState::Error, ConnMode::Tun, true, false, "tun",
         "systemProxy", R"("error" "tun" "lỗi cũ")"},
        {"the kill switch still blocks", ConnState::Error, ConnMode::Tun, false, true, "tun", "systemProxy",
         R"("error" "tun" "lỗi cũ")"},
        {"a running connection keeps its options", ConnState::Reconnecting, ConnMode::Tun, true, false, "tun",
         "systemProxy", R"("reconnecting" "tun" "lỗi cũ")"},
    };
    for (const auto& c : cases) {
        // The starting mode has to be saved before the failure is planted, as this save can clear
        // one too. In the second row the mode goes from tun, left by the first row, to
        // systemProxy; a tun failure already in place would be gone before the step under test.
        ASSERT_TRUE(save_mode(c.installed).has_value()) << c.name;
        {
            // The braces end the lock before save_mode runs, because that command works on the
            // same connection record.
            auto record = h.core().conn.lock();
            record->state = c.state;
            record->mode = c.failed_in;
            record->proxy_id = *id;
            record->error = "lỗi cũ";
            record->kill_switch_active = c.kill_switch;
            // The engine is set in both branches because the record lives on between rows. Without
            // the reset, the engine of the fourth row would still be there in the fifth, where the
            // kill switch alone must keep the failure.
            if (c.service_engine)
                record->engine = core::ServiceEngine{std::nullopt, rt::CancellationToken{}};
            else
                record->engine = std::monostate{};
        }
        ASSERT_TRUE(save_mode(c.saved).has_value()) << c.name;
        EXPECT_EQ(status(), c.want) << c.name;
    }
}

}  // namespace
}  // namespace kavrel::commands::test
