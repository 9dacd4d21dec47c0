// The Linux system-proxy port against GNOME's real org.gnome.system.proxy schema, in GSettings' memory
// backend: the user's own GNOME setting survives a connection, whatever way it ends.
#include <fcntl.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <span>
#include <sstream>
#include <thread>
#include <tuple>
#include <vector>

#include "connect_fakes.hpp"
#include "kavrel/core/app_core.hpp"
#include "kavrel/core/connect/connect.hpp"
#include "kavrel/core/connect/local_engine.hpp"
#include "kavrel/core/connect/system_proxy.hpp"
#include "kavrel/core/rotate/rotation.hpp"
#include "kavrel/desktop_proxy/gnome_settings.hpp"
#include "kavrel/desktop_proxy/guard.hpp"
#include "kavrel/desktop_proxy/linux_system_proxy.hpp"
#include "kavrel/platform/owned_fd.hpp"
#include "kavrel/platform/spawn.hpp"
#include "kavrel/rt/runtime.hpp"
#include "kavrel/testkit/gsettings_backend.hpp"
#include "kavrel/testkit/sockets.hpp"
#include "kavrel/testkit/testkit.hpp"
#include "proxy_endings.hpp"

namespace kavrel::core::test {

using namespace desktop_proxy;
namespace {

const SystemProxyConfig kOurs{true, "127.0.0.1:20000", "localhost;127.*;<local>"};

struct Unref {
    void operator()(gpointer p) const { g_object_unref(p); }
};
using SettingsPtr = std::unique_ptr<GSettings, Unref>;

bool have_schema() {
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    GSettingsSchema* schema =
        source ? g_settings_schema_source_lookup(source, "org.gnome.system.proxy", TRUE) : nullptr;
    if (schema == nullptr) return false;
    g_settings_schema_unref(schema);
    return true;
}

// Every key of a settings tree, children included, as "path=value" lines: a change to any key shows.
template <class F>
void each_key(GSettings* settings, const std::string& prefix, F f) {
    GSettingsSchema* schema = nullptr;
    g_object_get(settings, "settings-schema", &schema, nullptr);
    gchar** keys = g_settings_schema_list_keys(schema);
    for (gchar** k = keys; *k != nullptr; ++k) f(settings, prefix, *k);
    g_strfreev(keys);
    gchar** children = g_settings_schema_list_children(schema);
    for (gchar** c = children; *c != nullptr; ++c) {
        SettingsPtr child(g_settings_get_child(settings, *c));
        each_key(child.get(), prefix + *c + ".", f);
    }
    g_strfreev(children);
    g_settings_schema_unref(schema);
}

class Gnome {
  public:
    // "path=value" per key, "path=value (no value of the user's)" for a key that gives its default: a key
    // pinned to its default's value differs from one left unset, as in dconf.
    std::string dump() const {
        std::string out;
        each_key(root_.get(), "", [&](GSettings* s, const std::string& prefix, const char* key) {
            GVariant* v = g_settings_get_value(s, key);
            GVariant* user = g_settings_get_user_value(s, key);
            gchar* text = g_variant_print(v, TRUE);
            out += prefix + key + "=" + text + (user ? "" : std::string(kUnset)) + "\n";
            g_free(text);
            g_variant_unref(v);
            if (user) g_variant_unref(user);
        });
        return out;
    }
    void reset() const {
        each_key(root_.get(), "",
                 [](GSettings* s, const std::string&, const char* key) { g_settings_reset(s, key); });
    }
    // "path=value", the value in GVariant text ("'manual'", "3128", "['a']", "@as []"), as the user's
    // settings panel would store it; "path" alone resets the key, as `gsettings reset` does.
    void apply(const std::vector<std::string>& settings) const {
        for (const auto& line : settings) {
            auto eq = line.find('=');
            std::string path = line.substr(0, eq);
            auto dot = path.rfind('.');
            SettingsPtr owner(dot == std::string::npos
                                  ? G_SETTINGS(g_object_ref(root_.get()))
                                  : g_settings_get_child(root_.get(), path.substr(0, dot).c_str()));
            std::string key = dot == std::string::npos ? path : path.substr(dot + 1);
            if (eq == std::string::npos) {
                g_settings_reset(owner.get(), key.c_str());
                continue;
            }
            GVariant* v = g_variant_parse(nullptr, line.substr(eq + 1).c_str(), nullptr, nullptr, nullptr);
            ASSERT_NE(v, nullptr) << line;
            EXPECT_TRUE(g_settings_set_value(owner.get(), key.c_str(), v)) << line;
        }
    }
    // The value of one key, whoever set it.
    std::string text(const std::string& path) const { return text_of(dump(), path); }
    // The same in a dump.
    static std::string text_of(const std::string& dump, const std::string& path) {
        for (const auto& line : split_lines(dump)) {
            if (!line.starts_with(path + "=")) continue;
            std::string value = line.substr(path.size() + 1);
            if (value.ends_with(kUnset)) value.resize(value.size() - kUnset.size());
            return value;
        }
        return "";
    }

  private:
    static constexpr std::string_view kUnset = " (no value of the user's)";
    static std::vector<std::string> split_lines(const std::string& s) {
        std::vector<std::string> out;
        size_t start = 0;
        for (size_t nl; (nl = s.find('\n', start)) != std::string::npos; start = nl + 1)
            out.push_back(s.substr(start, nl - start));
        return out;
    }
    SettingsPtr root_{g_settings_new("org.gnome.system.proxy")};
};

struct UserSetup {
    std::string name;
    std::vector<std::string> keys;
    SystemProxyConfig recorded;  // what the marker keeps as the previous setting
};

const UserSetup kOneProxy{
    "manual, one proxy for all",
    {"mode='manual'", "http.host='proxy.corp'", "http.port=3128", "https.host='proxy.corp'",
     "https.port=3128", "ignore-hosts=['localhost', '*.corp', '10.0.0.0/8']", "use-same-proxy=false",
     "ftp.host='ftp.corp'", "ftp.port=21", "http.use-authentication=true", "http.authentication-user='an'",
     "http.authentication-password='pw'"},
    {true, "proxy.corp:3128", "localhost;*.corp;10.0.0.0/8"}};
const UserSetup kPac{"auto with a PAC file",
                     {"mode='auto'", "autoconfig-url='http://wpad.corp/proxy.pac'", "http.host='old.corp'",
                      "http.port=3128", "ignore-hosts=['localhost']"},
                     {false, "http=old.corp:3128", "localhost"}};

const UserSetup kSetups[] = {
    kOneProxy,
    kPac,
    {"manual per scheme, ports left on unset hosts",
     {"mode='manual'", "http.host='a.example'", "http.port=8000", "https.port=443", "socks.host='fe80::1'",
      "socks.port=1080", "ignore-hosts=@as []"},
     {true, "http=a.example:8000;socks=[fe80::1]:1080", std::nullopt}},
    {"GNOME's defaults", {}, {false, std::nullopt, "localhost;127.0.0.0/8;::1"}},
    {"switched off, hosts kept",
     {"mode='none'", "http.host='h.corp'", "http.port=8080", "https.host='h.corp'", "https.port=8080"},
     {false, "h.corp:8080", "localhost;127.0.0.0/8;::1"}},
};

// The user's setting as a move of ours finds it: switched off (their hosts kept), manual with their own
// proxy, automatic with a PAC address, or keys never set.
const UserSetup kCutStarts[] = {
    {"switched off", {"mode='none'", "http.host='old.corp'", "http.port=3128"}, {}},
    kOneProxy,
    kPac,
    {"keys never set", {}, {}},
};

// The user's setting of the table below: manual, with their own http, https, ftp and socks hosts and a list
// of hosts that go direct.
const UserSetup kOwnHosts{
    "manual with their own hosts",
    {"mode='manual'", "http.host='proxy.corp'", "http.port=3128", "https.host='secure.corp'",
     "https.port=3129", "ftp.host='ftp.corp'", "ftp.port=21", "socks.host='socks.corp'", "socks.port=1080",
     "ignore-hosts=['localhost', '*.corp']"},
    {true, "http=proxy.corp:3128;https=secure.corp:3129;socks=socks.corp:1080", "localhost;*.corp"}};
const UserSetup kEditUsers[] = {kOwnHosts, kPac, kSetups[3]};

// What the user changes in GNOME's settings while connected.
struct Edit {
    std::string name;
    std::vector<std::string> keys;
    // What the end shows besides the edited keys, by the name of the user's setting ("" for every one): a
    // bypass list comes back with the user's own entries, those they took out of it excepted, and with none
    // of ours; the host beside a port they set is theirs too.
    std::vector<std::pair<std::string, std::vector<std::string>>> also = {};
};
// The user adds a host of their own to the list as it shows while connected (ours).
const Edit kAppendedHost{
    "a host appended to the bypass list",
    {"ignore-hosts=['localhost', '127.0.0.0/8', '::1', '<local>', 'intranet.example']"},
    {{kOwnHosts.name, {"ignore-hosts=['localhost', '*.corp', 'intranet.example']"}},
     {kPac.name, {"ignore-hosts=['localhost', 'intranet.example']"}},
     {kSetups[3].name, {"ignore-hosts=['localhost', '127.0.0.0/8', '::1', 'intranet.example']"}}}};
// The user points HTTP at their own proxy on 127.0.0.1: the host already reads so, only the port changes.
const Edit kLoopbackPort{
    "their own proxy at our loopback host", {"http.port=9999"}, {{"", {"http.host='127.0.0.1'"}}}};
// The user types a host of their own over ours, the port left as it shows (ours): the end gives it the port
// they had before (none where they had none), never one of ours.
const Edit kHostOnly{"a host alone, beside our port", {"http.host='mine.example'"}};
const Edit kEdits[] = {
    {"one host", {"http.host='mine.example'", "http.port=9999"}},
    {"mode none", {"mode='none'"}},
    {"mode auto with a PAC", {"mode='auto'", "autoconfig-url='http://wpad.example/x.pac'"}},
    {"the bypass list",
     {"ignore-hosts=['localhost', 'intranet.example']"},
     {{kOwnHosts.name, {"ignore-hosts=['localhost', '*.corp', 'intranet.example']"}}}},
    {"a whole new manual setting",
     {"mode='manual'", "http.host='new.example'", "http.port=8080", "https.host='new.example'",
      "https.port=8443", "socks.host='socks.example'", "socks.port=1081", "ignore-hosts=['new.example']"},
     {{kOwnHosts.name, {"ignore-hosts=['*.corp', 'new.example']"}}}},
    kAppendedHost,
    kLoopbackPort,
    kHostOnly,
};

// The keys as the user would have them with the edit made over their own setting.
std::string expected_after(const Gnome& gnome, const UserSetup& user, const Edit& edit) {
    gnome.reset();
    gnome.apply(user.keys);
    gnome.apply(edit.keys);
    for (const auto& [who, keys] : edit.also)
        if (who.empty() || who == user.name) gnome.apply(keys);
    return gnome.dump();
}

using Endings = std::vector<std::pair<std::string, std::function<void()>>>;

std::string read_text(const std::filesystem::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

// The files as the release before kept them, from the marker of a move: the record of the move beside the
// values file, and in the marker only the user's keys.
void as_the_release_before(const std::filesystem::path& marker_file, const std::filesystem::path& values) {
    auto marker = read_marker(marker_file);
    ASSERT_TRUE(marker && marker->desktop);
    auto record = parse_gnome_snapshot(*marker->desktop);
    ASSERT_TRUE(record && record->live());
    std::filesystem::create_directories(values.parent_path());
    ASSERT_TRUE(write_gnome_snapshot(values.parent_path() / kGnomeSnapshotFile, *record));
    marker->desktop =
        json::dump(gnome_snapshot_doc(GnomeSnapshot{record->user, record->user, record->user_unset}));
    ASSERT_TRUE(write_marker(marker_file, *marker));
}

// Neither the marker's previous setting nor its record hold a port of ours (the port of a
// connection, whatever the host beside it; the user's own proxy on 127.0.0.1 is theirs), nor an entry of ours
// in the bypass list that no user of these tables has.
void expect_nothing_of_ours_recorded(const std::filesystem::path& marker_file) {
    auto marker = read_marker(marker_file);
    ASSERT_TRUE(marker);
    for (const auto* ours : {":20000", ":30000"})
        EXPECT_FALSE(marker->previous.server && marker->previous.server->find(ours) != std::string::npos)
            << *marker->previous.server;
    EXPECT_FALSE(marker->previous.bypass && marker->previous.bypass->find("<local>") != std::string::npos)
        << *marker->previous.bypass;
    ASSERT_TRUE(marker->desktop);
    auto doc = nlohmann::json::parse(*marker->desktop);
    for (const auto* scheme : {"http", "https", "socks"}) {
        const auto& port = doc["user"][scheme]["port"];
        EXPECT_FALSE(port == 20000 || port == 30000) << doc.dump();
    }
    EXPECT_EQ(doc["user"]["ignore-hosts"].dump().find("<local>"), std::string::npos) << doc.dump();
}

// Our setting changed while connected, between the user's edit and the end, as the app's reconnects, its
// rotations and a change of proxy make it (the setting of ours in place taken over, the next port written):
// to this server.
struct OursMoved {
    std::string name;
    std::function<void()> move;
    std::string to;
};

// After such a move, every key the user edited still holds their edit, and no key the port before.
void expect_edit_live(const Gnome& gnome, const Edit& edit, const std::string& before,
                      const std::string& to) {
    for (const auto& line : edit.keys) {
        const auto eq = line.find('=');
        EXPECT_EQ(gnome.text(line.substr(0, eq)), line.substr(eq + 1)) << "right after the move to " << to;
    }
    // The kernel may hand the old engine's freed port to the new one: then the address stays.
    if (before == to) return;
    const std::string dump = gnome.dump();
    EXPECT_EQ(dump.find(before.substr(before.rfind(':') + 1)), std::string::npos) << dump;
}

// The table: each user setting, each edit of the user's while connected, each ending → every key of the
// schema as the user had it, but for the keys they edited, which stay as edited (the switch at manual
// included, once no address of ours is left under it); nothing of ours left, and the marker gone. With
// moves, each runs between the edit and the end, and the edit stays in place through it.
void expect_edits_kept(const Gnome& gnome, std::shared_ptr<AppCore>& core, std::span<const UserSetup> users,
                       std::span<const Edit> edits, const Endings& endings,
                       const std::filesystem::path& marker_file, std::span<const OursMoved> moves = {}) {
    for (const auto& user : users) {
        for (const auto& edit : edits) {
            const std::string expected = expected_after(gnome, user, edit);
            for (const auto& [ending, end] : endings) {
                SCOPED_TRACE(user.name + " / " + edit.name + " / " + ending);
                gnome.reset();
                gnome.apply(user.keys);
                ASSERT_TRUE(install_system_proxy(*core, kOurs));
                gnome.apply(edit.keys);
                std::string before = *kOurs.server;
                for (const auto& moved : moves) {
                    SCOPED_TRACE(moved.name);
                    moved.move();
                    expect_edit_live(gnome, edit, before, moved.to);
                    expect_nothing_of_ours_recorded(marker_file);
                    before = moved.to;
                }
                end();
                EXPECT_EQ(gnome.dump(), expected);
                if (expected.find("127.0.0.1") == std::string::npos) {
                    EXPECT_EQ(gnome.dump().find("127.0.0.1"), std::string::npos);
                }
                EXPECT_EQ(gnome.dump().find("20000"), std::string::npos);
                EXPECT_FALSE(std::filesystem::exists(marker_file));
            }
        }
    }
}

class GnomeProxyTest : public ::testing::Test {
  protected:
    testkit::TempDir dir{"kavrel-gnome"};
    std::filesystem::path values = dir / "config" / "internet-settings.json";
    std::filesystem::path marker_file = dir / "data" / "system-proxy.json";
    // A GNOME session: never the user's real files.
    DesktopSession session{"GNOME", dir / "kioslaverc", {}};
    std::shared_ptr<LinuxSystemProxy> port = std::make_shared<LinuxSystemProxy>(values, true, session);
    std::shared_ptr<AppCore> core;
    Gnome gnome;

    void SetUp() override {
        if (!have_schema()) GTEST_SKIP() << "org.gnome.system.proxy is not installed";
        gnome.reset();
        reopen();
    }
    void TearDown() override {
        if (have_schema()) gnome.reset();
    }
    void reopen() { open_proxy_core(core, dir.path(), port); }
    // Connects again over what a killed kavrel left, then disconnects: what is recorded is the user's.
    void connect_again() {
        const SystemProxyConfig again{true, "127.0.0.1:30000", kOurs.bypass};
        ASSERT_TRUE(install_system_proxy(*core, again));
        expect_nothing_of_ours_recorded(marker_file);
        ASSERT_TRUE(restore_system_proxy(*core, again.server));
    }
    // Who settles the marker of a kavrel killed while connected: its guardian at once, else the next start.
    Endings after_a_kill() {
        return {{"the guardian",
                 [this] {
                     guardian_restores(core, GuardJob{marker_file, values, session});
                 }},
                {"the next start", [this] { reopen(); }}};
    }
    void expect_ours_in_gnome(const std::string& server) {
        EXPECT_EQ(gnome.text("mode"), "'manual'");
        auto colon = server.rfind(':');
        for (std::string scheme : {"http", "https"}) {
            EXPECT_EQ(gnome.text(scheme + ".host"), "'" + server.substr(0, colon) + "'");
            EXPECT_EQ(gnome.text(scheme + ".port"), server.substr(colon + 1));
        }
        auto got = port->get();
        ASSERT_TRUE(got) << got.error();
        EXPECT_EQ(got->server, server);
        EXPECT_TRUE(got->enabled);
    }
};

TEST_F(GnomeProxyTest, TheUsersSettingSurvivesAConnectionKeyForKey) {
    ProxyEndings endings{core, [&] { reopen(); }, [&](const std::string& s) { expect_ours_in_gnome(s); },
                         marker_file};
    for (const auto& each : kSetups) {
        std::string before;
        endings.run(
            each.name, each.recorded,
            [&] {
                gnome.reset();
                gnome.apply(each.keys);
                before = gnome.dump();
            },
            [&] {
                for (const auto& f :
                     std::filesystem::recursive_directory_iterator(values.parent_path().parent_path()))
                    if (f.is_regular_file())
                        EXPECT_EQ(read_text(f.path()).find("\"pw\""), std::string::npos)
                            << f.path() << ": the proxy password is never copied";
            },
            [&] { EXPECT_EQ(gnome.dump(), before); });
    }
}

// What the user changes in GNOME while connected is theirs, key by key, and nothing of ours is left: the
// table of EditsWhileConnected below, here in GSettings' memory, each way the connection ends.
TEST_F(GnomeProxyTest, TheUsersEditsWhileConnectedAreKeptKeyByKey) {
    Endings endings = after_a_kill();
    endings.insert(endings.begin(), {"disconnect, or a quit (SIGTERM)",
                                     [&] { ASSERT_TRUE(restore_system_proxy(*core, kOurs.server)); }});
    endings.push_back({"killed, then connecting again before any start", [&] { connect_again(); }});
    expect_edits_kept(gnome, core, kEditUsers, kEdits, endings, marker_file);
}

// The same table with a reconnect on another port, then a rotation back to ours, between the edit and the
// end: the edit stays in place through each of them, nothing of ours is recorded as the user's, and the end
// is the same.
TEST_F(GnomeProxyTest, TheUsersEditsStayThroughReconnectsAndRotations) {
    Endings endings = after_a_kill();
    endings.insert(endings.begin(),
                   {"disconnect", [&] { ASSERT_TRUE(restore_system_proxy(*core, kOurs.server)); }});
    const SystemProxyConfig again{true, "127.0.0.1:30000", kOurs.bypass};
    const OursMoved moves[] = {
        {"a reconnect", [&] { ASSERT_TRUE(install_system_proxy(*core, again)); }, *again.server},
        {"a rotation", [&] { ASSERT_TRUE(install_system_proxy(*core, kOurs)); }, *kOurs.server},
    };
    expect_edits_kept(gnome, core, kEditUsers, kEdits, endings, marker_file, moves);
}

// A reconnect of the release before killed after it wrote its marker (the next address, the user's setting as
// it stood) and before its record and keys: whoever settles the marker gives back the user's setting with
// their edit from the record beside it, and leaves nothing of ours, though the keys still hold the address
// before.
TEST_F(GnomeProxyTest, AReconnectKilledBetweenItsMarkerAndItsKeysLeavesTheEdit) {
    const SystemProxyConfig again{true, "127.0.0.1:30000", kOurs.bypass};
    for (const auto& edit : {kAppendedHost, kEdits[0], kEdits[1], kLoopbackPort, kHostOnly}) {
        const std::string expected = expected_after(gnome, kOwnHosts, edit);
        for (const auto& [ending, settle] : after_a_kill()) {
            SCOPED_TRACE(edit.name + " / " + ending);
            gnome.reset();
            gnome.apply(kOwnHosts.keys);
            ASSERT_TRUE(install_system_proxy(*core, kOurs));
            gnome.apply(edit.keys);
            as_the_release_before(marker_file, values);
            auto old = read_marker(marker_file);
            ASSERT_TRUE(old);
            auto users = port->users_setting(&*old);
            ASSERT_TRUE(users) << users.error();
            ASSERT_TRUE(write_marker(marker_file, Marker{again, *users}));
            settle();
            EXPECT_EQ(gnome.dump(), expected);
            EXPECT_FALSE(std::filesystem::exists(marker_file));
            EXPECT_FALSE(std::filesystem::exists(values.parent_path() / kGnomeSnapshotFile))
                << "put right once";
        }
    }
}

// What an earlier kavrel of the release before left when it gave up on a setting the user had edited: its
// marker gone, its record beside the values file and part of its keys left at a dead address of ours. The
// next connect records the user's keys, never ours, the old record goes, and its end leaves nothing of ours.
TEST_F(GnomeProxyTest, AnEarlierConnectionsDeadAddressIsNeverRecordedAsTheUsers) {
    gnome.apply(kOwnHosts.keys);
    gnome.apply(kEdits[0].keys);
    const std::string expected = gnome.dump();
    gnome.reset();
    gnome.apply(kOwnHosts.keys);
    ASSERT_TRUE(install_system_proxy(*core, kOurs));
    gnome.apply(kEdits[0].keys);
    as_the_release_before(marker_file, values);
    std::filesystem::remove(marker_file);
    ASSERT_NE(gnome.dump().find("127.0.0.1"), std::string::npos);
    const SystemProxyConfig again{true, "127.0.0.1:30000", kOurs.bypass};
    ASSERT_TRUE(install_system_proxy(*core, again));
    EXPECT_EQ(read_marker(marker_file)->previous,
              (SystemProxyConfig{true, "http=mine.example:9999;https=secure.corp:3129;socks=socks.corp:1080",
                                 "localhost;*.corp"}));
    EXPECT_EQ(read_marker(marker_file)->desktop->find("\"user\":{\"http\":{\"host\":\"127"),
              std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(values.parent_path() / kGnomeSnapshotFile));
    expect_nothing_of_ours_recorded(marker_file);
    ASSERT_TRUE(restore_system_proxy(*core, again.server));
    EXPECT_EQ(gnome.dump(), expected);
}

// Killed after k of the n key writes of a connect (the user's keys going, ours coming) or of a disconnect
// (ours going, the user's coming back), k = 0..n: whoever settles the marker gives every key back, and the
// next connect records the user's setting, never a half-written one.
// A move of ours (the first connect, a reconnect on the same port or a new one) cut at each of its steps
// by a throw, as a kill cuts it: the guardian, or the next start, leaves the keys as the user had them, with
// no loopback address of ours.
TEST_F(GnomeProxyTest, AMoveCutAtAnyStepEndsAsTheUserLeftIt) {
    for (const auto& user : kCutStarts) {
        SCOPED_TRACE(user.name);
        gnome.reset();
        gnome.apply(user.keys);
        const std::string before = gnome.dump();
        cut_each_move(
            *port, core, marker_file, after_a_kill(),
            [&] {
                gnome.reset();
                gnome.apply(user.keys);
            },
            [&] {
                EXPECT_EQ(gnome.dump(), before);
                EXPECT_EQ(gnome.dump().find("127.0.0.1"), std::string::npos);
            });
    }
}

// A reconnect on a new port whose write fails after its marker (the values file or the record, on a full
// disk) fails and says so, and leaves the user's setting, never the address before; the connect's end
// (release_system_proxy) leaves it so.
TEST_F(GnomeProxyTest, AMoveWhoseWriteFailsLeavesTheUsersSetting) {
    for (const auto& [at, what] : std::span(kFullDisks).first(1)) {
        for (const auto& user : kCutStarts) {
            SCOPED_TRACE(std::string(what) + " / " + user.name);
            gnome.reset();
            gnome.apply(user.keys);
            const std::string before = gnome.dump();
            ASSERT_TRUE(install_system_proxy(*core, kOurs));
            std::expected<void, std::string> moved;
            with_full_disk(*port, at, [&] { moved = install_system_proxy(*core, kCutAgain); });
            ASSERT_FALSE(moved);
            EXPECT_TRUE(moved.error().starts_with("Không ghi được tệp: ")) << moved.error();
            EXPECT_EQ(gnome.dump(), before);
            release_system_proxy(*core);
            EXPECT_EQ(gnome.dump(), before);
            EXPECT_FALSE(std::filesystem::exists(marker_file));
        }
    }
}

TEST_F(GnomeProxyTest, KilledAfterAnyOfTheKeyWritesTheUsersKeysComeBack) {
    auto settings = GnomeSettings::open();
    ASSERT_TRUE(settings);
    for (const auto& each : {kOneProxy, kPac, kSetups[2], kSetups[3]}) {
        for (bool restoring : {false, true}) {
            gnome.reset();
            gnome.apply(each.keys);
            const std::string before = gnome.dump();
            ASSERT_TRUE(install_system_proxy(*core, kOurs));
            auto record = parse_gnome_snapshot(read_marker(marker_file)->desktop.value_or(""));
            ASSERT_TRUE(record);
            // The writes the kill cuts short, as the port makes them.
            const auto writes =
                restoring ? gnome_writes(record->user, record->user_unset) : gnome_writes(record->written);
            for (std::size_t k = 0; k <= writes.size(); ++k) {
                for (const auto& [ending, settle] : after_a_kill()) {
                    SCOPED_TRACE(fmt::format("{} / {}, killed after {} of {} key writes / {}", each.name,
                                             restoring ? "disconnect" : "connect", k, writes.size(), ending));
                    auto done = install_system_proxy(*core, kOurs);
                    ASSERT_TRUE(done) << done.error();
                    EXPECT_EQ(read_marker(marker_file)->previous, each.recorded)
                        << "never a half-written one";
                    if (!restoring) {
                        gnome.reset();
                        gnome.apply(each.keys);
                    }
                    ASSERT_TRUE(settings->apply(std::span(writes).first(k)));
                    settle();
                    EXPECT_EQ(gnome.dump(), before);
                    EXPECT_FALSE(std::filesystem::exists(marker_file));
                }
            }
        }
    }
}

// The release before's files with its record damaged or missing: the marker's copy of the user's keys gives
// every one back, PAC included, whoever settles it.
TEST_F(GnomeProxyTest, ADamagedKeySnapshotFallsBackToTheMarkersCopy) {
    for (const auto& user : kCutStarts) {
        for (bool missing : {false, true}) {
            for (const auto& [who, settle] : after_a_kill()) {
                SCOPED_TRACE(user.name + (missing ? " / record missing / " : " / record damaged / ") + who);
                gnome.reset();
                gnome.apply(user.keys);
                const std::string before = gnome.dump();
                ASSERT_TRUE(install_system_proxy(*core, kOurs));
                ASSERT_TRUE(install_system_proxy(*core, kCutAgain));
                as_the_release_before(marker_file, values);
                const auto record = values.parent_path() / kGnomeSnapshotFile;
                if (missing) {
                    std::filesystem::remove(record);
                } else {
                    std::ofstream(record, std::ios::binary) << "{\"user\":";
                }
                settle();
                EXPECT_EQ(gnome.dump(), before);
                EXPECT_FALSE(std::filesystem::exists(marker_file));
            }
        }
    }
}

// The reverse, in the release before's files: a marker truncated, emptied, garbled or deleted while the
// record beside it still holds the user's keys: whoever settles gives them back from the record, PAC
// included, no address of ours stays, and the old record goes.
TEST_F(GnomeProxyTest, ADamagedOrMissingMarkerFallsBackToTheRecord) {
    const std::pair<std::string, std::optional<std::string>> damages[] = {{"truncated", "{\"ours\": {\"enab"},
                                                                          {"empty", ""},
                                                                          {"garbage", "\x01\xfe not json"},
                                                                          {"deleted", std::nullopt}};
    for (const auto& user : kCutStarts) {
        for (const auto& [damage, text] : damages) {
            for (const auto& [who, settle] : after_a_kill()) {
                SCOPED_TRACE(user.name + " / marker " + damage + " / " + who);
                gnome.reset();
                gnome.apply(user.keys);
                const std::string before = gnome.dump();
                ASSERT_TRUE(install_system_proxy(*core, kOurs));
                ASSERT_TRUE(install_system_proxy(*core, kCutAgain));
                as_the_release_before(marker_file, values);
                if (text) {
                    std::ofstream(marker_file, std::ios::binary | std::ios::trunc) << *text;
                } else {
                    std::filesystem::remove(marker_file);
                }
                settle();
                EXPECT_EQ(gnome.dump(), before);
                EXPECT_EQ(gnome.dump().find("127.0.0.1"), std::string::npos);
                EXPECT_FALSE(std::filesystem::exists(marker_file));
                EXPECT_FALSE(std::filesystem::exists(values.parent_path() / kGnomeSnapshotFile));
            }
        }
    }
}

// The one record damaged while its kavrel and guardian are gone, nothing else recording the user's keys: the
// next start sets only the mode to none, so the dead address is no longer used, and leaves every other key as
// it stands.
TEST_F(GnomeProxyTest, ADamagedRecordWithNothingElseSwitchesOnlyTheModeOff) {
    const testkit::net::ClosedPort dead;
    const SystemProxyConfig ours{true, fmt::format("127.0.0.1:{}", dead.port()), kOurs.bypass};
    auto without_mode = [](const std::string& dump) {
        std::string out;
        std::istringstream lines(dump);
        for (std::string line; std::getline(lines, line);)
            if (!line.starts_with("mode=")) out += line + "\n";
        return out;
    };
    for (const auto& user : kCutStarts) {
        SCOPED_TRACE(user.name);
        gnome.reset();
        gnome.apply(user.keys);
        ASSERT_TRUE(install_system_proxy(*core, ours));
        lets_go_of_its_writer(core);
        std::ofstream(marker_file, std::ios::binary | std::ios::trunc) << "\x01\xfe not json";
        const std::string connected = gnome.dump();
        reopen();
        EXPECT_EQ(gnome.text("mode"), "'none'");
        EXPECT_EQ(without_mode(gnome.dump()), without_mode(connected));
        EXPECT_FALSE(std::filesystem::exists(marker_file));
        // A connection after it ends with the proxy off again.
        const std::string off = gnome.dump();
        ASSERT_TRUE(install_system_proxy(*core, kOurs));
        ASSERT_TRUE(restore_system_proxy(*core, kOurs.server));
        EXPECT_EQ(gnome.dump(), off);
    }
}

// A marker of an earlier version, without its copy, and a damaged record: the values, as far as they go.
TEST_F(GnomeProxyTest, ADamagedKeySnapshotFallsBackToTheValues) {
    gnome.apply(kPac.keys);
    ASSERT_TRUE(install_system_proxy(*core, kOurs));
    auto marker = read_marker(marker_file);
    ASSERT_TRUE(marker && marker->desktop);
    marker->desktop.reset();
    ASSERT_TRUE(write_marker(marker_file, *marker));
    std::ofstream(values.parent_path() / kGnomeSnapshotFile, std::ios::binary) << "{\"user\":";
    ASSERT_TRUE(restore_system_proxy(*core, kOurs.server));
    // The three values cannot say "auto"; the keys they do not speak for keep what the user had.
    EXPECT_EQ(gnome.text("mode"), "'none'");
    EXPECT_EQ(gnome.text("http.host"), "'old.corp'");
    EXPECT_EQ(gnome.text("http.port"), "3128");
    EXPECT_EQ(gnome.text("https.host"), "''");
    EXPECT_EQ(gnome.text("ignore-hosts"), "['localhost']");
    EXPECT_EQ(gnome.text("autoconfig-url"), "'http://wpad.corp/proxy.pac'");
}

// The record of a move is written before anything in GNOME changes: without it, nothing does.
TEST_F(GnomeProxyTest, WithoutItsRecordNothingInGnomeChanges) {
    gnome.apply(kOneProxy.keys);
    const std::string before = gnome.dump();
    std::filesystem::create_directories(marker_file / "x");
    auto r = install_system_proxy(*core, kOurs);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("Không ghi được tệp: ")) << r.error();
    EXPECT_EQ(gnome.dump(), before);
    std::filesystem::remove_all(marker_file);
}

TEST_F(GnomeProxyTest, ARecordWithoutItsUnsetKeysStillRestores) {
    // A record kept by an earlier version knows no unset keys: the values come back, as that version had it.
    gnome.apply({"mode='manual'", "http.host='proxy.corp'", "http.port=3128"});
    const std::string before = gnome.dump();
    ASSERT_TRUE(install_system_proxy(*core, kOurs));
    as_the_release_before(marker_file, values);
    const auto record = values.parent_path() / kGnomeSnapshotFile;
    std::ifstream in(record, std::ios::binary);
    auto doc = nlohmann::json::parse(in);
    in.close();
    ASSERT_TRUE(doc.erase("user-unset"));
    std::ofstream(record, std::ios::binary) << doc.dump();
    ASSERT_TRUE(restore_system_proxy(*core, kOurs.server));
    for (std::string key : {"mode", "http.host", "http.port", "https.host", "https.port", "ignore-hosts"})
        EXPECT_EQ(gnome.text(key), Gnome::text_of(before, key)) << key;
    EXPECT_FALSE(std::filesystem::exists(marker_file));
}

// The files of the release before, as it left them when killed while connected: its marker (no writer
// named), its record of the keys and the values file beside it, GNOME at its dead port. The next start puts
// the user's keys back, PAC included, and none of those files is left; a connect after writes only the
// marker.
TEST_F(GnomeProxyTest, TheReleaseBeforesFilesArePutRightOnce) {
    gnome.apply(kPac.keys);
    const std::string before = gnome.dump();
    gnome.apply({"mode='manual'", "http.host='127.0.0.1'", "http.port=20000", "https.host='127.0.0.1'",
                 "https.port=20000", "socks.host=''", "socks.port=0",
                 "ignore-hosts=['localhost', '127.0.0.0/8', '::1', '<local>']"});
    std::filesystem::create_directories(values.parent_path());
    std::ofstream(marker_file, std::ios::binary) << R"({
  "ours": {"bypass": "<local>;localhost;127.*", "enabled": true, "server": "127.0.0.1:20000"},
  "previous": {"bypass": "localhost", "enabled": false, "server": "http=old.corp:3128"}
})";
    std::ofstream(values.parent_path() / kGnomeSnapshotFile, std::ios::binary)
        << R"({"user":{"mode":"auto","http":{"host":"old.corp","port":3128},"https":{"host":"","port":0},)"
           R"("socks":{"host":"","port":0},"ignore-hosts":["localhost"]},)"
           R"("written":{"mode":"manual","http":{"host":"127.0.0.1","port":20000},)"
           R"("https":{"host":"127.0.0.1","port":20000},"socks":{"host":"","port":0},)"
           R"("ignore-hosts":["localhost","127.0.0.0/8","::1","<local>"]},)"
           R"("user-unset":["https/host","https/port","socks/host","socks/port"],"held":true})";
    std::ofstream(values, std::ios::binary)
        << R"({"ProxyEnable":1,"ProxyOverride":"<local>;localhost;127.*","ProxyServer":"127.0.0.1:20000"})";
    reopen();
    EXPECT_EQ(gnome.dump(), before);
    for (const auto& gone : {marker_file, values, values.parent_path() / kGnomeSnapshotFile})
        EXPECT_FALSE(std::filesystem::exists(gone)) << gone;
    ASSERT_TRUE(install_system_proxy(*core, kOurs));
    for (const auto& never : {values, values.parent_path() / kGnomeSnapshotFile})
        EXPECT_FALSE(std::filesystem::exists(never)) << never;
    ASSERT_TRUE(restore_system_proxy(*core, kOurs.server));
    EXPECT_EQ(gnome.dump(), before);
}

TEST_F(GnomeProxyTest, SwitchingOffWithoutARecordGivesGnomesDefaults) {
    // Ours in place and no marker: restore switches the proxy off, and the absent server and bypass list
    // mean GNOME's defaults: the keys go back to no value of the user's, not to empty keys nor to the
    // defaults' values written as the user's. Only the switch is set, to off.
    gnome.apply({"mode='none'"});
    const std::string defaults = gnome.dump();
    ASSERT_TRUE(port->set(kOurs));
    std::filesystem::remove(values.parent_path() / kGnomeSnapshotFile);
    ASSERT_TRUE(restore_system_proxy(*core, kOurs.server));
    EXPECT_EQ(gnome.dump(), defaults);
}

TEST(FromGnome, WindowsValuesOfGnomeKeys) {
    using E = GnomeProxy::Endpoint;
    struct Case {
        std::string name;
        GnomeProxy in;
        SystemProxyConfig want;
        bool round_trips;  // to_gnome gives the keys back
    };
    const Case cases[] = {
        {"nothing", GnomeProxy{}, SystemProxyConfig{}, true},
        {"one proxy",
         GnomeProxy{"manual", E{"h", 1}, E{"h", 1}, E{}, {"a", "b"}},
         {true, "h:1", "a;b"},
         true},
        {"off keeps the address",
         GnomeProxy{"none", E{"h", 1}, E{"h", 1}, E{}, {}},
         {false, "h:1", std::nullopt},
         true},
        {"auto is not the manual switch",
         GnomeProxy{"auto", E{}, E{}, E{}, {"x"}},
         {false, std::nullopt, "x"},
         false},
        {"per scheme",
         GnomeProxy{"manual", E{"a", 1}, E{"::1", 2}, E{"c", 3}, {}},
         {true, "http=a:1;https=[::1]:2;socks=c:3", std::nullopt},
         true},
        {"same http and https with socks",
         GnomeProxy{"manual", E{"h", 1}, E{"h", 1}, E{"s", 2}, {}},
         {true, "http=h:1;https=h:1;socks=s:2", std::nullopt},
         true},
        {"http only", GnomeProxy{"manual", E{"h", 1}, E{}, E{}, {}}, {true, "http=h:1", std::nullopt}, true},
        {"socks only",
         GnomeProxy{"manual", E{}, E{}, E{"s", 9}, {}},
         {true, "socks=s:9", std::nullopt},
         true},
        {"ports of unset hosts are no address", GnomeProxy{"none", E{"", 8080}, E{"", 443}, E{}, {}},
         SystemProxyConfig{}, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(from_gnome(c.in), c.want) << c.name;
        if (c.round_trips) {
            EXPECT_EQ(to_gnome(c.want), c.in) << c.name;
        }
    }
}

TEST(ValuesFile, AFolderInItsPlaceIsAnErrorNotACrash) {
    testkit::TempDir dir{"kavrel-values-folder"};
    auto values = dir / "config" / "internet-settings.json";
    std::filesystem::create_directories(values);
    auto r = LinuxSystemProxy(values, false).get();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Không đọc được cài đặt proxy (mã lỗi 21)");
}

// Without the schema the values file stays the truth. Runs in a child whose GSettings finds no schemas.
TEST(NoGnomeSchema, TheValuesFileStaysTheTruth) {
    if (std::getenv("KAVREL_TEST_NO_SCHEMA") == nullptr) GTEST_SKIP() << "runs in a child without schemas";
    ASSERT_FALSE(have_schema());
    testkit::TempDir dir{"kavrel-no-schema"};
    auto values = dir / "config" / "internet-settings.json";
    LinuxSystemProxy port(values, true, DesktopSession{"GNOME", dir / "kioslaverc", {}});
    auto empty = port.get();
    ASSERT_TRUE(empty);
    EXPECT_EQ(*empty, SystemProxyConfig{});
    const SystemProxyConfig user{true, "10.0.0.1:8080", "*.corp;<local>"};
    for (const auto& c : {kOurs, SystemProxyConfig{false, "", std::nullopt}, SystemProxyConfig{}, user}) {
        ASSERT_TRUE(port.set(c));
        auto got = port.get();
        ASSERT_TRUE(got) << got.error();
        EXPECT_EQ(*got, c);
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "config" / kGnomeSnapshotFile));
    EXPECT_FALSE(GnomeSettings::open());
}

TEST(NoGnomeSchema, RunInAChild) {
    testkit::TempDir empty{"kavrel-no-schemas"};
    auto r = testkit::run({"/usr/bin/env", "KAVREL_TEST_NO_SCHEMA=1",
                           "GSETTINGS_SCHEMA_DIR=" + empty.path().string(),
                           "XDG_DATA_DIRS=" + empty.path().string(), "XDG_DATA_HOME=" + empty.path().string(),
                           std::filesystem::read_symlink("/proc/self/exe").string(),
                           "--gtest_filter=NoGnomeSchema.TheValuesFileStaysTheTruth"});
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_NE(r.out.find("[  PASSED  ] 1 test."), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("SKIPPED"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace kavrel::core::test

namespace kavrel::core::test {
namespace {

// A real system-proxy connection (the real engine) over the user's GNOME keys: connected, GNOME points at the
// engine; after a disconnect, and after the program died while connected and was started again, every key is
// as it was.
TEST_F(GnomeProxyTest, ARealConnectionGivesEveryKeyBack) {
    auto engine = testkit::sing_box_path();
    if (!engine) GTEST_SKIP() << "no sing-box";
    rt::Runtime rt;
    auto open_connectable = [&] { open_proxy_core(core, dir.path(), port, engine); };
    open_connectable();
    model::Proxy proxy{"p", "127.0.0.1", 9, model::protocol::Socks5{std::nullopt, std::nullopt}};
    auto id = *core->store.lock()->add(proxy, std::nullopt, std::nullopt);
    gnome.apply(kOneProxy.keys);
    const std::string before = gnome.dump();

    for (bool crash : {false, true}) {
        SCOPED_TRACE(crash ? "program died" : "disconnect");
        auto s = rt.block_on(core::connect(core, id));
        ASSERT_TRUE(s) << s.error();
        auto ours = port->get();
        ASSERT_TRUE(ours && ours->server);
        expect_ours_in_gnome(*ours->server);
        if (crash) {
            // The old core goes without a disconnect; its engine dies with it.
            lets_go_of_its_writer(core);
            open_connectable();
        } else {
            ASSERT_TRUE(rt.block_on(core::disconnect(core)));
        }
        EXPECT_EQ(gnome.dump(), before);
        EXPECT_FALSE(std::filesystem::exists(marker_file));
    }
}

}  // namespace
}  // namespace kavrel::core::test

namespace kavrel::core::test {
namespace {

using namespace desktop_proxy;

constexpr const char* kWriter = "KAVREL_TEST_DCONF_WRITER";
constexpr const char* kGuardedWriter = "KAVREL_TEST_DCONF_GUARDED";
constexpr const char* kCutMover = "KAVREL_TEST_DCONF_CUT";
constexpr const char* kOnSmallDisks = "KAVREL_TEST_DCONF_SMALL_DISKS";

// GNOME's keys in the real dconf (its service on a private session bus, its database in a folder of the
// test's own): kavrel, connecting and disconnecting without a pause, is SIGKILLed at random instants, its
// key writes cut short wherever they were; after each kill the guardian's restore, or the next start, gives
// every key back.
class GnomeOnDconf : public ::testing::Test {
  protected:
    void SetUp() override {
        const char* root = std::getenv(testkit::kOnDconf);
        if (root == nullptr) GTEST_SKIP() << "runs in a child on a private session bus";
        dir = root;
    }
    void open() { open_proxy_core(core, dir, std::make_shared<LinuxSystemProxy>(values(), true, session())); }
    std::filesystem::path values() const {
        return dir / "config" / "vn.telmor.kavrel" / "internet-settings.json";
    }
    std::filesystem::path marker() const { return dir / "data" / "system-proxy.json"; }
    DesktopSession session() const { return DesktopSession{"GNOME", dir / "kioslaverc", {}}; }

    std::filesystem::path dir;
    std::shared_ptr<AppCore> core;
};

TEST_F(GnomeOnDconf, KilledWhileWritingTheKeysComeBack) {
    Gnome gnome;
    gnome.reset();
    gnome.apply(kOneProxy.keys);
    g_settings_sync();
    const std::string before = gnome.dump();
    open();
    const SystemProxyConfig ours{true, "127.0.0.1:20000", "localhost;127.*;<local>"};
    ASSERT_TRUE(install_system_proxy(*core, ours));
    const std::string connected = gnome.dump();
    ASSERT_TRUE(restore_system_proxy(*core, ours.server));
    core.reset();
    ASSERT_EQ(gnome.dump(), before);
    ::setenv(kWriter, "1", 1);
    std::mt19937 random(std::random_device{}());
    int cut = 0;
    constexpr int kRounds = 40;
    for (int round = 0; round < kRounds; ++round) {
        const bool guardian = round % 2 == 0;
        SCOPED_TRACE(
            fmt::format("round {}, settled by {}", round, guardian ? "the guardian" : "the next start"));
        auto writer = platform::spawn_child({std::filesystem::read_symlink("/proc/self/exe").string(),
                                             "--gtest_filter=GnomeOnDconf.ConnectsUntilKilled"});
        ASSERT_TRUE(writer) << writer.error().text();
        std::string said;
        for (char c = 0; said.find("connected\n") == std::string::npos && ::read(writer->out, &c, 1) == 1;)
            said += c;
        ASSERT_NE(said.find("connected\n"), std::string::npos) << said;
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 20000));
        ::kill(writer->pid, SIGKILL);
        ASSERT_TRUE(platform::wait_child(writer->pid));
        ::close(writer->out);
        ::close(writer->err);
        const std::string left = gnome.dump();
        if (left != before && left != connected) ++cut;
        if (guardian) {
            guardian_restores(core, GuardJob{marker(), values(), session()});
        } else {
            open();
            core.reset();
        }
        EXPECT_EQ(gnome.dump(), before) << "left by the kill:\n" << left;
        EXPECT_FALSE(std::filesystem::exists(marker()));
    }
    std::printf("%d of %d kills cut the keys' writes short\n", cut, kRounds);
}

// The writer the test above kills: connects and disconnects without a pause, its keys going to dconf.
TEST_F(GnomeOnDconf, ConnectsUntilKilled) {
    if (std::getenv(kWriter) == nullptr)
        GTEST_SKIP() << "the killed writer of KilledWhileWritingTheKeysComeBack";
    open();
    const SystemProxyConfig ours{true, "127.0.0.1:20000", "localhost;127.*;<local>"};
    ASSERT_TRUE(install_system_proxy(*core, ours));
    ASSERT_EQ(::write(1, "connected\n", 10), 10);
    for (;;) {
        ASSERT_TRUE(restore_system_proxy(*core, ours.server));
        ASSERT_TRUE(install_system_proxy(*core, ours));
    }
}

// The table's host edits and switches of the mode in the real dconf, each way a connection ends.
TEST_F(GnomeOnDconf, EditsWhileConnectedAreKept) {
    Gnome gnome;
    open();
    const Endings endings = {
        {"disconnect", [&] { ASSERT_TRUE(restore_system_proxy(*core, kOurs.server)); }},
        {"the guardian",
         [&] {
             guardian_restores(core, GuardJob{marker(), values(), session()});
         }},
        {"the next start", [&] { open(); }},
    };
    const Edit edits[] = {kEdits[0], kEdits[1], kEdits[2], kAppendedHost, kLoopbackPort, kHostOnly};
    expect_edits_kept(gnome, core, std::span(&kOwnHosts, 1), edits, endings, marker());
    core.reset();
}

// The user's setting through every transition, in the real dconf: each way it stood before connecting (off,
// manual, PAC; their own addresses and list stored either way) × each change the user makes while connected,
// kavrel's setting moved after each step of it (the tray's reconnect, Home's connect, a rotation: each takes
// ours over on another port) × each end (the restore in kavrel, as a disconnect, the tray's Quit and SIGTERM
// make it; a SIGKILL, then its guardian; a SIGKILL of both, then the next start). The end is the user's
// setting as they had it before connecting, but for what they changed themselves and left so: the switch
// turned on again over kavrel's address is kavrel's, and goes back to the user's own.
TEST_F(GnomeOnDconf, EveryTransitionEndsAsTheUserLeftIt) {
    const std::vector<std::string> stored = {"http.host='old.corp'", "http.port=3128",
                                             "https.host='old.corp'", "https.port=3128",
                                             "ignore-hosts=['localhost', '*.corp']"};
    auto start = [&](std::vector<std::string> keys) {
        keys.insert(keys.end(), stored.begin(), stored.end());
        return keys;
    };
    const std::pair<std::string, std::vector<std::string>> starts[] = {
        {"off", start({"mode='none'"})},
        {"manual", start({"mode='manual'"})},
        {"PAC", start({"mode='auto'", "autoconfig-url='http://wpad.corp/proxy.pac'"})},
    };
    struct Change {
        std::string name;
        std::vector<std::vector<std::string>> steps;  // kavrel's setting moves after each
        std::vector<std::string> end;                 // the end over the user's setting before connecting
    };
    const std::string pac = "autoconfig-url='http://wpad.example/x.pac'";
    const Change changes[] = {
        {"switched off", {{"mode='none'"}}, {"mode='none'"}},
        {"switched on", {{"mode='manual'"}}, {}},
        {"switched off, then on again", {{"mode='none'"}, {"mode='manual'"}}, {}},
        {"switched to PAC", {{"mode='auto'", pac}}, {"mode='auto'", pac}},
        {"the bypass list reset", {{"ignore-hosts"}}, {"ignore-hosts"}},
        // Their entries the list hid while connected come back; those it showed they took out.
        {"the bypass list emptied", {{"ignore-hosts=@as []"}}, {"ignore-hosts=['*.corp']"}},
        {"the host reset", {{"http.host"}}, {"http.host"}},
        {"the port reset", {{"http.port"}}, {"http.port"}},
    };
    const std::pair<std::string, std::uint16_t> moves[] = {
        {"the tray's reconnect", 30000}, {"Home's connect", 20001}, {"a rotation", 30001}};
    const Endings endings = {
        {"the restore in kavrel (disconnect, Quit, SIGTERM)",
         [&] { ASSERT_TRUE(restore_system_proxy(*core, read_marker(marker())->ours.server)); }},
        {"SIGKILL, then its guardian",
         [&] {
             guardian_restores(core, GuardJob{marker(), values(), session()});
         }},
        {"SIGKILL of kavrel and its guardian, then the next start", [&] { open(); }},
    };
    // A key's line of a dump, "(no value of the user's)" included.
    auto line_of = [](const std::string& dump, const std::string& path) {
        const auto at = ("\n" + dump).find("\n" + path + "=");
        return at == std::string::npos ? std::string() : dump.substr(at, dump.find('\n', at) - at);
    };
    Gnome gnome;
    open();
    for (const auto& [from, keys] : starts) {
        for (const auto& change : changes) {
            gnome.reset();
            gnome.apply(keys);
            gnome.apply(change.end);
            const std::string expected = gnome.dump();
            for (const auto& [ending, end] : endings) {
                SCOPED_TRACE(from + " / " + change.name + " / " + ending);
                gnome.reset();
                gnome.apply(keys);
                g_settings_sync();
                ASSERT_TRUE(install_system_proxy(*core, kOurs));
                std::size_t moved = 0;
                for (const auto& step : change.steps) {
                    gnome.apply(step);
                    g_settings_sync();
                    const std::string left = gnome.dump();
                    const auto& [name, port] = moves[moved++ % std::size(moves)];
                    SCOPED_TRACE(name);
                    ASSERT_TRUE(install_system_proxy(
                        *core, SystemProxyConfig{true, fmt::format("127.0.0.1:{}", port), kOurs.bypass}));
                    // What the user set (or reset) stays so through the move.
                    for (const auto& line : step) {
                        const auto path = line.substr(0, line.find('='));
                        EXPECT_EQ(line_of(gnome.dump(), path), line_of(left, path));
                    }
                    expect_nothing_of_ours_recorded(marker());
                }
                end();
                EXPECT_EQ(gnome.dump(), expected);
                EXPECT_EQ(gnome.dump().find("127.0.0.1"), std::string::npos) << gnome.dump();
                EXPECT_FALSE(std::filesystem::exists(marker()));
            }
        }
    }
    core.reset();
}

// A change the user saves (with gsettings, another program) while kavrel writes its setting, after kavrel
// read the keys and wrote its records, before it writes the keys: the user's value stands, whether kavrel was
// moving its setting or giving the user's back; one saved while kavrel connects is the user's setting that
// the end gives back.
TEST_F(GnomeOnDconf, AChangeDuringAWriteStands) {
    Gnome gnome;
    auto port = std::make_shared<LinuxSystemProxy>(values(), true, session());
    open_proxy_core(core, dir, port);
    const SystemProxyConfig again{true, "127.0.0.1:30000", kOurs.bypass};
    struct Case {
        std::string name;
        std::function<void()> before;  // kavrel's setting as it stands when the write starts
        std::function<std::vector<std::string>()> save;  // gsettings' arguments after "set"
        std::function<void()> write;
        std::string path;         // the key the user saved
        std::string value;        // as it reads after the write ("": as saved)
        bool at_the_end = false;  // it stands once the connection has ended
    };
    const Case cases[] = {
        {"a host added to the bypass list during a reconnect",
         [&] { ASSERT_TRUE(install_system_proxy(*core, kOurs)); },
         [&] {
             std::string hosts = gnome.text("ignore-hosts");
             return std::vector<std::string>{"org.gnome.system.proxy", "ignore-hosts",
                                             hosts.insert(hosts.size() - 1, ", 'intranet.example'")};
         },
         [&] { ASSERT_TRUE(install_system_proxy(*core, again)); }, "ignore-hosts", ""},
        {"switched off during a rotation", [&] { ASSERT_TRUE(install_system_proxy(*core, kOurs)); },
         [] {
             return std::vector<std::string>{"org.gnome.system.proxy", "mode", "none"};
         },
         [&] { ASSERT_TRUE(install_system_proxy(*core, again)); }, "mode", "'none'"},
        {"a host of their own during the disconnect",
         [&] { ASSERT_TRUE(install_system_proxy(*core, kOurs)); },
         [] {
             return std::vector<std::string>{"org.gnome.system.proxy.http", "host", "mine.example"};
         },
         [&] { ASSERT_TRUE(restore_system_proxy(*core, kOurs.server)); }, "http.host", "'mine.example'"},
        {"switched to PAC during the connect", [] {},
         [] {
             return std::vector<std::string>{"org.gnome.system.proxy", "mode", "auto"};
         },
         [&] { ASSERT_TRUE(install_system_proxy(*core, kOurs)); }, "mode", "'auto'", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        gnome.reset();
        gnome.apply(kOwnHosts.keys);
        g_settings_sync();
        c.before();
        std::string saved;
        port->set_before_desktop_write([&] {
            if (!saved.empty()) return;
            std::vector<std::string> argv{"/usr/bin/env", "gsettings", "set"};
            for (auto& a : c.save()) argv.push_back(std::move(a));
            saved = argv.back();
            auto r = testkit::run(argv);
            EXPECT_EQ(r.exit_code, 0) << r.out;
        });
        c.write();
        port->set_before_desktop_write({});
        ASSERT_FALSE(saved.empty()) << "the user saved during the write";
        if (!c.at_the_end) EXPECT_EQ(gnome.text(c.path), c.value.empty() ? saved : c.value);
        if (auto marker_left = read_marker(marker()))
            ASSERT_TRUE(restore_system_proxy(*core, marker_left->ours.server));
        if (c.at_the_end) EXPECT_EQ(gnome.text(c.path), c.value);
        EXPECT_FALSE(std::filesystem::exists(marker()));
    }
    core.reset();
}

// The app's own reconnect (the tray's, to the same proxy) and a rotation (to the next proxy) on the real
// engine, between an edit in the real dconf and a disconnect: the edit stays in place through each, a switch
// the user turned off stays off and the connection says so, and the end is the user's setting with the edit.
TEST_F(GnomeOnDconf, EditsStayThroughTheAppsReconnectsAndRotations) {
    auto engine = testkit::sing_box_path();
    if (!engine) GTEST_SKIP() << "no sing-box";
    rt::Runtime rt;
    open_proxy_core(core, dir, std::make_shared<LinuxSystemProxy>(values(), true, session()), engine);
    // Rotation on, its timer far off: the turn here is taken by hand.
    core->settings.lock()->rotate_enabled = true;
    core->settings.lock()->rotate_minutes = 60;
    std::int64_t ids[2];
    for (int i = 0; i < 2; ++i) {
        model::Proxy proxy{fmt::format("p{}", i), "127.0.0.1", static_cast<std::uint16_t>(9 + i),
                           model::protocol::Socks5{std::nullopt, std::nullopt}};
        ids[i] = *core->store.lock()->add(proxy, std::nullopt, std::nullopt);
    }
    auto ours = [&] { return read_marker(marker())->ours.server.value_or(""); };
    Gnome gnome;
    for (auto edit : {kAppendedHost, kEdits[1], kEdits[0], kLoopbackPort, kHostOnly}) {
        SCOPED_TRACE(edit.name);
        const std::string expected = expected_after(gnome, kOwnHosts, edit);
        const bool switched_off = edit.name == kEdits[1].name;
        gnome.reset();
        gnome.apply(kOwnHosts.keys);
        g_settings_sync();
        auto s = rt.block_on(core::connect(core, ids[0]));
        ASSERT_TRUE(s) << s.error();
        // The host appended to the list as the app shows it.
        if (edit.name == kAppendedHost.name) {
            std::string hosts = gnome.text("ignore-hosts");
            edit.keys = {"ignore-hosts=" + hosts.insert(hosts.size() - 1, ", 'intranet.example'")};
        }
        gnome.apply(edit.keys);
        g_settings_sync();
        std::string before = ours();
        const std::pair<std::string, std::function<StatusResult()>> moves[] = {
            {"the tray's reconnect", [&] { return rt.block_on(core::connect(core, ids[0])); }},
            {"a rotation", [&] { return rt.block_on(rotate_now(core)); }},
        };
        for (const auto& [name, move] : moves) {
            SCOPED_TRACE(name);
            auto moved = move();
            ASSERT_TRUE(moved) << moved.error();
            EXPECT_EQ(moved->state, ConnState::Connected);
            EXPECT_EQ(moved->error,
                      switched_off ? std::optional(std::string(kSystemProxyNotInUse)) : std::nullopt);
            expect_edit_live(gnome, edit, before, ours());
            expect_nothing_of_ours_recorded(marker());
            before = ours();
        }
        EXPECT_EQ(core->conn.lock()->proxy_id, ids[1]);
        ASSERT_TRUE(rt.block_on(core::disconnect(core)));
        EXPECT_EQ(gnome.dump(), expected);
        EXPECT_FALSE(std::filesystem::exists(marker()));
    }
    // A PAC user switches the proxy off, the tray reconnects, they switch it on again as the notice tells
    // them, a rotation follows: the end gives their PAC back, never a manual proxy at their old address.
    gnome.reset();
    gnome.apply(kPac.keys);
    g_settings_sync();
    const std::string pac = gnome.dump();
    ASSERT_TRUE(rt.block_on(core::connect(core, ids[0])));
    gnome.apply({"mode='none'"});
    g_settings_sync();
    auto reconnected = rt.block_on(core::connect(core, ids[0]));
    ASSERT_TRUE(reconnected) << reconnected.error();
    EXPECT_EQ(gnome.text("mode"), "'none'");
    gnome.apply({"mode='manual'"});
    g_settings_sync();
    ASSERT_TRUE(rt.block_on(rotate_now(core)));
    EXPECT_EQ(gnome.text("mode"), "'manual'");
    ASSERT_TRUE(rt.block_on(core::disconnect(core)));
    EXPECT_EQ(gnome.dump(), pac);
    core.reset();
}

// Edits in the real dconf (a host, a host appended to the bypass list, a port beside our loopback host),
// kavrel a process of its own with its real guardian: kavrel SIGKILLed, the guardian puts the rest back at
// once; kavrel and its guardian both SIGKILLed, the next start does.
TEST_F(GnomeOnDconf, EditedThenKilledIsKept) {
    Gnome gnome;
    ::setenv(kGuardedWriter, "1", 1);
    for (const auto& edit : {kEdits[0], kAppendedHost, kLoopbackPort}) {
        const std::string expected = expected_after(gnome, kOwnHosts, edit);
        for (bool guardian_killed : {false, true}) {
            SCOPED_TRACE(edit.name + (guardian_killed
                                          ? " / kavrel and its guardian killed, then the next start"
                                          : " / kavrel killed, its guardian"));
            gnome.reset();
            gnome.apply(kOwnHosts.keys);
            g_settings_sync();
            auto writer = platform::spawn_child({std::filesystem::read_symlink("/proc/self/exe").string(),
                                                 "--gtest_filter=GnomeOnDconf.ConnectedWithItsGuardian"});
            ASSERT_TRUE(writer) << writer.error().text();
            std::string said;
            for (char c = 0;
                 said.find("connected\n") == std::string::npos && ::read(writer->out, &c, 1) == 1;)
                said += c;
            ASSERT_NE(said.find("connected\n"), std::string::npos) << said;
            gnome.apply(edit.keys);
            g_settings_sync();
            if (guardian_killed) {
                // Stopped first: a running kavrel starts a new guardian at once.
                ::kill(writer->pid, SIGSTOP);
                for (pid_t pid : testkit::processes_with(marker().string())) ::kill(pid, SIGKILL);
                ASSERT_TRUE(
                    testkit::wait_for([&] { return testkit::processes_with(marker().string()).empty(); },
                                      std::chrono::seconds(10)));
            }
            ::kill(writer->pid, SIGKILL);
            ASSERT_TRUE(platform::wait_child(writer->pid));
            ::close(writer->out);
            ::close(writer->err);
            if (guardian_killed) {
                EXPECT_NE(gnome.dump(), expected) << "nothing settled the marker before the next start";
                open();
                core.reset();
            }
            EXPECT_TRUE(testkit::wait_for(
                [&] { return gnome.dump() == expected && !std::filesystem::exists(marker()); },
                std::chrono::seconds(10)))
                << gnome.dump();
        }
    }
}

// The kavrel the test above kills: connected, its guardian beside it, until killed.
TEST_F(GnomeOnDconf, ConnectedWithItsGuardian) {
    if (std::getenv(kGuardedWriter) == nullptr) GTEST_SKIP() << "the killed kavrel of EditedThenKilledIsKept";
    open_proxy_core(core, dir,
                    std::make_shared<LinuxSystemProxy>(values(), true, session(), KAVREL_PROXY_GUARD));
    ASSERT_TRUE(install_system_proxy(*core, kOurs));
    ASSERT_EQ(::write(1, "connected\n", 10), 10);
    for (;;) ::pause();
}

// The same rows in the real dconf, each move cut by a throw and by a SIGKILL of kavrel (a process of its own
// with its real guardian) at each step: the guardian alone, or the next start once both were killed, leaves
// the keys as the user had them, with no loopback address of ours.
TEST_F(GnomeOnDconf, AMoveCutAtAnyStepEndsAsTheUserLeftIt) {
    Gnome gnome;
    auto port = std::make_shared<LinuxSystemProxy>(values(), true, session());
    auto start = [&] { open_proxy_core(core, dir, port); };
    start();
    const Settles settles = {{"the guardian",
                              [&] {
                                  guardian_restores(core, GuardJob{marker(), values(), session()});
                              }},
                             {"the next start", start}};
    for (const auto& user : kCutStarts) {
        SCOPED_TRACE(user.name);
        auto prepare = [&] {
            gnome.reset();
            gnome.apply(user.keys);
            g_settings_sync();
        };
        prepare();
        const std::string before = gnome.dump();
        auto check = [&] {
            EXPECT_EQ(gnome.dump(), before);
            EXPECT_EQ(gnome.dump().find("127.0.0.1"), std::string::npos);
        };
        cut_each_move(*port, core, marker(), settles, prepare, check);
        core.reset();
        kill_each_move(
            "GnomeOnDconf.MovedUntilKilled", kCutMover, marker(), prepare,
            [&] {
                start();
                core.reset();
            },
            [&] { return gnome.dump() == before; }, check);
        start();
    }
    core.reset();
}

// Two kavrels of one user on one data folder over the real dconf, each with its real guardian, and the
// marker damaged or lost: a dead kavrel's address goes at once whatever other kavrel runs, a live one's
// setting is never put back under it (by a start or by the other's guardian), the user's keys come back
// byte for byte when the last one ends; a damaged or missing marker is put right from the record.
TEST_F(GnomeOnDconf, TwoKavrelsAndADamagedMarker) {
    Gnome gnome;
    gnome.reset();
    gnome.apply(kOwnHosts.keys);
    g_settings_sync();
    const std::string before = gnome.dump();
    std::vector<TwoKavrelsRow> rows(std::begin(kTwoKavrelsRows), std::end(kTwoKavrelsRows));
    rows.push_back(TwoKavrelsRow{"a connected, its marker truncated, a killed",
                                 {"a connects", "a's marker truncated", "a dies"},
                                 {"a", "a", "user"}});
    rows.push_back(TwoKavrelsRow{"a connected, its marker deleted, a killed, b starts",
                                 {"a connects", "a's marker deleted", "a dies", "b starts"},
                                 {"a", "a", "user", "user"}});
    auto start_one = [&] {
        std::shared_ptr<AppCore> one;
        open_proxy_core(one, dir,
                        std::make_shared<LinuxSystemProxy>(values(), true, session(), KAVREL_PROXY_GUARD));
        return one;
    };
    auto holds = [&](const std::string& who) {
        if (who == "user") return gnome.dump() == before && !std::filesystem::exists(marker());
        const auto& server = *kTwoOurs.at(who[0]).server;
        return gnome.text("mode") == "'manual'" &&
               gnome.text("http.port") == server.substr(server.rfind(':') + 1);
    };
    auto damage = [&](const std::string& step) {
        if (step.ends_with(" truncated")) {
            std::ofstream(marker(), std::ios::binary | std::ios::trunc) << "{\"ours\": {\"ena";
        } else {
            std::filesystem::remove(marker());
        }
    };
    for (const auto& row : rows) {
        gnome.reset();
        gnome.apply(kOwnHosts.keys);
        g_settings_sync();
        run_two_kavrels(
            row, start_one, holds, [&] { return gnome.dump(); }, damage);
        EXPECT_TRUE(testkit::wait_for(
            [&] { return holds("user") && testkit::processes_with(marker().string()).empty(); },
            std::chrono::seconds(10)))
            << gnome.dump();
    }
}

// A full disk under the config and data folders (filesystems of their own, dconf's database on the
// config one) at each file a move writes and at dconf's own: the failure is said, the keys end as the user
// had them, and a Disconnect once space is freed leaves them so.
TEST_F(GnomeOnDconf, AFullDiskAtEachWrite) {
    if (std::getenv(kOnSmallDisks) == nullptr) GTEST_SKIP() << "runs on small disks of its own";
    Gnome gnome;
    auto port = std::make_shared<LinuxSystemProxy>(values(), true, session());
    open_proxy_core(core, dir, port);
    for (const auto& user : kCutStarts) {
        SCOPED_TRACE(user.name);
        full_disk_at_each_write(
            *port, core, dir,
            [&] {
                gnome.reset();
                gnome.apply(user.keys);
                g_settings_sync();
            },
            [&] { return gnome.dump(); });
    }
    core.reset();
}

// The kavrel the test above kills in the middle of a move.
TEST_F(GnomeOnDconf, MovedUntilKilled) {
    if (std::getenv(kCutMover) == nullptr)
        GTEST_SKIP() << "the killed kavrel of AMoveCutAtAnyStepEndsAsTheUserLeftIt";
    auto port = std::make_shared<LinuxSystemProxy>(values(), true, session(), KAVREL_PROXY_GUARD);
    open_proxy_core(core, dir, port);
    move_until_killed(*port, *core, kCutMover);
}

TEST(GnomeDconf, RunOnAPrivateSessionBus) {
    if (!have_schema() || !std::filesystem::exists("/usr/libexec/dconf-service")) {
        // A CI run must have them, as it must have the engine.
        const char* ci = std::getenv("CI");
        if (ci != nullptr && std::string_view(ci) == "true")
            FAIL() << "no GNOME schema or no dconf-service (run scripts/setup)";
        GTEST_SKIP() << "no GNOME schema or no dconf";
    }
    testkit::TempDir root{"kavrel-dconf"};
    std::filesystem::create_directories(root / "run");
    std::filesystem::permissions(root / "run", std::filesystem::perms::owner_all);
    // The bus and the dconf service it starts keep to the test's folders.
    auto r = testkit::run(
        {"/usr/bin/env", std::string(testkit::kOnDconf) + "=" + root.path().string(),
         "XDG_CONFIG_HOME=" + (root / "config").string(), "XDG_RUNTIME_DIR=" + (root / "run").string(),
         "dbus-run-session", "--", std::filesystem::read_symlink("/proc/self/exe").string(),
         "--gtest_filter=GnomeOnDconf.KilledWhileWritingTheKeysComeBack:GnomeOnDconf."
         "EditsWhileConnectedAreKept:GnomeOnDconf.EditedThenKilledIsKept:GnomeOnDconf."
         "EditsStayThroughTheAppsReconnectsAndRotations:GnomeOnDconf."
         "EveryTransitionEndsAsTheUserLeftIt:GnomeOnDconf.AChangeDuringAWriteStands:GnomeOnDconf."
         "AMoveCutAtAnyStepEndsAsTheUserLeftIt:GnomeOnDconf.TwoKavrelsAndADamagedMarker"});
    EXPECT_EQ(r.exit_code, 0) << r.out;
    const bool engine = testkit::sing_box_path().has_value();
    EXPECT_NE(r.out.find(engine ? "[  PASSED  ] 8 tests." : "[  PASSED  ] 7 tests."), std::string::npos)
        << r.out;
    if (engine) {
        EXPECT_EQ(r.out.find("SKIPPED"), std::string::npos) << r.out;
    }
    // How many kills cut the keys' writes short, for the record.
    if (auto at = r.out.find(" kills cut"); at != std::string::npos)
        std::printf("%s\n",
                    r.out.substr(r.out.rfind('\n', at) + 1, r.out.find('\n', at) - r.out.rfind('\n', at) - 1)
                        .c_str());
}

// The test's config and data folders each on a small filesystem of its own, under dconf on its private bus.
TEST(GnomeDconf, AFullDiskOnSmallFilesystems) {
    if (!have_schema() || !std::filesystem::exists("/usr/libexec/dconf-service"))
        GTEST_SKIP() << "no GNOME schema or no dconf";
    testkit::TempDir root{"kavrel-dconf-full"};
    SmallDisks disks({root / "config", root / "data"});
    if (!disks.mounted()) GTEST_SKIP() << "no filesystem of its own can be mounted here";
    std::filesystem::create_directories(root / "run");
    std::filesystem::permissions(root / "run", std::filesystem::perms::owner_all);
    auto r = testkit::run({"/usr/bin/env", std::string(testkit::kOnDconf) + "=" + root.path().string(),
                           std::string(kOnSmallDisks) + "=1", "XDG_CONFIG_HOME=" + (root / "config").string(),
                           "XDG_RUNTIME_DIR=" + (root / "run").string(), "dbus-run-session", "--",
                           std::filesystem::read_symlink("/proc/self/exe").string(),
                           "--gtest_filter=GnomeOnDconf.AFullDiskAtEachWrite"});
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_NE(r.out.find("[  PASSED  ] 1 test."), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("SKIPPED"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace kavrel::core::test
