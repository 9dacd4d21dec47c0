// The Linux system-proxy port on KDE Plasma: the three values in kioslaverc's [Proxy Settings] group, the
// user's own entries and every other byte of the file given back however the connection ends, and KIO's
// reparse signal on the session bus.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <fmt/format.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <thread>

#include "connect_fakes.hpp"
#include "kavrel/core/app_core.hpp"
#include "kavrel/core/connect/connect.hpp"
#include "kavrel/core/connect/local_engine.hpp"
#include "kavrel/core/connect/system_proxy.hpp"
#include "kavrel/core/rotate/rotation.hpp"
#include "kavrel/desktop_proxy/kconfig_lock.hpp"
#include "kavrel/desktop_proxy/kde_settings.hpp"
#include "kavrel/desktop_proxy/kioslaverc.hpp"
#include "kavrel/desktop_proxy/linux_system_proxy.hpp"
#include "kavrel/platform/spawn.hpp"
#include "kavrel/platform/xdg.hpp"
#include "kavrel/rt/runtime.hpp"
#include "kavrel/testkit/sockets.hpp"
#include "kavrel/testkit/testkit.hpp"
#include "kavrel/text/hex.hpp"
#include "proxy_endings.hpp"

namespace kavrel::core::test {

using namespace desktop_proxy;
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string read_text(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

void write_text(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

// The KDE record of the move the marker is for, sealed in it.
std::optional<KdeSnapshot> marker_record(const fs::path& marker_file, const fs::path& values) {
    auto marker = read_marker(marker_file);
    auto sealed = marker && marker->desktop ? text::from_hex(*marker->desktop) : std::nullopt;
    if (!sealed) return std::nullopt;
    return open_kde_snapshot(*sealed, values.parent_path() / platform::kSealKeyName);
}

// The files as the release before kept them, from the marker of a move: the record of the move sealed beside
// the values file, and in the marker only the user's entries.
void as_the_release_before(const fs::path& marker_file, const fs::path& values) {
    const auto key = values.parent_path() / platform::kSealKeyName;
    auto record = marker_record(marker_file, values);
    ASSERT_TRUE(record && record->live());
    ASSERT_TRUE(write_kde_snapshot(values.parent_path() / kKdeSnapshotFile, key, *record));
    auto copy = seal_kde_snapshot(key, KdeSnapshot{record->user, record->user});
    ASSERT_TRUE(copy);
    auto marker = read_marker(marker_file);
    marker->desktop = text::to_hex(*copy);
    ASSERT_TRUE(write_marker(marker_file, *marker));
}

const SystemProxyConfig kOurs{true, "127.0.0.1:20000", "<local>;localhost;127.*"};

// Plasma's own kioslaverc after choosing a manual proxy in its settings: keys sorted, other groups around.
const std::string kPlasmaManual =
    "[$Version]\n"
    "update_info=kioslave.upd:change-proxy-to-url\n"
    "\n"
    "[Cache]\n"
    "CacheDir=/home/an/.cache/kio_http\n"
    "\n"
    "[Proxy Settings]\n"
    "NoProxyFor=localhost,127.0.0.1,.corp\n"
    "Proxy Config Script=\n"
    "ProxyType=1\n"
    "ReversedException=false\n"
    "ftpProxy=ftp://proxy.corp 2121\n"
    "httpProxy=http://proxy.corp 3128\n"
    "httpsProxy=http://proxy.corp 3128\n"
    "socksProxy=\n"
    "\n"
    "[UserAgent]\n"
    "SendUserAgent=true\n";

const std::string kPlasmaPac =
    "[Proxy Settings]\n"
    "NoProxyFor=\n"
    "Proxy Config Script=http://wpad.corp/proxy.pac\n"
    "ProxyType=2\n"
    "ReversedException=false\n"
    "ftpProxy=\n"
    "httpProxy=http://old.corp 3128\n"
    "httpsProxy=\n"
    "socksProxy=\n"
    "\n"
    "[Cache]\n"
    "MaxCacheSize=51200\n";

struct UserSetup {
    std::string name;
    std::optional<std::string> file;  // none: no kioslaverc at all
    SystemProxyConfig recorded;       // what the marker keeps as the previous setting
};

const UserSetup kSetups[] = {
    {"manual, one proxy for all, other groups",
     kPlasmaManual,
     {true, "proxy.corp:3128", "localhost;127.0.0.1;.corp"}},
    {"a PAC script", kPlasmaPac, {false, "http=old.corp:3128", std::nullopt}},
    {"detected by WPAD", "[Proxy Settings]\nProxyType=3\n", {false, std::nullopt, std::nullopt}},
    {"from the environment",
     "[Proxy Settings]\nProxyType=4\nhttpProxy=HTTP_PROXY,http_proxy\nhttpsProxy=HTTPS_PROXY\n"
     "NoProxyFor=NO_PROXY\n",
     {false, std::nullopt, "NO_PROXY"}},
    {"no proxy group", "[General]\nBrowser=firefox\n", {false, std::nullopt, std::nullopt}},
    {"no file", std::nullopt, {false, std::nullopt, std::nullopt}},
    {"only proxied hosts, a password in the address, a comment, repeated keys",
     "# written by hand\n[Proxy Settings]\nProxyType=0\nProxyType=1\nhttpProxy = http://an:s3cr3t@proxy.corp "
     "3128\n"
     "NoProxyFor=intranet.corp\nReversedException=true\n",
     {true, "http=proxy.corp:3128", std::nullopt}},
    {"lines ended by CR LF, no final line feed",
     "[Proxy Settings]\r\nProxyType=1\r\nhttpProxy=http://[fd00::1] 8080\r\nhttpsProxy=http://[fd00::1] 8080",
     {true, "[fd00::1]:8080", std::nullopt}},
};

TEST(KdeEntries, WindowsValuesAsPlasmaWritesThem) {
    struct Case {
        std::string name;
        SystemProxyConfig in;
        KdeProxy want;
    };
    const Case cases[] = {
        {"ours", kOurs,
         KdeProxy{"1", "http://127.0.0.1 20000", "http://127.0.0.1 20000", "",
                  "<local>,localhost,127.0.0.0/8,::1", "false"}},
        {"off", SystemProxyConfig{}, KdeProxy{"0", "", "", "", "", "false"}},
        {"off keeps the address", SystemProxyConfig{false, "h:1", std::nullopt},
         KdeProxy{"0", "http://h 1", "http://h 1", "", "", "false"}},
        {"per scheme, IPv6", SystemProxyConfig{true, "http=a:1;https=[::1]:2;socks=c:3;ftp=d:4", " x ; ;y"},
         KdeProxy{"1", "http://a 1", "http://[::1] 2", "socks://c 3", "x,y", "false"}},
        {"no usable server", SystemProxyConfig{true, "nonsense", std::nullopt},
         KdeProxy{"0", "", "", "", "", "false"}},
        {"escaped as KDE writes values", SystemProxyConfig{true, "h:1", " lead;back\\slash"},
         KdeProxy{"1", "http://h 1", "http://h 1", "", "lead,back\\\\slash", "false"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(to_kde(c.in), c.want) << c.name;
        EXPECT_EQ(from_kde(to_kde(c.in)).server, from_gnome(to_gnome(c.in)).server)
            << c.name << ": the address reads back as GNOME's does";
    }
}

TEST(KdeEntries, PlasmasEntriesAsWindowsValues) {
    struct Case {
        std::string name;
        KdeProxy in;
        SystemProxyConfig want;
    };
    const Case cases[] = {
        {"nothing", KdeProxy{}, SystemProxyConfig{}},
        {"Plasma 5's form",
         KdeProxy{"1", "http://h 8080", "http://h 8080", "", "a, b,", "false"},
         {true, "h:8080", "a;b"}},
        {"host:port, with and without a scheme",
         KdeProxy{"1", "http://h:8080/", "h:8080", {}, {}, {}},
         {true, "h:8080", std::nullopt}},
        {"socks and a different https",
         KdeProxy{" 1 ", "http://a 1", "http://b 2", "socks://s 9", {}, {}},
         {true, "http=a:1;https=b:2;socks=s:9", std::nullopt}},
        {"user and password left out",
         KdeProxy{"1", "http://u:p@h 1", "http://u:p@h 1", {}, {}, {}},
         {true, "h:1", std::nullopt}},
        {"PAC is not the manual switch", KdeProxy{"2", "", "", "", "x", "false"}, {false, std::nullopt, "x"}},
        {"environment variable names are no address",
         KdeProxy{"4", "HTTP_PROXY", "HTTPS_PROXY", {}, {}, {}},
         {false, std::nullopt, std::nullopt}},
        {"a port that is no number",
         KdeProxy{"1", "http://h x", {}, {}, {}, {}},
         {true, std::nullopt, std::nullopt}},
        {"only the listed hosts proxied",
         KdeProxy{"1", "http://h 1", "http://h 1", {}, "x", "True"},
         {true, "h:1", std::nullopt}},
        {"escaped",
         KdeProxy{"1", "http://h 1", "http://h 1", {}, "\\sa\\x2cb\\\\c", {}},
         {true, "h:1", "a;b\\c"}},
    };
    for (const auto& c : cases) EXPECT_EQ(from_kde(c.in), c.want) << c.name;
}

TEST(Kioslaverc, WritesOnlyTheProxyEntries) {
    const KdeProxy ours = to_kde(kOurs);
    struct Case {
        std::string name;
        std::string text;
        KdeProxy entries;
        std::string want;
    };
    const Case cases[] = {
        {"every entry in place, other groups kept", kPlasmaManual, ours,
         "[$Version]\nupdate_info=kioslave.upd:change-proxy-to-url\n\n[Cache]\nCacheDir=/home/an/.cache/"
         "kio_http\n"
         "\n[Proxy Settings]\nNoProxyFor=<local>,localhost,127.0.0.0/8,::1\n"
         "Proxy Config Script=\nProxyType=1\n"
         "ReversedException=false\nftpProxy=ftp://proxy.corp 2121\nhttpProxy=http://127.0.0.1 20000\n"
         "httpsProxy=http://127.0.0.1 20000\nsocksProxy=\n\n[UserAgent]\nSendUserAgent=true\n"},
        {"missing entries end the group", "[Proxy Settings]\nProxyType=2\n\n[Cache]\nx=1\n", ours,
         "[Proxy Settings]\nProxyType=1\nhttpProxy=http://127.0.0.1 20000\nhttpsProxy=http://127.0.0.1 "
         "20000\n"
         "socksProxy=\nNoProxyFor=<local>,localhost,127.0.0.0/8,::1\n"
         "ReversedException=false\n\n[Cache]\nx=1\n"},
        {"a new group at the end", "[General]\nx=1\n", KdeProxy{"1", {}, {}, {}, {}, {}},
         "[General]\nx=1\n\n[Proxy Settings]\nProxyType=1\n"},
        {"an empty file", "", KdeProxy{"1", {}, {}, {}, {}, {}}, "[Proxy Settings]\nProxyType=1\n"},
        {"a last line without its line feed", "[General]\nx=1", KdeProxy{"0", {}, {}, {}, {}, {}},
         "[General]\nx=1\n\n[Proxy Settings]\nProxyType=0"},
        {"the last of repeated keys, spaces kept before the value",
         "[Proxy Settings]\nProxyType=0\nProxyType = 2\n", KdeProxy{"1", {}, {}, {}, {}, {}},
         "[Proxy Settings]\nProxyType=0\nProxyType =1\n"},
        {"removed entries and the group they alone kept", "[General]\nx=1\n\n[Proxy Settings]\nProxyType=1\n",
         KdeProxy{}, "[General]\nx=1\n"},
        {"a group that keeps other entries stays", "[Proxy Settings]\nProxyType=1\nftpProxy=f\n", KdeProxy{},
         "[Proxy Settings]\nftpProxy=f\n"},
        {"the same keys of other groups are not ours", "[Other]\nProxyType=7\n[Proxy Settings]\n",
         KdeProxy{"1", {}, {}, {}, {}, {}}, "[Other]\nProxyType=7\n[Proxy Settings]\nProxyType=1\n"},
        {"comments, CR LF and blank lines kept",
         "# mine\r\n[Proxy Settings]\r\n# type\r\nProxyType=2\r\n\r\n[X]\r\n",
         KdeProxy{"1", {}, {}, {}, {}, {}},
         "# mine\r\n[Proxy Settings]\r\n# type\r\nProxyType=1\n\r\n[X]\r\n"},
        {"the last of two groups takes new entries", "[Proxy Settings]\na=1\n[X]\n[Proxy Settings]\nb=2\n",
         KdeProxy{"1", {}, {}, {}, {}, {}},
         "[Proxy Settings]\na=1\n[X]\n[Proxy Settings]\nb=2\nProxyType=1\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto written = write_proxy_entries(c.text, c.entries);
        EXPECT_EQ(written, c.want);
        EXPECT_EQ(read_proxy_entries(written), c.entries);
        EXPECT_EQ(write_proxy_entries(c.text, read_proxy_entries(c.text)), c.text)
            << "reading back writes nothing";
    }
    // What connecting and disconnecting do to each user's file: the same bytes at the end.
    for (const auto& setup : kSetups) {
        std::string text = setup.file.value_or("");
        auto theirs = read_proxy_entries(text);
        EXPECT_EQ(write_proxy_entries(write_proxy_entries(text, ours), theirs), text) << setup.name;
        EXPECT_EQ(from_kde(theirs), setup.recorded) << setup.name;
    }
}

TEST(Kioslaverc, EscapesAsKdeDoes) {
    const std::pair<std::string, std::string> cases[] = {
        {"plain", "plain"},
        {" lead and trail ", "\\slead and trail\\s"},
        {"back\\slash", "back\\\\slash"},
        {"line\nfeed\ttab\rcr", "line\\nfeed\\ttab\\rcr"},
        {std::string("nul\0x", 5), "nul\\x00x"},
        {"tiếng Việt", "tiếng Việt"},
    };
    for (const auto& [plain, escaped] : cases) {
        EXPECT_EQ(kconfig_escape(plain), escaped) << escaped;
        EXPECT_EQ(kconfig_unescape(escaped), plain) << escaped;
    }
    EXPECT_EQ(kconfig_unescape("  \\q\\x4g\\  "), "\\q\\x4g\\") << "unknown escapes stay";
}

TEST(DesktopSession, NamesKde) {
    for (const auto* name : {"KDE", "kde", "ubuntu:KDE", "KDE:other"}) EXPECT_TRUE(names_kde(name)) << name;
    for (const auto* name : {"", "GNOME", "ubuntu:GNOME", "KDEx", "LXQt"})
        EXPECT_FALSE(names_kde(name)) << name;
}

// The user's kioslaverc as a move of ours finds it: switched off (their address kept), manual with their own
// proxy, a PAC script, or entries never set (no file).
const std::pair<std::string, std::optional<std::string>> kCutStarts[] = {
    {"switched off", "[Proxy Settings]\nProxyType=0\nhttpProxy=http://old.corp 3128\n"},
    {"manual with their own proxy", kPlasmaManual},
    {"a PAC script", kPlasmaPac},
    {"entries never set", std::nullopt},
};

class KdeProxyTest : public ::testing::Test {
  protected:
    testkit::TempDir dir{"kavrel-kde"};
    fs::path values = dir / "config" / "vn.telmor.kavrel" / "internet-settings.json";
    fs::path kioslaverc = dir / "config" / "kioslaverc";
    fs::path marker_file = dir / "data" / "system-proxy.json";
    fs::path system_dir = dir / "xdg";  // the system's settings (XDG_CONFIG_DIRS)
    std::shared_ptr<LinuxSystemProxy> port =
        std::make_shared<LinuxSystemProxy>(values, true, DesktopSession{"KDE", kioslaverc, {system_dir}});
    std::shared_ptr<AppCore> core;

    void SetUp() override { reopen(); }
    void reopen() { open_proxy_core(core, dir.path(), port); }
    // Who settles the marker of a kavrel killed while connected: its guardian at once, else the next start.
    Settles after_a_kill() {
        return {{"the guardian",
                 [this] {
                     guardian_restores(core, GuardJob{marker_file, values,
                                                      DesktopSession{"KDE", kioslaverc, {system_dir}}});
                 }},
                {"the next start", [this] { reopen(); }}};
    }
    void put_user_file(const std::optional<std::string>& text) {
        fs::remove(kioslaverc);
        if (text) write_text(kioslaverc, *text);
    }
    std::optional<std::string> user_file() {
        if (!fs::exists(kioslaverc)) return std::nullopt;
        return read_text(kioslaverc);
    }
    void expect_ours(const std::string& server) {
        auto text = read_text(kioslaverc);
        auto entries = read_proxy_entries(text);
        EXPECT_EQ(entries.proxy_type, "1");
        auto colon = server.rfind(':');
        std::string address = "http://" + server.substr(0, colon) + " " + server.substr(colon + 1);
        EXPECT_EQ(entries.http, address);
        EXPECT_EQ(entries.https, address);
        EXPECT_EQ(entries.reversed, "false");
        auto got = port->get();
        ASSERT_TRUE(got) << got.error();
        EXPECT_EQ(got->server, server);
        EXPECT_TRUE(got->enabled);
    }
};

TEST_F(KdeProxyTest, TheUsersFileComesBackByteForByte) {
    ProxyEndings endings{core, [&] { reopen(); }, [&](const std::string& s) { expect_ours(s); }, marker_file};
    for (const auto& each : kSetups) {
        endings.run(
            each.name, each.recorded, [&] { put_user_file(each.file); },
            [&] {
                for (const auto& f : fs::directory_iterator(values.parent_path()))
                    EXPECT_EQ(read_text(f.path()).find("s3cr3t"), std::string::npos)
                        << f.path() << ": the proxy password is never copied in clear";
            },
            [&] { EXPECT_EQ(user_file(), each.file); });
    }
}

// What KDE's own writer (kwriteconfig5) makes of one change in Plasma's proxy settings: an entry of [Proxy
// Settings] set, or deleted when none.
struct PlasmaChange {
    std::string key;
    std::optional<std::string> value;
};
struct KdeEdit {
    std::string name;
    std::vector<PlasmaChange> changes;
    // What the end shows besides the edited entries, by the name of the user's setting: a bypass list comes
    // back with the user's own hosts, those they took out of it excepted, and with none of ours.
    std::vector<std::pair<std::string, std::vector<PlasmaChange>>> also = {};
    // The edited entries as our setting moved while connected (a reconnect, a rotation) leaves them, where
    // that is not as edited.
    std::vector<std::pair<std::string, std::vector<PlasmaChange>>> moved = {};
};
constexpr const char* kOwnHostsUser = "manual with their own hosts";
constexpr const char* kPacUser = "a PAC script";
constexpr const char* kNoFileUser = "no file";
const KdeEdit kKdeEdits[] = {
    {"one host", {{"httpProxy", "http://mine.example 9999"}}},
    {"mode none", {{"ProxyType", "0"}}},
    {"mode auto with a PAC", {{"ProxyType", "2"}, {"Proxy Config Script", "http://wpad.example/x.pac"}}},
    {"the bypass list",
     {{"NoProxyFor", "localhost,intranet.example"}},
     {{kOwnHostsUser, {{"NoProxyFor", "localhost,.corp,intranet.example"}}},
      {kPacUser, {{"NoProxyFor", "intranet.example"}}},
      {kNoFileUser, {{"NoProxyFor", "intranet.example"}}}}},
    {"a whole new manual setting",
     {{"ProxyType", "1"},
      {"httpProxy", "http://new.example 8080"},
      {"httpsProxy", "http://new.example 8443"},
      {"socksProxy", "socks://socks.example 1081"},
      {"NoProxyFor", "new.example"}},
     {{kOwnHostsUser, {{"NoProxyFor", ".corp,new.example"}}}}},
    // The user adds a host of their own to the list as it shows while connected (ours).
    {"a host appended to the bypass list",
     {{"NoProxyFor", "<local>,localhost,127.0.0.0/8,::1,intranet.example"}},
     {{kOwnHostsUser, {{"NoProxyFor", "localhost,.corp,intranet.example"}}},
      {kPacUser, {{"NoProxyFor", "intranet.example"}}},
      {kNoFileUser, {{"NoProxyFor", "intranet.example"}}}}},
    // The user points HTTP at their own proxy on 127.0.0.1, our host.
    {"their own proxy at our loopback host", {{"httpProxy", "http://127.0.0.1 9999"}}},
    // The user types a host of their own over ours, the port left as it shows (ours): it takes the port they
    // had before (none where they had none), never one of ours.
    {"a host alone, beside our port",
     {{"httpProxy", "http://mine.example 20000"}},
     {{kOwnHostsUser, {{"httpProxy", "http://mine.example 3128"}}},
      {kPacUser, {{"httpProxy", "http://mine.example 3128"}}},
      {kNoFileUser, {{"httpProxy", "http://mine.example"}}}},
     {{kOwnHostsUser, {{"httpProxy", "http://mine.example 3128"}}},
      {kPacUser, {{"httpProxy", "http://mine.example 3128"}}},
      {kNoFileUser, {{"httpProxy", "http://mine.example"}}}}},
};

// Plasma's kioslaverc with the user's own http, https, ftp and socks hosts and a list of hosts that go
// direct.
const std::string kPlasmaOwnHosts =
    "[Proxy Settings]\n"
    "NoProxyFor=localhost,.corp\n"
    "ProxyType=1\n"
    "ReversedException=false\n"
    "ftpProxy=ftp://ftp.corp 21\n"
    "httpProxy=http://proxy.corp 3128\n"
    "httpsProxy=http://secure.corp 3129\n"
    "socksProxy=socks://socks.corp 1080\n"
    "\n"
    "[UserAgent]\n"
    "SendUserAgent=true\n";

bool have_kwriteconfig() {
    return testkit::run({"/bin/sh", "-c", "command -v kwriteconfig5 && command -v kreadconfig5"}).exit_code ==
           0;
}

// Each change made by kwriteconfig5 in the kioslaverc of config_home.
void plasma_edits(const fs::path& config_home, const std::vector<PlasmaChange>& changes) {
    for (const auto& change : changes) {
        std::vector<std::string> argv{"/usr/bin/env",
                                      "XDG_CONFIG_HOME=" + config_home.string(),
                                      "XDG_RUNTIME_DIR=" + config_home.string(),
                                      "kwriteconfig5",
                                      "--file",
                                      "kioslaverc",
                                      "--group",
                                      "Proxy Settings",
                                      "--key",
                                      change.key};
        if (change.value) {
            argv.push_back(*change.value);
        } else {
            argv.push_back("--delete");
        }
        auto r = testkit::run(argv);
        ASSERT_EQ(r.exit_code, 0) << r.out;
    }
}

// One entry of [Proxy Settings] as KDE's own reader (kreadconfig5) gives it.
std::string kde_reads(const fs::path& config_home, const std::string& key) {
    auto r = testkit::run({"/usr/bin/env", "XDG_CONFIG_HOME=" + config_home.string(),
                           "XDG_CONFIG_DIRS=" + (config_home / "none").string(),
                           "XDG_RUNTIME_DIR=" + config_home.string(), "kreadconfig5", "--file", "kioslaverc",
                           "--group", "Proxy Settings", "--key", key});
    return r.out;
}

// Every entry of [Proxy Settings] a proxy setting uses.
std::string kde_reads_all(const fs::path& config_home) {
    std::string out;
    for (auto key : {"ProxyType", "httpProxy", "httpsProxy", "socksProxy", "ftpProxy", "NoProxyFor",
                     "ReversedException", "Proxy Config Script"})
        out += std::string(key) + "=" + kde_reads(config_home, key);
    return out;
}

// The table, as on GNOME: each user setting, each edit in Plasma's settings while connected, each ending →
// every entry as the user had it, but for the entries they edited, which stay as edited; no entry the user
// did not have; nothing of ours left, and the marker gone.
// Between the edit and the end, the same with a reconnect on another port, then a rotation back to ours: the
// edited entries stay in place through each (a host typed beside our port takes the user's port), and the
// end is the same.
TEST_F(KdeProxyTest, TheUsersEditsWhileConnectedAreKeptEntryByEntry) {
    if (!have_kwriteconfig()) GTEST_SKIP() << "no kwriteconfig5 / kreadconfig5 (libkf5config-bin)";
    const std::pair<std::string, std::optional<std::string>> users[] = {
        {kOwnHostsUser, kPlasmaOwnHosts}, {kPacUser, kPlasmaPac}, {kNoFileUser, std::nullopt}};
    const SystemProxyConfig again{true, "127.0.0.1:30000", kOurs.bypass};
    // Nothing of ours recorded as the user's: a port of ours, whatever the host beside it (the user's own
    // proxy on 127.0.0.1 is theirs), nor an entry of our bypass list that none of these users has.
    auto expect_nothing_of_ours_recorded = [&] {
        auto marker = read_marker(marker_file);
        ASSERT_TRUE(marker);
        for (const auto* ours : {":20000", ":30000"})
            EXPECT_FALSE(marker->previous.server && marker->previous.server->find(ours) != std::string::npos);
        EXPECT_FALSE(marker->previous.bypass &&
                     marker->previous.bypass->find("<local>") != std::string::npos);
        auto record = marker_record(marker_file, values);
        ASSERT_TRUE(record);
        for (auto [key, field] : kKdeKeys)
            for (const auto* ours : {" 20000", " 30000", "<local>"})
                EXPECT_FALSE(record->user.*field && (record->user.*field)->find(ours) != std::string::npos)
                    << key << " is recorded as the user's";
    };
    const std::pair<std::string, std::function<void()>> endings[] = {
        {"disconnect, or a quit (SIGTERM)", [&] { ASSERT_TRUE(restore_system_proxy(*core, kOurs.server)); }},
        {"killed, its guardian",
         [&] {
             guardian_restores(
                 core, GuardJob{marker_file, values, DesktopSession{"KDE", kioslaverc, {system_dir}}});
         }},
        {"killed with its guardian, the next start", [&] { reopen(); }},
        {"killed, then connecting again before any start",
         [&] {
             ASSERT_TRUE(install_system_proxy(*core, again));
             expect_nothing_of_ours_recorded();
             ASSERT_TRUE(restore_system_proxy(*core, again.server));
         }},
    };
    // Our setting moved while connected, between the edit and the end, as the app's reconnects, rotations
    // and changes of proxy make it (ours in place taken over, the next port written): none; a reconnect on
    // another port, then a rotation back to ours.
    const std::vector<std::pair<std::string, SystemProxyConfig>> no_moves;
    const std::vector<std::pair<std::string, SystemProxyConfig>> moves = {{"a reconnect", again},
                                                                          {"a rotation", kOurs}};
    const fs::path scratch = dir / "expected";
    for (const auto* moving : {&no_moves, &moves})
        for (const auto& [user, file] : users) {
            for (const auto& edit : kKdeEdits) {
                fs::remove_all(scratch);
                fs::create_directories(scratch);
                if (file) write_text(scratch / "kioslaverc", *file);
                plasma_edits(scratch, edit.changes);
                for (const auto& [who, changes] : edit.also)
                    if (who == user) plasma_edits(scratch, changes);
                const std::string expected = kde_reads_all(scratch);
                const KdeProxy expected_entries = read_proxy_entries(read_text(scratch / "kioslaverc"));
                // The edited entries as they stay while connected.
                std::vector<PlasmaChange> live = edit.changes;
                for (const auto& [who, changes] : edit.moved)
                    if (who == user) live = changes;
                for (const auto& [ending, end] : endings) {
                    SCOPED_TRACE(user + " / " + edit.name + " / " + ending);
                    put_user_file(file);
                    ASSERT_TRUE(install_system_proxy(*core, kOurs));
                    plasma_edits(kioslaverc.parent_path(), edit.changes);
                    std::string before = "20000";
                    for (const auto& [name, to] : *moving) {
                        SCOPED_TRACE(name);
                        ASSERT_TRUE(install_system_proxy(*core, to));
                        for (const auto& change : live)
                            EXPECT_EQ(kde_reads(kioslaverc.parent_path(), change.key),
                                      change.value.value_or("") + "\n")
                                << change.key;
                        EXPECT_EQ(read_text(kioslaverc).find(before), std::string::npos)
                            << read_text(kioslaverc);
                        expect_nothing_of_ours_recorded();
                        before = to.server->substr(to.server->rfind(':') + 1);
                    }
                    end();
                    EXPECT_EQ(kde_reads_all(kioslaverc.parent_path()), expected);
                    EXPECT_EQ(read_proxy_entries(read_text(kioslaverc)), expected_entries)
                        << read_text(kioslaverc);
                    if (expected.find("127.0.0.1") == std::string::npos) {
                        EXPECT_EQ(read_text(kioslaverc).find("127.0.0.1"), std::string::npos);
                    }
                    for (const auto* port : {"20000", "30000"})
                        EXPECT_EQ(read_text(kioslaverc).find(port), std::string::npos) << port;
                    EXPECT_FALSE(fs::exists(marker_file));
                }
            }
        }
}

// A reconnect killed after it wrote its marker (the next address, the user's setting as it stood) and before
// its record and entries: whoever settles the marker gives back the user's file with their edit, and leaves
// nothing of ours, though the file still holds the address before.
TEST_F(KdeProxyTest, AReconnectKilledBetweenItsMarkerAndItsEntriesLeavesTheEdit) {
    if (!have_kwriteconfig()) GTEST_SKIP() << "no kwriteconfig5 / kreadconfig5 (libkf5config-bin)";
    const SystemProxyConfig again{true, "127.0.0.1:30000", kOurs.bypass};
    const DesktopSession session{"KDE", kioslaverc, {system_dir}};
    const std::pair<std::string, std::function<void()>> endings[] = {
        {"its guardian",
         [&] {
             guardian_restores(core, GuardJob{marker_file, values, session});
         }},
        {"the next start", [&] { reopen(); }},
    };
    const fs::path scratch = dir / "expected";
    for (const auto& edit : {kKdeEdits[0], kKdeEdits[1], kKdeEdits[5], kKdeEdits[7]}) {
        fs::remove_all(scratch);
        fs::create_directories(scratch);
        write_text(scratch / "kioslaverc", kPlasmaOwnHosts);
        plasma_edits(scratch, edit.changes);
        for (const auto& [who, changes] : edit.also)
            if (who == kOwnHostsUser) plasma_edits(scratch, changes);
        const std::string expected = kde_reads_all(scratch);
        for (const auto& [ending, settle] : endings) {
            SCOPED_TRACE(edit.name + " / " + ending);
            put_user_file(kPlasmaOwnHosts);
            ASSERT_TRUE(install_system_proxy(*core, kOurs));
            plasma_edits(kioslaverc.parent_path(), edit.changes);
            as_the_release_before(marker_file, values);
            auto old = read_marker(marker_file);
            ASSERT_TRUE(old);
            auto users = port->users_setting(&*old);
            ASSERT_TRUE(users) << users.error();
            ASSERT_TRUE(write_marker(marker_file, Marker{again, *users}));
            settle();
            EXPECT_EQ(kde_reads_all(kioslaverc.parent_path()), expected);
            EXPECT_EQ(read_text(kioslaverc).find("20000"), std::string::npos) << read_text(kioslaverc);
            EXPECT_FALSE(fs::exists(marker_file));
        }
    }
}

// The app's own reconnect (the tray's, to the same proxy) and a rotation (to the next proxy) on the real
// engine, between an edit made by kwriteconfig5 and a disconnect: the edited entries stay in place through
// each, a proxy switched off stays off and the connection says so, and the end is the user's file with the
// edit.
TEST_F(KdeProxyTest, EditsStayThroughTheAppsReconnectsAndRotations) {
    if (!have_kwriteconfig()) GTEST_SKIP() << "no kwriteconfig5 / kreadconfig5 (libkf5config-bin)";
    auto engine = testkit::sing_box_path();
    if (!engine) GTEST_SKIP() << "no sing-box";
    rt::Runtime rt;
    open_proxy_core(core, dir.path(), port, engine);
    // Rotation on, its timer far off: the turn here is taken by hand.
    core->settings.lock()->rotate_enabled = true;
    core->settings.lock()->rotate_minutes = 60;
    std::int64_t ids[2];
    for (int i = 0; i < 2; ++i) {
        model::Proxy proxy{fmt::format("p{}", i), "127.0.0.1", static_cast<std::uint16_t>(9 + i),
                           model::protocol::Socks5{std::nullopt, std::nullopt}};
        ids[i] = *core->store.lock()->add(proxy, std::nullopt, std::nullopt);
    }
    auto ours = [&] { return read_marker(marker_file)->ours.server.value_or(""); };
    const fs::path config_home = kioslaverc.parent_path();
    struct Case {
        std::string name;
        std::vector<PlasmaChange> changes;  // "" in a value: the port the app listens on
        std::vector<PlasmaChange> live;     // the edited entries while connected, where not as edited
        std::vector<PlasmaChange> end;      // the entries at the end besides the edited ones
    };
    const Case cases[] = {
        {"a host appended to the bypass list",
         {{"NoProxyFor", "+intranet.example"}},
         {},
         {{"NoProxyFor", "localhost,.corp,intranet.example"}}},
        {"mode none", {{"ProxyType", "0"}}, {}, {}},
        {"a host alone, beside our port",
         {{"httpProxy", "http://mine.example "}},
         {{"httpProxy", "http://mine.example 3128"}},
         {{"httpProxy", "http://mine.example 3128"}}},
    };
    const fs::path scratch = dir / "expected";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        put_user_file(kPlasmaOwnHosts);
        auto s = rt.block_on(core::connect(core, ids[0]));
        ASSERT_TRUE(s) << s.error();
        // The edit as made over what the app shows.
        std::vector<PlasmaChange> changes = c.changes;
        for (auto& change : changes) {
            if (change.value->starts_with('+')) {
                std::string shown = kde_reads(config_home, change.key);
                shown.pop_back();
                *change.value = shown + "," + change.value->substr(1);
            } else if (change.value->ends_with(' ')) {
                *change.value += ours().substr(ours().rfind(':') + 1);
            }
        }
        plasma_edits(config_home, changes);
        fs::remove_all(scratch);
        fs::create_directories(scratch);
        write_text(scratch / "kioslaverc", kPlasmaOwnHosts);
        plasma_edits(scratch, changes);
        plasma_edits(scratch, c.end);
        const std::string expected = kde_reads_all(scratch);
        std::vector<PlasmaChange> live = c.live.empty() ? changes : c.live;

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
            EXPECT_EQ(moved->error, c.name == "mode none" ? std::optional(std::string(kSystemProxyNotInUse))
                                                          : std::nullopt);
            for (const auto& change : live)
                EXPECT_EQ(kde_reads(config_home, change.key), *change.value + "\n") << change.key;
            // The kernel may hand the old engine's freed port to the new one: then the address stays.
            if (ours() != before) {
                const auto old_port = before.substr(before.rfind(':') + 1);
                EXPECT_EQ(read_text(kioslaverc).find(old_port), std::string::npos) << read_text(kioslaverc);
            }
            before = ours();
        }
        ASSERT_TRUE(rt.block_on(core::disconnect(core)));
        EXPECT_EQ(kde_reads_all(config_home), expected);
        EXPECT_FALSE(fs::exists(marker_file));
    }
    // A PAC user switches the proxy off, the tray reconnects, they switch it on again as the notice tells
    // them, a rotation follows: the end gives their PAC back, never a manual proxy at their old address.
    fs::remove_all(scratch);
    fs::create_directories(scratch);
    write_text(scratch / "kioslaverc", kPlasmaPac);
    const std::string pac = kde_reads_all(scratch);
    put_user_file(kPlasmaPac);
    ASSERT_TRUE(rt.block_on(core::connect(core, ids[0])));
    plasma_edits(config_home, {{"ProxyType", "0"}});
    auto reconnected = rt.block_on(core::connect(core, ids[0]));
    ASSERT_TRUE(reconnected) << reconnected.error();
    EXPECT_EQ(kde_reads(config_home, "ProxyType"), "0\n");
    plasma_edits(config_home, {{"ProxyType", "1"}});
    ASSERT_TRUE(rt.block_on(rotate_now(core)));
    EXPECT_EQ(kde_reads(config_home, "ProxyType"), "1\n");
    ASSERT_TRUE(rt.block_on(core::disconnect(core)));
    EXPECT_EQ(kde_reads_all(config_home), pac);
    core.reset();
}

// The user's setting through every transition, with KDE's own writer and reader: each way it stood before
// connecting (off, manual, PAC; their own addresses and list stored either way) × each change the user makes
// in Plasma's settings while connected, kavrel's setting moved after each step of it (the tray's reconnect,
// Home's connect, a rotation: each takes ours over on another port) × each end (the restore in kavrel, as a
// disconnect, the tray's Quit and SIGTERM make it; a SIGKILL, then its guardian; a SIGKILL of both, then the
// next start). The end is the user's setting as they had it, but for what they changed themselves and left
// so: ProxyType turned on again over kavrel's address is kavrel's, and goes back to the user's own.
TEST_F(KdeProxyTest, EveryTransitionEndsAsTheUserLeftIt) {
    if (!have_kwriteconfig()) GTEST_SKIP() << "no kwriteconfig5 / kreadconfig5 (libkf5config-bin)";
    const std::string stored =
        "NoProxyFor=localhost,.corp\nhttpProxy=http://old.corp 3128\nhttpsProxy=http://old.corp 3128\n";
    const std::pair<std::string, std::string> starts[] = {
        {"off", "[Proxy Settings]\nProxyType=0\n" + stored},
        {"manual", kPlasmaOwnHosts},
        {"PAC", "[Proxy Settings]\nProxy Config Script=http://wpad.corp/proxy.pac\nProxyType=2\n" + stored},
    };
    struct Change {
        std::string name;
        std::vector<std::vector<PlasmaChange>> steps;  // kavrel's setting moves after each
        std::vector<PlasmaChange> end;                 // the end over the user's setting before connecting
    };
    const std::vector<PlasmaChange> pac = {{"ProxyType", "2"},
                                           {"Proxy Config Script", "http://wpad.example/x.pac"}};
    const Change changes[] = {
        {"switched off", {{{"ProxyType", "0"}}}, {{"ProxyType", "0"}}},
        {"switched on", {{{"ProxyType", "1"}}}, {}},
        {"switched off, then on again", {{{"ProxyType", "0"}}, {{"ProxyType", "1"}}}, {}},
        {"switched to PAC", {pac}, pac},
        {"the bypass list deleted", {{{"NoProxyFor", std::nullopt}}}, {{"NoProxyFor", std::nullopt}}},
        // Their entries the list hid while connected come back; those it showed they took out.
        {"the bypass list emptied", {{{"NoProxyFor", ""}}}, {{"NoProxyFor", ".corp"}}},
        {"the address deleted", {{{"httpProxy", std::nullopt}}}, {{"httpProxy", std::nullopt}}},
    };
    const std::pair<std::string, std::uint16_t> moves[] = {
        {"the tray's reconnect", 30000}, {"Home's connect", 20001}, {"a rotation", 30001}};
    const DesktopSession session{"KDE", kioslaverc, {system_dir}};
    const std::pair<std::string, std::function<void()>> endings[] = {
        {"the restore in kavrel (disconnect, Quit, SIGTERM)",
         [&] { ASSERT_TRUE(restore_system_proxy(*core, read_marker(marker_file)->ours.server)); }},
        {"SIGKILL, then its guardian",
         [&] {
             guardian_restores(core, GuardJob{marker_file, values, session});
         }},
        {"SIGKILL of kavrel and its guardian, then the next start", [&] { reopen(); }},
    };
    const fs::path config_home = kioslaverc.parent_path();
    const fs::path scratch = dir / "expected";
    for (const auto& [from, file] : starts) {
        for (const auto& change : changes) {
            fs::remove_all(scratch);
            fs::create_directories(scratch);
            write_text(scratch / "kioslaverc", file);
            plasma_edits(scratch, change.end);
            const std::string expected = kde_reads_all(scratch);
            for (const auto& [ending, end] : endings) {
                SCOPED_TRACE(from + " / " + change.name + " / " + ending);
                put_user_file(file);
                ASSERT_TRUE(install_system_proxy(*core, kOurs));
                std::size_t moved = 0;
                for (const auto& step : change.steps) {
                    plasma_edits(config_home, step);
                    const auto& [name, port] = moves[moved++ % std::size(moves)];
                    SCOPED_TRACE(name);
                    ASSERT_TRUE(install_system_proxy(
                        *core, SystemProxyConfig{true, fmt::format("127.0.0.1:{}", port), kOurs.bypass}));
                    // What the user set (or deleted) stays so through the move.
                    const auto entries = read_proxy_entries(read_text(kioslaverc));
                    for (const auto& edit : step) {
                        EXPECT_EQ(kde_reads(config_home, edit.key), edit.value.value_or("") + "\n")
                            << edit.key;
                        if (edit.key == "NoProxyFor" && !edit.value) EXPECT_FALSE(entries.no_proxy);
                        if (edit.key == "httpProxy" && !edit.value) EXPECT_FALSE(entries.http);
                    }
                    auto record = marker_record(marker_file, values);
                    ASSERT_TRUE(record);
                    EXPECT_EQ(record->user.proxy_type, read_proxy_entries(file).proxy_type)
                        << "the switch from before connecting stays recorded";
                }
                end();
                EXPECT_EQ(kde_reads_all(config_home), expected);
                EXPECT_EQ(read_text(kioslaverc).find("127.0.0.1"), std::string::npos)
                    << read_text(kioslaverc);
                EXPECT_FALSE(fs::exists(marker_file));
            }
        }
    }
}

// A save of the user's (kwriteconfig5, as Plasma's settings save) started while kavrel writes its setting,
// after kavrel read kioslaverc and wrote its records: KDE's lock is held from the read to the write, so the
// save waits for the write and then stands, whether kavrel was moving its setting or giving the user's back;
// one saved while kavrel connects is the user's setting that the end gives back.
TEST_F(KdeProxyTest, ASaveDuringAWriteStands) {
    if (!have_kwriteconfig()) GTEST_SKIP() << "no kwriteconfig5 / kreadconfig5 (libkf5config-bin)";
    const SystemProxyConfig again{true, "127.0.0.1:30000", kOurs.bypass};
    const fs::path config_home = kioslaverc.parent_path();
    struct Case {
        std::string name;
        bool connected;  // kavrel's setting in place when the write starts
        PlasmaChange save;
        std::function<void()> write;
        bool at_the_end = false;  // the save stands once the connection has ended
    };
    const Case cases[] = {
        {"a host added to the bypass list during a reconnect",
         true,
         {"NoProxyFor", "<local>,localhost,127.0.0.0/8,::1,intranet.example"},
         [&] { ASSERT_TRUE(install_system_proxy(*core, again)); }},
        {"switched off during a rotation",
         true,
         {"ProxyType", "0"},
         [&] { ASSERT_TRUE(install_system_proxy(*core, again)); }},
        {"a host of their own during the disconnect",
         true,
         {"httpProxy", "http://mine.example 8080"},
         [&] { ASSERT_TRUE(restore_system_proxy(*core, kOurs.server)); }},
        {"switched to PAC during the connect",
         false,
         {"ProxyType", "2"},
         [&] { ASSERT_TRUE(install_system_proxy(*core, kOurs)); },
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        put_user_file(kPlasmaOwnHosts);
        if (c.connected) ASSERT_TRUE(install_system_proxy(*core, kOurs));
        std::optional<platform::Spawned> saving;
        port->set_before_desktop_write([&] {
            if (saving) return;
            EXPECT_FALSE(KConfigLock::take(kioslaverc, 0ms))
                << "KDE's lock is held from the read to the write";
            auto started = platform::spawn_child({"/usr/bin/env", "XDG_CONFIG_HOME=" + config_home.string(),
                                                  "XDG_RUNTIME_DIR=" + config_home.string(), "kwriteconfig5",
                                                  "--file", "kioslaverc", "--group", "Proxy Settings",
                                                  "--key", c.save.key, *c.save.value});
            ASSERT_TRUE(started) << started.error().text();
            saving = std::move(*started);
        });
        c.write();
        port->set_before_desktop_write({});
        ASSERT_TRUE(saving) << "the user saved during the write";
        auto saved = platform::wait_child(saving->pid);
        for (int fd : {saving->out, saving->err})
            if (fd >= 0) ::close(fd);
        ASSERT_TRUE(saved && *saved == 0);
        if (!c.at_the_end) EXPECT_EQ(kde_reads(config_home, c.save.key), *c.save.value + "\n");
        if (auto left = read_marker(marker_file)) ASSERT_TRUE(restore_system_proxy(*core, left->ours.server));
        if (c.at_the_end) EXPECT_EQ(kde_reads(config_home, c.save.key), *c.save.value + "\n");
        EXPECT_FALSE(fs::exists(marker_file));
    }
}

// The release before's files with its record damaged or missing: the marker's sealed copy of the user's
// entries gives their file back byte for byte, PAC included, whoever settles it.
TEST_F(KdeProxyTest, ADamagedSnapshotFallsBackToTheMarkersCopy) {
    const Settles settles = after_a_kill();
    for (const auto& [user, file] : kCutStarts) {
        for (bool missing : {false, true}) {
            for (const auto& [who, settle] : settles) {
                SCOPED_TRACE(user + (missing ? " / record missing / " : " / record damaged / ") + who);
                put_user_file(file);
                ASSERT_TRUE(install_system_proxy(*core, kOurs));
                ASSERT_TRUE(install_system_proxy(*core, kCutAgain));
                as_the_release_before(marker_file, values);
                const auto record = values.parent_path() / kKdeSnapshotFile;
                if (missing) {
                    fs::remove(record);
                } else {
                    write_text(record, "not sealed");
                }
                settle();
                EXPECT_EQ(user_file(), file);
                EXPECT_FALSE(fs::exists(marker_file));
            }
        }
    }
}

// The reverse, in the release before's files: a marker truncated, emptied, garbled or deleted while the
// record beside it still holds the user's entries: whoever settles gives their file back from the record,
// byte for byte, and the old record goes.
TEST_F(KdeProxyTest, ADamagedOrMissingMarkerFallsBackToTheRecord) {
    const Settles settles = after_a_kill();
    const std::pair<std::string, std::optional<std::string>> damages[] = {{"truncated", "{\"ours\": {\"enab"},
                                                                          {"empty", ""},
                                                                          {"garbage", "\x01\xfe not json"},
                                                                          {"deleted", std::nullopt}};
    for (const auto& [user, file] : kCutStarts) {
        for (const auto& [damage, text] : damages) {
            for (const auto& [who, settle] : settles) {
                SCOPED_TRACE(user + " / marker " + damage + " / " + who);
                put_user_file(file);
                ASSERT_TRUE(install_system_proxy(*core, kOurs));
                ASSERT_TRUE(install_system_proxy(*core, kCutAgain));
                as_the_release_before(marker_file, values);
                if (text) {
                    write_text(marker_file, *text);
                } else {
                    fs::remove(marker_file);
                }
                settle();
                EXPECT_EQ(user_file(), file);
                EXPECT_FALSE(fs::exists(marker_file));
                EXPECT_FALSE(fs::exists(values.parent_path() / kKdeSnapshotFile));
            }
        }
    }
}

// As on GNOME: the one record damaged with its kavrel and guardian gone, only ProxyType goes to none.
TEST_F(KdeProxyTest, ADamagedRecordWithNothingElseSwitchesOnlyTheProxyTypeOff) {
    const testkit::net::ClosedPort dead;
    const SystemProxyConfig ours{true, fmt::format("127.0.0.1:{}", dead.port()), kOurs.bypass};
    for (const auto& [user, file] : kCutStarts) {
        SCOPED_TRACE(user);
        put_user_file(file);
        ASSERT_TRUE(install_system_proxy(*core, ours));
        lets_go_of_its_writer(core);
        write_text(marker_file, "\x01\xfe not json");
        auto connected = read_text(kioslaverc);
        const auto type = connected.find("ProxyType=1\n");
        ASSERT_NE(type, std::string::npos) << connected;
        connected.replace(type, 12, "ProxyType=0\n");
        reopen();
        EXPECT_EQ(read_text(kioslaverc), connected);
        EXPECT_FALSE(fs::exists(marker_file));
    }
}

// A seal key lost while connected: the sealed records cannot be read, which the next start says in words;
// the values give back what they can, and connecting again works under a new key whose records read again.
TEST_F(KdeProxyTest, ALostSealKeyIsSaidAndANewOneMade) {
    const auto key = values.parent_path() / platform::kSealKeyName;
    put_user_file(kPlasmaManual);
    ASSERT_TRUE(install_system_proxy(*core, kOurs));
    ASSERT_TRUE(fs::exists(key));
    fs::remove(key);
    testing::internal::CaptureStderr();
    reopen();
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("khoá niêm phong đã mất"), std::string::npos) << said;
    EXPECT_EQ(read_text(kioslaverc).find("127.0.0.1 20000"), std::string::npos) << read_text(kioslaverc);
    EXPECT_FALSE(fs::exists(marker_file));
    put_user_file(kPlasmaPac);
    ASSERT_TRUE(install_system_proxy(*core, kOurs));
    expect_ours(*kOurs.server);
    EXPECT_TRUE(fs::exists(key)) << "a new key";
    EXPECT_TRUE(marker_record(marker_file, values)) << "sealed under the new key";
    testing::internal::CaptureStderr();
    reopen();
    EXPECT_EQ(testing::internal::GetCapturedStderr().find("khoá niêm phong"), std::string::npos);
    EXPECT_EQ(user_file(), kPlasmaPac);
}

// A marker of an earlier version, without its copy, and a damaged record: the values, as far as they go.
TEST_F(KdeProxyTest, ADamagedSnapshotFallsBackToTheValues) {
    put_user_file(kPlasmaPac);
    ASSERT_TRUE(install_system_proxy(*core, kOurs));
    auto marker = read_marker(marker_file);
    ASSERT_TRUE(marker && marker->desktop);
    marker->desktop.reset();
    ASSERT_TRUE(write_marker(marker_file, *marker));
    write_text(values.parent_path() / kKdeSnapshotFile, "not sealed");
    ASSERT_TRUE(restore_system_proxy(*core, kOurs.server));
    // The three values cannot say "PAC"; the entries they do not speak for keep what the user had.
    auto entries = read_proxy_entries(read_text(kioslaverc));
    EXPECT_EQ(entries.proxy_type, "0");
    EXPECT_EQ(entries.http, "http://old.corp 3128");
    EXPECT_EQ(entries.https, "");
    EXPECT_NE(read_text(kioslaverc).find("Proxy Config Script=http://wpad.corp/proxy.pac\n"),
              std::string::npos);
    EXPECT_NE(read_text(kioslaverc).find("[Cache]\nMaxCacheSize=51200\n"), std::string::npos);
}

TEST_F(KdeProxyTest, FailuresLeaveTheFileAlone) {
    put_user_file(kPlasmaManual);
    fs::create_directories(marker_file / "x");
    auto r = install_system_proxy(*core, kOurs);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("Không ghi được tệp: ")) << r.error();
    EXPECT_EQ(user_file(), kPlasmaManual) << "nothing changes before the user's entries are recorded";
    fs::remove_all(marker_file);

    fs::remove(kioslaverc);
    fs::create_directories(kioslaverc);
    auto read = port->get();
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), "Không đọc được cài đặt proxy (mã lỗi 21)");
    auto written = port->set(kOurs);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), "Không ghi được cài đặt proxy của KDE: Is a directory (os error 21)");
}

TEST_F(KdeProxyTest, ALinkedFileIsWrittenWhereItLies) {
    auto real = dir / "dotfiles" / "kioslaverc";
    write_text(real, kPlasmaManual);
    fs::create_directories(kioslaverc.parent_path());
    fs::create_symlink(real, kioslaverc);
    ASSERT_TRUE(install_system_proxy(*core, kOurs));
    EXPECT_TRUE(fs::is_symlink(kioslaverc));
    expect_ours(*kOurs.server);
    ASSERT_TRUE(restore_system_proxy(*core, kOurs.server));
    EXPECT_TRUE(fs::is_symlink(kioslaverc));
    EXPECT_EQ(read_text(real), kPlasmaManual);
}

// What KDE's own reader (kreadconfig5) gives for one entry of [Proxy Settings] with the user's kioslaverc and
// the system's folder of these tests.
std::string kde_reads(const fs::path& config_home, const fs::path& system_dir, std::string_view key) {
    auto r = testkit::run(
        {"/bin/sh", "-c",
         "XDG_CONFIG_HOME=\"$1\" XDG_CONFIG_DIRS=\"$2\" XDG_RUNTIME_DIR=\"$1\" exec kreadconfig5 "
         "--file kioslaverc --group 'Proxy Settings' --key \"$3\" 2>/dev/null",
         "sh", config_home.string(), system_dir.string(), std::string(key)});
    EXPECT_EQ(r.exit_code, 0) << "kreadconfig5 (libkf5config-bin) runs: " << r.out;
    if (r.out.ends_with('\n')) r.out.pop_back();
    return r.out;
}

// KDE's locks, the user's or an administrator's, as KConfig reads them: where KDE reads kavrel's entries the
// connection goes ahead, elsewhere it is refused with the file that locks them and nothing is written. Either
// way the user's file is the same bytes after the connection.
TEST_F(KdeProxyTest, KdeReadsOursOrTheConnectionIsRefused) {
    const std::string user_file_text = kioslaverc.string();
    const std::string system_file = (system_dir / "kioslaverc").string();
    struct Case {
        std::string name;
        std::string user;
        std::optional<std::string> system;   // the system's kioslaverc
        std::optional<std::string> refused;  // the cause after "Không đặt được proxy hệ thống: "
        bool kde_would_read = false;         // a refused case where KDE would still read ours
    };
    const std::string locked_user = "Cài đặt proxy của KDE bị khoá trong " + user_file_text;
    const std::string locked_system = "Cài đặt proxy của KDE bị khoá trong " + system_file;
    const Case cases[] = {
        {"no lock", kPlasmaManual, std::nullopt, std::nullopt},
        {"the system's defaults, unlocked", kPlasmaManual,
         "[Proxy Settings]\nProxyType=2\nProxy Config Script=http://wpad.corp/x.pac\nNoProxyFor=intranet\n",
         std::nullopt},
        {"a lock on another group", "[Cache][$i]\nMaxCacheSize=1\n\n[Proxy Settings]\nProxyType=0\n",
         std::nullopt, std::nullopt},
        {"a locked subgroup is another group", "[Proxy Settings][Sub][$i]\nProxyType=0\n", std::nullopt,
         std::nullopt},
        {"the user's group locked", "[Proxy Settings][$i]\nProxyType=0\n", std::nullopt, locked_user},
        {"the user's group locked, a second one open",
         "[Proxy Settings][$i]\nProxyType=2\n\n[Proxy Settings]\nhttpProxy=http://old 1\n", std::nullopt,
         locked_user},
        {"one of the user's entries locked", "[Proxy Settings]\nProxyType[$i]=0\nhttpProxy=http://old 1\n",
         std::nullopt, locked_user},
        {"locked with other options", "[Proxy Settings]\nNoProxyFor[$ie]=intranet\n", std::nullopt,
         locked_user},
        {"the user's whole file locked", "[$i]\n[Proxy Settings]\nProxyType=0\n", std::nullopt, locked_user,
         true},
        {"the administrator's group lock", kPlasmaManual, "[Proxy Settings][$i]\nProxyType=0\n",
         locked_system},
        {"the administrator's entry lock", kPlasmaManual, "[Proxy Settings]\nNoProxyFor[$i]=intranet\n",
         locked_system},
        {"the administrator locks the whole file", kPlasmaManual, "[$i]\n[General]\nx=1\n", locked_system},
        {"an entry deleted after ours", "[Proxy Settings]\nProxyType=0\nProxyType[$d]\n", std::nullopt,
         "KDE không đọc proxy của app từ " + user_file_text},
    };
    const KdeProxy ours = to_kde(kOurs);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        put_user_file(c.user);
        fs::remove_all(system_dir);
        if (c.system) write_text(system_dir / "kioslaverc", *c.system);

        auto done = install_system_proxy(*core, kOurs);
        if (!c.refused) {
            ASSERT_TRUE(done) << done.error();
            for (auto [key, field] : kKdeKeys)
                EXPECT_EQ(kde_reads(kioslaverc.parent_path(), system_dir, key),
                          kconfig_unescape(*(ours.*field)))
                    << key;
            ASSERT_TRUE(restore_system_proxy(*core, kOurs.server));
        } else {
            ASSERT_FALSE(done);
            EXPECT_EQ(done.error(), "Không đặt được proxy hệ thống: " + *c.refused);
            EXPECT_FALSE(fs::exists(marker_file));
            // KConfig itself, given the file as it would have been: it does not read ours (or, for the user's
            // own lock of the whole file, it would, and the lock is kept as KDE's writers keep it).
            auto scratch = dir / "scratch";
            write_text(scratch / "kioslaverc", write_proxy_entries(c.user, ours));
            EXPECT_EQ(kde_reads(scratch, system_dir, "ProxyType") == "1" &&
                          kde_reads(scratch, system_dir, "NoProxyFor") == kconfig_unescape(*ours.no_proxy),
                      c.kde_would_read);
        }
        EXPECT_EQ(user_file(), c.user);
    }
}

// kioslaverc.lock, KConfig's lock over kioslaverc: a live holder is waited for, a stale lock taken over, and
// whatever else lies there (damaged, not a file at all) never keeps the write back longer than the wait.
TEST(KConfigLockFile, WaitsForItsHolderAndTakesOverStaleOnes) {
    testkit::TempDir dir{"kavrel-kconfig-lock"};
    const fs::path file = dir / "kioslaverc";
    const fs::path lock = dir / "kioslaverc.lock";
    const fs::path elsewhere = dir / "elsewhere";
    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    // A live holder: a process of its own, named in the lock as KDE names it.
    pid_t holder = ::fork();
    if (holder == 0) {
        ::execl("/bin/sleep", "sleep", "60", nullptr);
        ::_exit(127);
    }
    for (int i = 0; i < 500 && fs::read_symlink(fmt::format("/proc/{}/exe", holder)).filename() != "sleep";
         ++i)
        std::this_thread::sleep_for(10ms);
    auto file_with = [](std::string content) {
        return [content](const fs::path& at) { write_text(at, content); };
    };
    enum class Outcome {
        Held,      // left as it is: the take fails with EWOULDBLOCK
        Taken,     // replaced by a lock file of ours
        Unlocked,  // nothing anyone can take: the take succeeds without a lock file, the folder left alone
    };
    struct Case {
        std::string name;
        std::function<void(const fs::path&)> put;
        Outcome outcome;
        bool old = false;      // written two minutes ago
        bool flocked = false;  // its flock held, as by a maker still busy with it
    };
    const std::string nameless = "nameless\nplasmashell\n" + std::string(host) + "\n";
    const Case cases[] = {
        {"a live holder", file_with(fmt::format("{}\nsleep\n{}\n", holder, host)), Outcome::Held},
        {"a holder gone", file_with("2147483646\nplasmashell\n" + std::string(host) + "\n"), Outcome::Taken},
        {"its process id now runs another program",
         file_with(fmt::format("{}\nsystemsettings\n{}\n", holder, host)), Outcome::Taken},
        {"another host's holder, older than KDE lets a lock live",
         file_with(fmt::format("{}\nsleep\nother-host\n", holder)), Outcome::Taken, true},
        {"another host's holder", file_with(fmt::format("{}\nsleep\nother-host\n", holder)), Outcome::Held},
        // Damaged: no process id to read, and nothing else to go by.
        {"a process id too long for any number",
         file_with("99999999999999999999999999\nplasmashell\n" + std::string(host) + "\n"), Outcome::Taken},
        {"a process id past the largest one",
         file_with("4294967297\nplasmashell\n" + std::string(host) + "\n"), Outcome::Taken},
        {"process id 0", file_with("0\nsleep\n" + std::string(host) + "\n"), Outcome::Taken},
        {"a negative process id", file_with("-1\nsleep\n" + std::string(host) + "\n"), Outcome::Taken},
        {"not a number", file_with(nameless), Outcome::Taken},
        {"empty", file_with(""), Outcome::Taken},
        {"bytes of no text", file_with(std::string("\x00\xff\xfe\n\x01", 5)), Outcome::Taken},
        {"larger than any lock", file_with(std::string(100000, '7')), Outcome::Taken},
        {"damaged and old, but someone still holds its flock", file_with(""), Outcome::Held, true, true},
        // Not a file: never a lock of KDE's.
        {"a symbolic link to a file", [&](const fs::path& at) { fs::create_symlink(elsewhere, at); },
         Outcome::Taken},
        {"a symbolic link to nowhere", [&](const fs::path& at) { fs::create_symlink(dir / "nowhere", at); },
         Outcome::Taken},
        {"a symbolic link to a folder",
         [&](const fs::path& at) { fs::create_directory_symlink(dir.path(), at); }, Outcome::Taken},
        {"a FIFO", [](const fs::path& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); }, Outcome::Taken},
        {"an empty folder", [](const fs::path& at) { fs::create_directory(at); }, Outcome::Taken},
        {"a folder with a file in it",
         [](const fs::path& at) {
             fs::create_directory(at);
             write_text(at / "kept", "the user's");
         },
         Outcome::Unlocked},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_text(elsewhere, "not ours to touch");
        c.put(lock);
        if (c.old) {
            auto old = fs::file_time_type::clock::now() - std::chrono::minutes(2);
            fs::last_write_time(lock, old);
        }
        const std::string before = fs::is_regular_file(fs::symlink_status(lock)) ? read_text(lock) : "";
        platform::OwnedFd maker;
        if (c.flocked) {
            maker = platform::OwnedFd(::open(lock.c_str(), O_RDONLY | O_CLOEXEC));
            ASSERT_EQ(::flock(maker.get(), LOCK_EX), 0);
        }
        // What a held lock is waited for: a damaged one is taken within the same wait, once it is a second
        // old.
        const auto wait = c.outcome == Outcome::Held ? 300ms : 5000ms;
        const auto started = std::chrono::steady_clock::now();
        {
            auto taken = KConfigLock::take(file, wait);
            EXPECT_EQ(taken.has_value(), c.outcome != Outcome::Held) << (taken ? 0 : taken.error());
            EXPECT_LT(std::chrono::steady_clock::now() - started, wait + 1s);
            EXPECT_EQ(read_text(elsewhere), "not ours to touch") << "a link is never followed";
            if (c.outcome == Outcome::Taken) {
                EXPECT_EQ(fs::symlink_status(lock).type(), fs::file_type::regular);
                auto text = read_text(lock);
                EXPECT_TRUE(text.starts_with(std::to_string(::getpid()) + "\n")) << text;
            } else if (c.outcome == Outcome::Held) {
                EXPECT_EQ(taken.error(), EWOULDBLOCK);
                EXPECT_EQ(read_text(lock), before) << "a held lock is left alone";
            }
        }
        if (c.outcome == Outcome::Taken) {
            EXPECT_FALSE(fs::exists(fs::symlink_status(lock))) << "given up";
        } else if (c.outcome == Outcome::Unlocked) {
            EXPECT_EQ(read_text(lock / "kept"), "the user's");
        }
        maker.reset();
        fs::remove_all(lock);
    }
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
}

// Plasma saving kioslaverc while the connection changes it: with both keeping to the lock, nothing either
// wrote is lost.
TEST_F(KdeProxyTest, APlasmaSaveAtTheSameMomentIsKept) {
    put_user_file(kPlasmaManual);
    // kwriteconfig5 (KDE's own writer, libkf5config-bin) saves one entry per run, 30 times over.
    auto plasma = std::async(std::launch::async, [&] {
        auto r = testkit::run(
            {"/bin/sh", "-c",
             "for i in $(seq 30); do XDG_CONFIG_HOME=\"$1\" XDG_RUNTIME_DIR=\"$1\" kwriteconfig5 "
             "--file kioslaverc --group Saved --key k$i $i 2>/dev/null || exit 1; done",
             "sh", kioslaverc.parent_path().string()});
        return r.exit_code;
    });
    for (int i = 0; i < 15; ++i) {
        ASSERT_TRUE(install_system_proxy(*core, kOurs));
        ASSERT_TRUE(restore_system_proxy(*core, kOurs.server));
    }
    ASSERT_EQ(plasma.get(), 0) << "kwriteconfig5 runs";
    const std::string text = read_text(kioslaverc);
    for (int i = 1; i <= 30; ++i)
        EXPECT_NE(text.find(fmt::format("k{}={}\n", i, i)), std::string::npos) << "Plasma's save " << i;
    EXPECT_EQ(read_proxy_entries(text), read_proxy_entries(kPlasmaManual)) << "the user's proxy is back";
    EXPECT_FALSE(fs::exists(kioslaverc.string() + ".lock"));
}

// Applied to no desktop, the port leaves kioslaverc alone.
TEST_F(KdeProxyTest, WithoutADesktopKioslavercIsLeftAlone) {
    put_user_file(kPlasmaManual);
    LinuxSystemProxy off(values, false, DesktopSession{"KDE", kioslaverc, {}});
    ASSERT_TRUE(off.set(kOurs));
    EXPECT_EQ(user_file(), kPlasmaManual);
    EXPECT_EQ(*off.get(), kOurs);
}

// KIO's reparse signals on the session bus, seen from a connection of the test's own.
class KioSignals {
  public:
    KioSignals() {
        context_ = g_main_context_new();
        g_main_context_push_thread_default(context_);
        const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
        bus_ = g_dbus_connection_new_for_address_sync(
            address ? address : "",
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
        if (bus_ != nullptr) {
            g_dbus_connection_signal_subscribe(bus_, nullptr, "org.kde.KIO.Scheduler",
                                               "reparseSlaveConfiguration", "/KIO/Scheduler", nullptr,
                                               G_DBUS_SIGNAL_FLAGS_NONE, &KioSignals::on, this, nullptr);
            // A round trip: the subscription is in place before anything else is sent.
            GVariant* id = g_dbus_connection_call_sync(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                       "org.freedesktop.DBus", "GetId", nullptr, nullptr,
                                                       G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
            if (id != nullptr) g_variant_unref(id);
        }
        g_main_context_pop_thread_default(context_);
    }
    ~KioSignals() {
        if (bus_ != nullptr) {
            g_dbus_connection_close_sync(bus_, nullptr, nullptr);
            g_object_unref(bus_);
        }
        while (g_main_context_iteration(context_, FALSE)) {
        }
        g_main_context_unref(context_);
    }
    KioSignals(const KioSignals&) = delete;
    KioSignals& operator=(const KioSignals&) = delete;

    bool connected() const { return bus_ != nullptr; }
    // The signals seen (each with the one empty text Plasma sends), waiting a while for at least `wanted`.
    int seen(int wanted) {
        auto deadline = std::chrono::steady_clock::now() + 5s;
        while (true) {
            while (g_main_context_iteration(context_, FALSE)) {
            }
            if (count_ >= wanted || std::chrono::steady_clock::now() >= deadline) return count_;
            std::this_thread::sleep_for(10ms);
        }
    }

  private:
    static void on(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                   GVariant* parameters, gpointer self) {
        const gchar* text = nullptr;
        if (g_variant_is_of_type(parameters, G_VARIANT_TYPE("(s)"))) g_variant_get(parameters, "(&s)", &text);
        if (text != nullptr && text[0] == '\0') ++static_cast<KioSignals*>(self)->count_;
    }

    GMainContext* context_ = nullptr;
    GDBusConnection* bus_ = nullptr;
    int count_ = 0;
};

constexpr const char* kOnTheBus = "KAVREL_TEST_KDE_BUS";
constexpr const char* kKilledChild = "KAVREL_TEST_KDE_KILLED";

// A real system-proxy connection (the real engine) on Plasma: connected, kioslaverc points at the engine and
// running programs are told; after a disconnect, and after the program was killed while connected and started
// again, the file is the user's own again, byte for byte.
class KdeOnTheBus : public ::testing::Test {
  protected:
    void SetUp() override {
        const char* root = std::getenv(kOnTheBus);
        if (root == nullptr) GTEST_SKIP() << "runs in a child with a private session bus";
        engine = testkit::require_engine();
        if (!engine) return;
        dir = root;
    }
    void open_connectable() {
        open_proxy_core(
            core, dir,
            std::make_shared<LinuxSystemProxy>(dir / "config" / "vn.telmor.kavrel" / "internet-settings.json",
                                               true, DesktopSession{"KDE", kioslaverc(), {}}),
            engine);
    }
    fs::path kioslaverc() const { return dir / "config" / "kioslaverc"; }
    void expect_ours() {
        auto entries = read_proxy_entries(read_text(kioslaverc()));
        EXPECT_EQ(entries.proxy_type, "1");
        EXPECT_TRUE(entries.http && entries.http->starts_with("http://127.0.0.1 "))
            << entries.http.value_or("");
    }

    std::optional<fs::path> engine;
    fs::path dir;
    rt::Runtime rt;
    std::shared_ptr<AppCore> core;
};

TEST_F(KdeOnTheBus, ConnectDisconnectKillAndStartAgain) {
    if (!engine) return;
    KioSignals signals;
    ASSERT_TRUE(signals.connected());
    write_text(kioslaverc(), kPlasmaManual);
    open_connectable();
    model::Proxy proxy{"p", "127.0.0.1", 9, model::protocol::Socks5{std::nullopt, std::nullopt}};
    auto id = *core->store.lock()->add(proxy, std::nullopt, std::nullopt);

    auto s = rt.block_on(core::connect(core, id));
    ASSERT_TRUE(s) << s.error();
    expect_ours();
    EXPECT_EQ(signals.seen(1), 1);
    ASSERT_TRUE(rt.block_on(core::disconnect(core)));
    EXPECT_EQ(read_text(kioslaverc()), kPlasmaManual);
    EXPECT_EQ(signals.seen(2), 2);

    // Killed while connected: a child connects the same data folder, then is killed outright.
    core.reset();
    auto killed = testkit::run({"/usr/bin/env", std::string(kKilledChild) + "=" + std::to_string(id),
                                fs::read_symlink("/proc/self/exe").string(),
                                "--gtest_filter=KdeOnTheBus.ConnectedUntilKilled"});
    EXPECT_EQ(killed.exit_code, -1) << killed.out;
    EXPECT_NE(killed.out.find("connected, killing"), std::string::npos) << killed.out;
    expect_ours();
    EXPECT_EQ(signals.seen(3), 3);

    open_connectable();  // started again
    EXPECT_EQ(read_text(kioslaverc()), kPlasmaManual);
    EXPECT_FALSE(fs::exists(dir / "data" / "system-proxy.json"));
    EXPECT_EQ(signals.seen(4), 4);
}

TEST_F(KdeOnTheBus, ConnectedUntilKilled) {
    const char* id = std::getenv(kKilledChild);
    if (!engine || id == nullptr) GTEST_SKIP() << "the killed child of ConnectDisconnectKillAndStartAgain";
    open_connectable();
    auto s = rt.block_on(core::connect(core, std::stoll(id)));
    ASSERT_TRUE(s) << s.error();
    std::printf("connected, killing\n");
    std::fflush(stdout);
    ::kill(::getpid(), SIGKILL);
}

constexpr const char* kCutDir = "KAVREL_TEST_KDE_CUT_DIR";
constexpr const char* kCutMover = "KAVREL_TEST_KDE_CUT";

// A move of ours (the first connect, a reconnect on the same port or a new one) cut at each of its steps, by
// a throw and by a SIGKILL of kavrel (a process of its own with its real guardian): the guardian alone, or
// the next start once both were killed, gives the user's kioslaverc back byte for byte, as KDE's own reader
// sees it, with no loopback address of ours.
TEST_F(KdeProxyTest, AMoveCutAtAnyStepEndsAsTheUserLeftIt) {
    if (!have_kwriteconfig()) GTEST_SKIP() << "no kwriteconfig5 / kreadconfig5 (libkf5config-bin)";
    const DesktopSession session{"KDE", kioslaverc, {system_dir}};
    const Settles settles = {{"the guardian",
                              [&] {
                                  guardian_restores(core, GuardJob{marker_file, values, session});
                              }},
                             {"the next start", [&] { reopen(); }}};
    const auto config_home = kioslaverc.parent_path();
    for (const auto& [user, file] : kCutStarts) {
        SCOPED_TRACE(user);
        put_user_file(file);
        const std::string reads = kde_reads(config_home, "ProxyType") + kde_reads(config_home, "httpProxy");
        auto prepare = [&, &file = file] { put_user_file(file); };
        auto check = [&, &file = file] {
            EXPECT_EQ(user_file(), file);
            EXPECT_EQ(kde_reads(config_home, "ProxyType") + kde_reads(config_home, "httpProxy"), reads);
        };
        cut_each_move(*port, core, marker_file, settles, prepare, check);
        core.reset();
        ::setenv(kCutDir, dir.path().c_str(), 1);
        kill_each_move(
            "KdeCut.MovedUntilKilled", kCutMover, marker_file, prepare,
            [&] {
                reopen();
                core.reset();
            },
            [&, &file = file] { return user_file() == file; }, check);
        ::unsetenv(kCutDir);
        reopen();
    }
}

// A reconnect on a new port whose write fails after its marker (the values file, the record, or kioslaverc
// itself after the record, on a full disk) fails and says so, and leaves the user's file, never the address
// before; the connect's end (release_system_proxy) leaves it so.
TEST_F(KdeProxyTest, AMoveWhoseWriteFailsLeavesTheUsersSetting) {
    for (const auto& [at, what] : kFullDisks) {
        for (const auto& [user, file] : kCutStarts) {
            SCOPED_TRACE(std::string(what) + " / " + user);
            put_user_file(file);
            ASSERT_TRUE(install_system_proxy(*core, kOurs));
            std::expected<void, std::string> moved;
            with_full_disk(*port, at, [&] { moved = install_system_proxy(*core, kCutAgain); });
            ASSERT_FALSE(moved);
            // A record that cannot be written is said as the file's failure: nothing was set.
            EXPECT_TRUE(moved.error().starts_with(
                at == MoveStep::Watched ? "Không ghi được tệp: " : "Không đặt được proxy hệ thống: "))
                << moved.error();
            EXPECT_EQ(user_file(), file);
            release_system_proxy(*core);
            EXPECT_EQ(user_file(), file);
            EXPECT_FALSE(fs::exists(marker_file));
        }
    }
}

// A full disk under the config and data folders (filesystems of their own, kioslaverc on the config one) at
// each file a move writes and at kioslaverc: the failure is said, the file ends as the user had it, and a
// Disconnect once space is freed leaves it so.
TEST(KdeOnSmallDisks, AFullDiskAtEachWrite) {
    testkit::TempDir dir{"kavrel-kde-full"};
    SmallDisks disks({dir / "config", dir / "data"});
    if (!disks.mounted()) GTEST_SKIP() << "no filesystem of its own can be mounted here";
    const fs::path kioslaverc = dir / "config" / "kioslaverc";
    auto port =
        std::make_shared<LinuxSystemProxy>(dir / "config" / "vn.telmor.kavrel" / "internet-settings.json",
                                           true, DesktopSession{"KDE", kioslaverc, {dir / "xdg"}});
    std::shared_ptr<AppCore> core;
    open_proxy_core(core, dir.path(), port);
    for (const auto& [user, file] : kCutStarts) {
        SCOPED_TRACE(user);
        full_disk_at_each_write(
            *port, core, dir.path(),
            [&] {
                fs::remove(kioslaverc);
                if (file) write_text(kioslaverc, *file);
            },
            [&] { return fs::exists(kioslaverc) ? read_text(kioslaverc) : std::string("(no file)"); });
    }
}

// The kavrel the test above kills in the middle of a move, over the test's folder.
TEST(KdeCut, MovedUntilKilled) {
    const char* root = std::getenv(kCutDir);
    if (root == nullptr || std::getenv(kCutMover) == nullptr)
        GTEST_SKIP() << "the killed kavrel of AMoveCutAtAnyStepEndsAsTheUserLeftIt";
    const fs::path dir = root;
    auto port = std::make_shared<LinuxSystemProxy>(
        dir / "config" / "vn.telmor.kavrel" / "internet-settings.json", true,
        DesktopSession{"KDE", dir / "config" / "kioslaverc", {dir / "xdg"}}, KAVREL_PROXY_GUARD);
    std::shared_ptr<AppCore> core;
    open_proxy_core(core, dir, port);
    move_until_killed(*port, *core, kCutMover);
}

TEST(KdeSession, RunOnAPrivateSessionBus) {
    if (!testkit::sing_box_path() && !testkit::require_engine()) return;
    testkit::TempDir root{"kavrel-kde-bus"};
    auto r = testkit::run({"dbus-run-session", "--", "/usr/bin/env",
                           std::string(kOnTheBus) + "=" + root.path().string(),
                           fs::read_symlink("/proc/self/exe").string(),
                           "--gtest_filter=KdeOnTheBus.ConnectDisconnectKillAndStartAgain"});
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_NE(r.out.find("[  PASSED  ] 1 test."), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("SKIPPED"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace kavrel::core::test
