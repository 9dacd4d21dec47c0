// The update client against a loopback HTTPS feed with a throwaway signing key: the manifest and address
// rules, the check and its partial decision, the download with its events and refusals, and the hand-off.
#include <gtest/gtest.h>
#include <sodium.h>

#include <fmt/format.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <future>
#include <mutex>
#include <nlohmann/json.hpp>

#include "harness.hpp"
#include "kavrel/core/startup/tasks.hpp"
#include "kavrel/core/update/check.hpp"
#include "kavrel/core/update/download.hpp"
#include "kavrel/core/update/install.hpp"
#include "kavrel/core/update/manifest.hpp"
#include "kavrel/json/parse.hpp"
#include "kavrel/testkit/testkit.hpp"
#include "kavrel/testkit/web.hpp"
#include "kavrel/text/base64.hpp"
#include "kavrel/text/hex.hpp"
#include "kavrel/update_sign/hash.hpp"

namespace kavrel::commands::test {
namespace {

namespace up = core::update;

// Used for the public key and for signatures. A 64-byte signature comes out as 88 characters
// ending in "==", which is why the tests below expect a length of 88 and cut to 86 to lose the
// padding.
std::string b64(const unsigned char* p, std::size_t n) {
    return text::encode_base64(std::span(p, n));
}

// Gives the 32-byte digest as 64 hex characters. The tests use it both to fill the manifest and to
// work out the expected result, so it must hash the exact bytes that are served or installed.
std::string sha256_hex(std::string_view data) {
    unsigned char d[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(d, reinterpret_cast<const unsigned char*>(data.data()), data.size());
    return text::to_hex(d);
}

// A throwaway signing key: the verifying half goes into the configuration under test.
struct Signer {
    unsigned char pk[crypto_sign_PUBLICKEYBYTES];
    unsigned char sk[crypto_sign_SECRETKEYBYTES];
    // sodium_init returns 1 when the library is already initialised, so only a negative result is
    // a failure. It has to come before the key pair is generated. Every test that builds a Signer
    // gets a new key, so a signature from one test never verifies in another.
    Signer() {
        if (sodium_init() < 0) throw std::runtime_error("sodium");
        crypto_sign_keypair(pk, sk);
    }
    std::string key() const { return b64(pk, sizeof pk); }
    // Signs the message as given, without hashing it first. The null argument is the optional
    // length output, not needed because a detached signature always has crypto_sign_BYTES bytes.
    std::string sign(std::string_view message) const {
        unsigned char sig[crypto_sign_BYTES];
        crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(message.data()),
                             message.size(), sk);
        return b64(sig, sizeof sig);
    }
};

// Keeps the update offers and the download progress and ignores every other event. The mutex is
// needed because the update loop is spawned on the runtime and can report while the test body is
// still running.
class RecordingEvents : public core::EventSink {
  public:
    void check_progress(const core::CheckProgress&) override {}
    void check_done(const core::CheckDone&) override {}
    void delete_progress(const core::DeleteProgress&) override {}
    void backup_progress(const core::BackupProgress&) override {}
    void status(const core::Status&) override {}
    void update_available(const core::UpdateInfo& info) override {
        std::lock_guard lock(mutex);
        offers.push_back(info);
    }
    // The loop test calls this while it holds the clock's mutex, so the lock order is clock first,
    // then events. Taking them the other way round elsewhere could deadlock.
    std::size_t offer_count() {
        std::lock_guard lock(mutex);
        return offers.size();
    }
    // The streaming test passes this to download_update inside a lambda; calls are kept in order
    // and with duplicates, so that test can compare the complete sequence.
    void update_progress(std::uint64_t done, std::uint64_t total) {
        std::lock_guard lock(mutex);
        progress.emplace_back(done, total);
    }
    std::mutex mutex;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> progress;
    std::vector<core::UpdateInfo> offers;
};

// Serves both as the path in the configured update address and as the route target on the test web
// server. The two must stay identical or the check would not reach the manifest.
const std::string kFeedTarget = "/?r=cap-nhat&ung-dung=kavrel";
// For version 2.0.0 with partial set this gives
// "/?r=tai-cong-khai&ung-dung=kavrel&so=2.0.0&loai=ban-va". The last parameter is what separates
// the partial package's address from the full installer's.
std::string download_target(std::string_view version, bool partial = false) {
    return "/?r=tai-cong-khai&ung-dung=kavrel&so=" + std::string(version) + (partial ? "&loai=ban-va" : "");
}

class UpdateTest : public ::testing::Test {
  protected:
    // The declaration order of these members matters: the certificates and the web server are
    // created inside this directory, and the server is given a pointer to ca. Destruction runs in
    // reverse, so the server goes first and the directory last.
    testkit::TempDir dir{"kavrel-update"};
    testkit::TestCa ca = testkit::make_test_ca(dir / "ca");
    testkit::WebStandin web{dir / "web", "[]", &ca};
    Signer signer;
    // Shared with the core through the platform, so the test can go on reading what was recorded
    // while the core still holds its own reference.
    std::shared_ptr<RecordingEvents> events = std::make_shared<RecordingEvents>();
    // The size is asserted literally in several tests. It is not a multiple of 65536, so the last
    // progress report falls on a short remainder instead of a regular step.
    std::string package = std::string(1000000, 'k');

    // Builds a core that believes it runs the given version, asks the test feed, verifies with
    // this test's key and accepts the test certificate authority. Call serve or set_routes before
    // anything that asks the feed, since the server starts with no routes.
    std::unique_ptr<Harness> harness(std::string version = "1.0.0") {
        core::CoreConfig config;
        config.version = version;
        config.update_url = web.url(kFeedTarget);
        config.update_key = signer.key();
        config.ca_bundle = ca.ca_cert;
        config.install_dir = dir / "install";
        // The partial package test writes an installed file here right after this call, and
        // opening an output stream does not create missing directories.
        std::filesystem::create_directories(config.install_dir);
        core::CorePlatform platform;
        platform.events = events;
        return std::make_unique<Harness>(std::move(platform), std::move(config));
    }

    // Hashes the body and signs a message made from the application name, the version and that
    // hash, so the entry is valid only for this version and these bytes. A caller that wants a
    // refusal changes one thing afterwards.
    std::string file_entry(std::string_view version, std::string_view body) {
        auto sha = sha256_hex(body);
        return fmt::format(R"({{"url":"{}","coByte":{},"sha256":"{}","chuKy":"{}"}})",
                           web.url(download_target(version)), body.size(), sha,
                           signer.sign(update_sign::signed_message_for("kavrel", version, sha)));
    }

    // The feed answers a manifest for version with the package as its full installer.
    void serve(std::string_view version, std::string extra_routes = "", std::string manifest_tail = "") {
        // The notes carry spaces on both sides so the check test can see them trimmed to "Ghi
        // chú". manifest_tail lands just before the closing brace, so a non-empty one must begin
        // with a comma.
        auto manifest =
            fmt::format(R"({{"ungDung":"kavrel","phienBan":"{}","ghiChu":"  Ghi chú  ","tep":{}{}}})",
                        version, file_entry(version, package), manifest_tail);
        // Rewritten on every call, so a test that wants damaged bytes must overwrite the file
        // after serve, when the manifest already holds the hash of the good package.
        std::ofstream(dir / "package.bin", std::ios::binary) << package;
        // The manifest goes through a JSON string dump because the route list is itself JSON and
        // the body's quotes need escaping. The 16384-byte chunk sets the rhythm the progress test
        // counts on. extra_routes follows the last route, so it too must begin with a comma.
        web.set_routes(fmt::format(R"([{{"target":"{}","body":{}}},
            {{"target":"{}","body_file":"{}","chunk":16384}}{}])",
                                   kFeedTarget, nlohmann::json(manifest).dump(), download_target(version),
                                   (dir / "package.bin").string(), extra_routes));
    }
};

// A download address is accepted only on the feed's own origin and with exactly the expected
// parameters, each once. Here the expected version is always 2.0 and only the partial flag varies.
TEST(UpdateRules, DownloadAddresses) {
    auto anchor = *url::parse("https://cap-nhat.example.com/?r=cap-nhat&ung-dung=kavrel");
    struct Case {
        std::string text;
        bool partial;
        bool ok;
    };
    // Upper case and an explicit port 443 still name the same origin as the anchor, so the
    // accepted cases also prove that host case and the default port are normalised before
    // comparing.
    const std::string base = "https://CAP-NHAT.example.com:443";
    // Parameter order, a percent-encoded name (%72 is "r") and a trailing "&" make no difference.
    // A repeated or unknown parameter, other letter case in a value, a fragment, even an empty
    // one, user information, another path, port, scheme or version are refused. The partial flag
    // has to agree with loai=ban-va in both directions.
    const Case cases[] = {
        {base + "?so=2.0&ung-dung=kavrel&r=tai-cong-khai", false, true},
        {base + "/?%72=tai-cong-khai&ung-dung=kavrel&so=2.0", false, true},
        {base + "/?r=Tai-cong-khai&ung-dung=kavrel&so=2.0", false, false},
        {base + "/?r=tai-cong-khai&ung-dung=kavrel&so=2.0&", false, true},
        {base + "/?r=tai-cong-khai&r=tai-cong-khai&ung-dung=kavrel&so=2.0", false, false},
        {base + "/?r=tai-cong-khai&ung-dung=kavrel&so=2.0&x=1", false, false},
        {base + "/?r=tai-cong-khai&ung-dung=kavrel&so=2.0&loai=ban-va", false, false},
        {base + "/?r=tai-cong-khai&ung-dung=kavrel&so=2.0&loai=ban-va", true, true},
        {base + "/?r=tai-cong-khai&ung-dung=kavrel&so=2.0", true, false},
        {"http://cap-nhat.example.com/?r=tai-cong-khai&ung-dung=kavrel&so=2.0", false, false},
        {"https://cap-nhat.example.com:8443/?r=tai-cong-khai&ung-dung=kavrel&so=2.0", false, false},
        {"https://other.example.com/?r=tai-cong-khai&ung-dung=kavrel&so=2.0", false, false},
        {base + "/?r=tai-cong-khai&ung-dung=kavrel&so=2.0#", false, false},
        {"https://u@cap-nhat.example.com/?r=tai-cong-khai&ung-dung=kavrel&so=2.0", false, false},
        {base + "/x?r=tai-cong-khai&ung-dung=kavrel&so=2.0", false, false},
        {base + "/?r=tai-cong-khai&ung-dung=kavrel&so=1.0", false, false},
        {"/?r=tai-cong-khai&ung-dung=kavrel&so=2.0", false, false},
    };
    for (const auto& c : cases) {
        auto r = up::check_download_url(c.text, anchor, "kavrel", "2.0", c.partial);
        EXPECT_EQ(r.has_value(), c.ok) << c.text;
        // Every refusal gives the same error, so a caller cannot tell from it which rule failed.
        if (!r) {
            EXPECT_EQ(r.error(), up::kBadDownloadUrl);
        }
    }
}

// Covers only the shape of the manifest. The values in the entry are mere letters, such as "u" for
// the address, and still pass, because sizes, hashes, signatures and addresses are judged later by
// the check.
TEST(UpdateRules, ManifestReading) {
    const std::string tep = R"({"url":"u","coByte":1,"sha256":"s","chuKy":"k"})";
    struct Case {
        std::string text;
        bool ok;
    };
    // Unknown members, white space after the object and null for the optional banVa and ghiChu are
    // accepted. A duplicate or absent tep, a version given as a number, a fractional or negative
    // size, a byte order mark, text after the object and empty input are refused.
    const Case cases[] = {
        {R"({"ungDung":"kavrel","phienBan":"2.0","tep":)" + tep + "}", true},
        {R"({"ungDung":"kavrel","phienBan":"2.0","tep":)" + tep + ",\"x\":[1,{}]}\r\n", true},
        {R"({"ungDung":"kavrel","phienBan":"2.0","tep":)" + tep + ",\"banVa\":null,\"ghiChu\":null}", true},
        {R"({"ungDung":"kavrel","phienBan":"2.0","tep":)" + tep + ",\"tep\":" + tep + "}", false},
        {R"({"ungDung":"kavrel","phienBan":"2.0"})", false},
        {R"({"ungDung":"kavrel","phienBan":2,"tep":)" + tep + "}", false},
        {R"({"ungDung":"kavrel","phienBan":"2.0","tep":{"url":"u","coByte":1.5,"sha256":"s","chuKy":"k"}})",
         false},
        {R"({"ungDung":"kavrel","phienBan":"2.0","tep":{"url":"u","coByte":-1,"sha256":"s","chuKy":"k"}})",
         false},
        {"\xEF\xBB\xBF"
         R"({"ungDung":"kavrel","phienBan":"2.0","tep":)" +
             tep + "}",
         false},
        {R"({"ungDung":"kavrel","phienBan":"2.0","tep":)" + tep + "} x", false},
        {"", false},
    };
    for (const auto& c : cases) {
        auto m = up::read_manifest(c.text);
        EXPECT_EQ(m.has_value(), c.ok) << c.text;
        if (!m) {
            EXPECT_EQ(m.error(), up::kOdd);
        }
    }
}

TEST_F(UpdateTest, CheckAnswersEveryOutcome) {
    auto h = harness("1.0.0");
    serve("2.0.0");
    // The answer is JSON text and the comparison is on the raw string, so the order of the fields
    // is pinned along with their values.
    auto info = h->call("check_update");
    ASSERT_TRUE(info) << info.error();
    EXPECT_TRUE(info->starts_with(R"({"available":true,"current":"1.0.0","latest":"2.0.0","notes":"Ghi chú",)"
                                  R"("size":1000000,)"))
        << *info;
    EXPECT_NE(info->find(R"("partial":false,"fullSize":1000000,"error":null,"checkedAt":)"),
              std::string::npos)
        << *info;
    {
        // The block ends the lock on the update state before the next check_update, which has to
        // change that same state.
        auto u = h->core().update.lock();
        EXPECT_TRUE(u->pending);
    }

    struct Case {
        std::string name;
        std::string routes;
        std::string error;
    };
    // Replaces the whole route list with one answer for the feed address; the argument is the rest
    // of the route object, without braces.
    auto feed = [&](std::string rest) { return "[{\"target\":\"" + kFeedTarget + "\"," + rest + "}]"; };
    // The body limit is 65536 bytes: one more space is refused as too large, while exactly 65536
    // is read in full and then fails as odd data because it holds no manifest. The redirect is
    // reported as status 302 rather than followed.
    const Case cases[] = {
        {"404", feed(R"("status":404)"), "Chưa có bản phát hành công khai trên máy chủ cập nhật"},
        {"429", feed(R"("status":429)"), "Máy chủ cập nhật đang bận (hỏi quá nhiều lần), hãy thử lại sau"},
        {"204", feed(R"("status":204)"), "Máy chủ cập nhật trả mã HTTP 204"},
        {"empty", feed(R"("body":"")"), "Máy chủ cập nhật trả dữ liệu lạ"},
        {"oversized", feed(R"("body":")" + std::string(65537, ' ') + "\""),
         "Không đọc được trả lời của máy chủ cập nhật: trả về quá lớn"},
        {"at the limit", feed(R"("body":")" + std::string(65536, ' ') + "\""),
         "Máy chủ cập nhật trả dữ liệu lạ"},
        {"redirect away", feed(R"("status":302,"headers":{"Location":"https://localhost:1/"})"),
         "Máy chủ cập nhật trả mã HTTP 302"},
    };
    // The offer from the successful check above is still pending when the first case runs, so that
    // case is the one that sees an offer being cleared. Keep the good check ahead of this loop.
    for (const auto& c : cases) {
        web.set_routes(c.routes);
        auto r = h->call("check_update");
        // A feed failure is not a failed command: the call succeeds and the reason travels in the
        // "error" field, with the fields about the new version set to null.
        ASSERT_TRUE(r) << c.name;
        EXPECT_NE(
            r->find("\"available\":false,\"current\":\"1.0.0\",\"latest\":null,\"notes\":null,\"size\":null,"
                    "\"partial\":false,\"fullSize\":null,\"error\":" +
                    nlohmann::json(c.error).dump()),
            std::string::npos)
            << c.name << ": " << *r;
        auto u = h->core().update.lock();
        EXPECT_FALSE(u->pending) << c.name << ": a failed check clears the offer";
    }
}

// Each manifest is wrong in one place and otherwise valid, so the error returned shows which check
// caught it.
TEST_F(UpdateTest, ManifestChecksInTheirOrder) {
    auto h = harness("1.0.0");
    // Serves the body as the manifest, runs a check and boils the answer down to the error text,
    // or "ok" when the error is null.
    auto manifest_with = [&](std::string body) {
        web.set_routes("[{\"target\":\"" + kFeedTarget + "\",\"body\":" + nlohmann::json(body).dump() + "}]");
        auto r = h->call("check_update");
        auto v = nlohmann::json::parse(*r);
        return v["error"].is_null() ? std::string("ok") : v["error"].get<std::string>();
    };
    auto good = file_entry("2.0.0", package);
    // The application name is compared with letter case. The next three break the version: five
    // parts, a suffix, and 18446744073709551616, which is 2 to the power 64 and so one more than a
    // 64-bit part can hold.
    EXPECT_EQ(manifest_with(R"({"ungDung":"Kavrel","phienBan":"2.0.0","tep":)" + good + "}"), up::kOdd);
    EXPECT_EQ(manifest_with(R"({"ungDung":"kavrel","phienBan":"2.0.0.0.1","tep":)" + good + "}"), up::kOdd);
    EXPECT_EQ(manifest_with(R"({"ungDung":"kavrel","phienBan":"2.0.0-beta","tep":)" + good + "}"), up::kOdd);
    EXPECT_EQ(manifest_with(R"({"ungDung":"kavrel","phienBan":"18446744073709551616","tep":)" + good + "}"),
              up::kOdd);
    auto sha = sha256_hex(package);
    auto sig = signer.sign(update_sign::signed_message_for("kavrel", "2.0.0", sha));
    // Takes the size as text so that a case can put any number into the JSON, and pastes the
    // signature in raw so that an escape sequence in it reaches the JSON parser.
    auto tep = [&](std::string url, std::string size, std::string hash, std::string chuky) {
        return fmt::format(
            R"({{"ungDung":"kavrel","phienBan":"2.0.0","tep":{{"url":"{}","coByte":{},"sha256":"{}","chuKy":"{}"}}}})",
            url, size, hash, chuky);
    };
    auto url2 = web.url(download_target("2.0.0"));
    EXPECT_EQ(manifest_with(tep(url2, "0", sha, sig)), up::kOdd);
    // One byte above 300 MiB, since 300 * 1048576 is 314572800. Together with the zero above it
    // marks both ends of the refused sizes.
    EXPECT_EQ(manifest_with(tep(url2, "314572801", sha, sig)), up::kOdd);
    // The length is right at 64 characters, so it is the upper case that makes this hash odd.
    EXPECT_EQ(manifest_with(tep(url2, "1000000", std::string(64, 'A'), sig)), up::kOdd);
    EXPECT_EQ(manifest_with(tep(url2, "1000000", sha, sig.substr(0, 86))), up::kOdd) << "padding is required";
    // The doubled backslash puts a JSON escape into the manifest, which becomes a real newline
    // after the signature once parsed.
    EXPECT_EQ(manifest_with(tep(url2, "1000000", sha, sig + "\\n")), "ok") << "white space around is trimmed";
    EXPECT_EQ(manifest_with(tep(web.url(download_target("2.0.0")) + "#", "1000000", sha, sig)),
              up::kBadDownloadUrl);
    // Signed with the right key over the right hash, but as a partial package with no required
    // files. It must not pass for a full installer, which shows that the two kinds of message
    // differ.
    auto patch_sig = signer.sign(update_sign::patch_message_for("kavrel", "2.0.0", sha, {}));
    EXPECT_EQ(manifest_with(tep(url2, "1000000", sha, patch_sig)), up::kBadPackageSignature);
    // "AAAA" decodes to three bytes, too short for a public key, so the key is refused even though
    // the signature itself is good.
    EXPECT_EQ(
        up::verify_package_signature("AAAA", "kavrel", "2.0.0", sha, *update_sign::decode_signature(sig))
            .error(),
        up::kBadKey);
}

// The partial package depends on the installed files twice: when the check chooses a package and
// again when the download starts.
TEST_F(UpdateTest, PartialPackageOnlyWhileInstalledFilesMatch) {
    auto h = harness("1.0.0");
    std::ofstream(dir / "install" / "kavrel", std::ios::binary) << "old program";
    std::string patch_body(300000, 'p');
    std::ofstream(dir / "patch.bin", std::ios::binary) << patch_body;
    // Maps a file name to the hash it must have in the install directory. The same map goes into
    // the signed message and into yeuCau, and the two must agree for the signature to verify.
    update_sign::RequiredFiles req{{"kavrel", sha256_hex("old program")}};
    auto psha = sha256_hex(patch_body);
    // Begins with a comma because serve appends it to the manifest's members.
    auto patch = fmt::format(
        R"(,"banVa":{{"url":"{}","coByte":{},"sha256":"{}","chuKy":"{}","yeuCau":{{"kavrel":"{}"}}}})",
        web.url(download_target("2.0.0", true)), patch_body.size(), psha,
        signer.sign(update_sign::patch_message_for("kavrel", "2.0.0", psha, req)), req["kavrel"]);
    serve("2.0.0",
          fmt::format(R"(,{{"target":"{}","body_file":"{}"}})", download_target("2.0.0", true),
                      (dir / "patch.bin").string()),
          patch);
    auto info = nlohmann::json::parse(*h->call("check_update"));
    EXPECT_EQ(info["partial"], true);
    // "size" is what will be downloaded, here the 300000 bytes of the patch, while "fullSize"
    // stays at the 1000000 bytes of the full installer.
    EXPECT_EQ(info["size"], patch_body.size());
    EXPECT_EQ(info["fullSize"], package.size());

    // The installed file changes after the check: the download refuses the partial package and drops the
    // offer; the next attempt checks again and takes the full installer.
    std::ofstream(dir / "install" / "kavrel", std::ios::binary) << "changed program";
    // Runs on the partial offer left by the check above, whose required hash no longer fits the
    // file on disk.
    auto first = h->runtime.block_on(up::download_update(h->core(), h->runtime, nullptr));
    ASSERT_FALSE(first);
    EXPECT_EQ(first.error(), up::kInstallFilesChanged);
    auto second = h->runtime.block_on(up::download_update(h->core(), h->runtime, nullptr));
    ASSERT_TRUE(second) << second.error();
    EXPECT_FALSE(second->partial);
    EXPECT_EQ(second->file.filename(), "Kavrel-2.0.0-setup.exe");

    info = nlohmann::json::parse(*h->call("check_update"));
    EXPECT_EQ(info["partial"], false) << "one changed required file drops the partial package";
}

TEST_F(UpdateTest, DownloadStreamsWithProgressAndRefusesWhatDoesNotMatch) {
    auto h = harness("1.0.0");
    serve("2.0.0");
    // No check_update came first, so the download has to ask the feed itself before it can fetch
    // anything.
    auto ok = h->runtime.block_on(
        up::download_update(h->core(), h->runtime, [&](auto d, auto t) { events->update_progress(d, t); }));
    ASSERT_TRUE(ok) << ok.error();
    EXPECT_EQ(ok->file, h->core().paths.update_dir / "Kavrel-2.0.0-setup.exe");
    EXPECT_EQ(ok->sha256, sha256_hex(package));
    // The sequence opens with 0, goes on in steps of 65536 up to 983040 (15 steps) and closes with
    // 1000000, 17 entries in all.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> want{{0, 1000000}};
    for (std::uint64_t d = 65536; d < 1000000; d += 65536) want.emplace_back(d, 1000000);
    want.emplace_back(1000000, 1000000);
    EXPECT_EQ(events->progress, want) << "every fourth 16 KiB chunk, and the end";
    // These values fit one hundredth of the total with a floor of 65536: 10000000 gives 100000,
    // 6553700 gives 65537, and 6553600 sits exactly on the floor. The 1000000-byte package would
    // give only 10000, so the floor applies to it.
    EXPECT_EQ(up::progress_step(10000000), 100000u);
    EXPECT_EQ(up::progress_step(6553700), 65537u);
    EXPECT_EQ(up::progress_step(6553600), 65536u);

    struct Case {
        std::string name;
        std::string route;  // the download route's extra fields
        std::string error;
    };
    // In the first case the server announces 1000001 bytes while the manifest says 1000000, so the
    // size is wrong even though the file behind it is good.
    const Case cases[] = {
        {"announced one more", R"("content_length":1000001)",
         "Bộ cài tải về không đúng dung lượng đã công bố, đã xoá"},
        {"404", R"("status":404)", "Máy chủ trả mã HTTP 404 khi tải Bộ cài"},
    };
    for (const auto& c : cases) {
        // The manifest stays valid and only the download route gets the extra fields, so the
        // failure comes from the transfer and not from the check.
        web.set_routes(
            fmt::format(R"([{{"target":"{}","body":{}}},{{"target":"{}","body_file":"{}",{}}}])", kFeedTarget,
                        nlohmann::json(fmt::format(R"({{"ungDung":"kavrel","phienBan":"2.0.0","tep":{}}})",
                                                   file_entry("2.0.0", package)))
                            .dump(),
                        download_target("2.0.0"), (dir / "package.bin").string(), c.route));
        auto r = h->runtime.block_on(up::download_update(h->core(), h->runtime, nullptr));
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error(), c.error) << c.name;
        // The whole folder must be gone, including the installer that the successful download
        // above left there.
        EXPECT_FALSE(std::filesystem::exists(h->core().paths.update_dir)) << c.name;
    }

    // One changed byte: the whole file arrives, then the hash refuses it and the folder goes.
    serve("2.0.0");
    std::string changed = package;
    changed[500] = 'x';
    // Same length as the original, so the size check passes and only the hash can refuse it. This
    // has to follow serve, which writes the good package and signs its hash.
    std::ofstream(dir / "package.bin", std::ios::binary) << changed;
    auto bad = h->runtime.block_on(up::download_update(h->core(), h->runtime, nullptr));
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), "Bộ cài tải về sai mã SHA-256, đã xoá");
    EXPECT_FALSE(std::filesystem::exists(h->core().paths.update_dir));
}

TEST_F(UpdateTest, OneDownloadAtATime) {
    auto h = harness("1.0.0");
    // The permit stays held until the end of the test. No routes are set, yet the answer is
    // "busy", so the gate is tried before the feed's answer can matter.
    auto permit = h->core().update_gate.try_acquire();
    auto r = h->runtime.block_on(up::download_update(h->core(), h->runtime, nullptr));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), up::kDownloadBusy);
}

// The feed offers a valid, correctly signed package of the version already running. Equal is not
// newer, so nothing is downloaded.
TEST_F(UpdateTest, NothingNewerIsNotInstalled) {
    auto h = harness("2.0.0");
    serve("2.0.0");
    auto r = h->runtime.block_on(up::download_update(h->core(), h->runtime, nullptr));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), up::kNothingNewer);
}

// The service as the hand-off sees it.
class ScriptedService : public core::ServiceControl {
  public:
    core::ServiceState state_now{true, true};
    // Empty means the service cannot be reached, and request then returns an error instead of a
    // response.
    std::optional<ipc::Response> reply;
    std::vector<ipc::Request> requests;
    core::ServiceState state() override { return state_now; }
    rt::Task<std::expected<ipc::Response, std::string>> request(ipc::Request r) override {
        // Recorded before the reply is decided, so a request that fails is still visible to the
        // test.
        requests.push_back(r);
        if (!reply) co_return std::unexpected(std::string("Không kết nối được dịch vụ nền"));
        co_return *reply;
    }
};

TEST_F(UpdateTest, HandOffToTheServiceOrTheElevatedInstaller) {
    struct Case {
        std::string name;
        core::ServiceState state;
        std::optional<ipc::Response> reply;
        bool elevated_ok;
        std::optional<std::string> answer_error;
        bool elevated_called;
        bool exits;
        std::string fallback_line;  // on standard error before the elevated installer, "" for none
    };
    // Only a clear answer from the service settles the matter: a start ends the app, and a refusal
    // is passed on without trying the elevated installer. When the service is stopped, unreachable
    // or answers with something unexpected, the elevated installer takes over and the reason is
    // printed first.
    const Case cases[] = {
        {"started",
         {true, true},
         ipc::Response(ipc::response::UpdateStarted{}),
         true,
         std::nullopt,
         false,
         true,
         ""},
        {"refused",
         {true, true},
         ipc::Response(ipc::response::Error{"Bản cập nhật không mới hơn."}),
         true,
         "Bản cập nhật không mới hơn.",
         false,
         false,
         ""},
        {"not running",
         {true, false},
         std::nullopt,
         true,
         std::nullopt,
         true,
         true,
         "cập nhật im lặng qua dịch vụ nền không được (Dịch vụ nền không chạy), dùng bộ cài có xác thực "
         "pkexec\n"},
        {"unreachable",
         {true, true},
         std::nullopt,
         true,
         std::nullopt,
         true,
         true,
         "cập nhật im lặng qua dịch vụ nền không được (Không kết nối được dịch vụ nền), dùng bộ cài có xác "
         "thực "
         "pkexec\n"},
        {"odd reply",
         {true, true},
         ipc::Response(ipc::response::Hello{}),
         false,
         std::string(up::kElevationRefused),
         true,
         false,
         "cập nhật im lặng qua dịch vụ nền không được (Dịch vụ nền trả lời không hợp lệ), dùng bộ cài có xác "
         "thực "
         "pkexec\n"},
    };
    for (const auto& c : cases) {
        auto service = std::make_shared<ScriptedService>();
        service->state_now = c.state;
        service->reply = c.reply;
        core::CoreConfig config;
        config.version = "1.0.0";
        config.update_url = web.url(kFeedTarget);
        config.update_key = signer.key();
        config.ca_bundle = ca.ca_cert;
        core::CorePlatform platform;
        platform.service = service;
        // Built by hand because harness() has no way to pass a service. Each case has its own
        // core, so no offer or download carries over.
        Harness h(std::move(platform), std::move(config));
        serve("2.0.0");
        // A marker left from before. The core is not connected, so it must be gone afterwards
        // whatever the outcome of the hand-off.
        std::ofstream(h.core().paths.reconnect_file) << "{}";
        bool elevated = false;
        std::promise<void> exited;
        auto exited_future = exited.get_future();
        up::InstallHooks hooks;
        // A promise can be fulfilled only once, so a second call to this hook would throw.
        hooks.exit_app = [&] { exited.set_value(); };
        hooks.run_elevated = [&](const up::DownloadedUpdate& u) -> std::expected<void, std::string> {
            elevated = true;
            // The package must already be on disk when the elevated installer is asked to run it.
            EXPECT_TRUE(std::filesystem::exists(u.file));
            if (c.elevated_ok) return {};
            return std::unexpected(std::string(up::kElevationRefused));
        };
        auto shared = h.context().core;
        // Capturing must be closed again before the checks below, so that their own failure
        // messages are not swallowed.
        testing::internal::CaptureStderr();
        auto r = h.runtime.block_on(up::install_update(shared, h.runtime, std::move(hooks)));
        std::string said = testing::internal::GetCapturedStderr();
        if (c.fallback_line.empty())
            EXPECT_EQ(said.find("dùng bộ cài"), std::string::npos) << c.name << ": " << said;
        else
            EXPECT_NE(said.find(c.fallback_line), std::string::npos) << c.name << ": " << said;
        EXPECT_EQ(r.has_value(), !c.answer_error) << c.name;
        if (!r && c.answer_error) {
            EXPECT_EQ(r.error(), *c.answer_error) << c.name;
        }
        EXPECT_EQ(elevated, c.elevated_called) << c.name;
        // The exit may come a little after install_update returns, so an expected one gets up to 3
        // seconds. Otherwise the zero wait only looks at whether it has happened by now.
        EXPECT_EQ(exited_future.wait_for(std::chrono::seconds(c.exits ? 3 : 0)) == std::future_status::ready,
                  c.exits)
            << c.name;
        EXPECT_FALSE(std::filesystem::exists(h.core().paths.reconnect_file))
            << c.name << ": not connected, so no reconnect marker";
        // A stopped service is left out. For a running one the first request must carry the update
        // itself.
        if (c.state.running && !service->requests.empty()) {
            auto* u = std::get_if<ipc::UpdateRequest>(&service->requests[0]);
            ASSERT_TRUE(u) << c.name;
            EXPECT_EQ(u->version, "2.0.0");
            EXPECT_EQ(u->kind, ipc::UpdateKind::Full);
            // 64 signature bytes in base64 with padding, so the service receives the encoded form.
            EXPECT_EQ(u->signature.size(), 88u);
        }
    }
}

// Only the argument list is built; nothing is run and the paths need not exist. Required files
// come at the end as name=hash.
TEST(UpdateRules, ElevatedInstallerRunsOurOwnProgram) {
    up::DownloadedUpdate u;
    u.file = "/home/u/.local/share/vn.telmor.kavrel/update/Kavrel-2.0.0-update.exe";
    u.version = "2.0.0";
    u.sha256 = std::string(64, 'a');
    u.partial = true;
    u.required_files = {{"kavrel", std::string(64, 'b')}};
    auto argv = up::elevated_installer_argv("/usr/bin/pkexec", "/opt/kavrel", u);
    // Fatal on purpose, because the lines below index into the list.
    ASSERT_GE(argv.size(), 4u);
    EXPECT_EQ(argv[0], "/usr/bin/pkexec");
    EXPECT_EQ(argv[1], "/opt/kavrel/kavrel-service") << "never the downloaded file itself";
    EXPECT_EQ(argv.back(), "kavrel=" + std::string(64, 'b'));
}

// A stand-in pkexec at PATH that runs BODY (shell) and exits with CODE.
void stand_in(const std::filesystem::path& path, const std::string& body, int code) {
    // The temporary stream is closed at the end of this statement. That matters because Linux
    // refuses to execute a file that is still open for writing.
    std::ofstream(path) << "#!/bin/sh\n" << body << "\nexit " << code << "\n";
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
}

// Names a package file without creating it, which is enough because the scripted pkexec ignores
// its arguments.
up::DownloadedUpdate some_update(const testkit::TempDir& dir) {
    up::DownloadedUpdate u;
    u.file = dir / "Kavrel-2.0.0-setup";
    u.version = "2.0.0";
    u.sha256 = std::string(64, 'a');
    return u;
}

// The elevated installer's answers, through a stand-in pkexec that exits with a chosen code (126: the user
// dismissed the authentication dialog, 127: not authorised). A pkexec whose end cannot be waited for has
// not installed anything: a failure, never a success.
TEST(UpdateRules, ElevatedInstallerAnswersByPkexecExit) {
    testkit::TempDir dir;
    auto u = some_update(dir);
    const std::string refused =
        "Chưa cài bản mới: cần đồng ý quyền quản trị (hộp thoại xác thực của hệ thống) để cài. Bấm cập nhật "
        "lại "
        "khi sẵn sàng";
    struct Case {
        const char* name;
        std::optional<int> exit;  // none: no pkexec in its place
        bool wait_fails;
        std::optional<std::string> want_error;
    };
    // The error text holds the exit code and a system error number. Exit 3 gives 3/0; with no exit
    // code the first part is -1, followed by 2 (ENOENT) when pkexec is missing or 10 (ECHILD) when
    // waiting for it fails. In that last case the script itself exits with 0, yet the answer must
    // be a failure.
    const Case cases[] = {
        {"installed", 0, false, std::nullopt},
        {"dismissed", 126, false, refused},
        {"not authorised", 127, false, refused},
        {"installer failed", 3, false, "Không chạy được bộ cài bản mới (mã lỗi 3/0)"},
        {"missing", std::nullopt, false, "Không chạy được bộ cài bản mới (mã lỗi -1/2)"},
        {"wait failed", 0, true, "Không chạy được bộ cài bản mới (mã lỗi -1/10)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new directory for each case, so the "missing" case cannot find the script of the one
        // before it.
        testkit::TempDir bin;
        const std::string place = (bin / "pkexec").string();
        if (c.exit) stand_in(place, "", *c.exit);
        // The view points into place, which therefore has to outlive the call.
        const std::string_view places[] = {place};
        std::optional<testkit::ChildrenReapedAway> reaped;
        if (c.wait_fails) reaped.emplace();
        auto r = up::run_installer_elevated("/opt/kavrel", u, places);
        // Ends the interference with child processes before the results are checked and before the
        // next case starts its own child.
        reaped.reset();
        EXPECT_EQ(r.has_value(), !c.want_error);
        if (!r && c.want_error) {
            EXPECT_EQ(r.error(), *c.want_error);
        }
    }
}

// pkexec runs our program as root: it is taken from its fixed places in their order, never from the user's
// PATH, and gets no descriptor of ours but the standard streams.
TEST(UpdateRules, PkexecComesFromItsPlacesAndInheritsNothing) {
    testkit::TempDir dir;
    auto u = some_update(dir);
    const auto report = dir / "report";
    // The script appends its own path and whether descriptor 200 exists in its process. Every copy
    // writes to the same report, so the report shows which one ran and how many times.
    const std::string said =
        "echo \"$0 $([ -e /proc/$$/fd/200 ] && echo inherited || echo clean)\" >>" + report.string();
    std::filesystem::create_directories(dir / "path");
    std::filesystem::create_directories(dir / "first");
    std::filesystem::create_directories(dir / "second");
    stand_in(dir / "path" / "pkexec", said, 0);
    std::ofstream(dir / "first" / "pkexec") << "not a program\n";  // in its place, but not executable
    stand_in(dir / "second" / "pkexec", said, 0);
    const std::string missing = (dir / "missing" / "pkexec").string();
    const std::string first = (dir / "first" / "pkexec").string();
    const std::string second = (dir / "second" / "pkexec").string();
    // The search has to pass over a place that does not exist and a file that cannot be executed
    // before it reaches the third.
    const std::string_view places[] = {missing, first, second};

    int file = ::open(report.c_str(), O_RDONLY | O_CREAT, 0600);  // inheritable on purpose
    // dup2 never carries over the close-on-exec flag, so 200 would reach the child unless the
    // launcher closes it. The fixed number is the one the script looks for.
    ASSERT_EQ(::dup2(file, 200), 200);
    ::close(file);
    const char* old_path = std::getenv("PATH");
    // Copied because the setenv below may invalidate the pointer that getenv returned.
    std::string saved = old_path ? old_path : "";
    ::setenv("PATH", (dir / "path").c_str(), 1);
    auto r = up::run_installer_elevated("/opt/kavrel", u, places);
    auto found = up::find_pkexec();
    ::setenv("PATH", saved.c_str(), 1);
    ::close(200);

    // Checked only after PATH is restored and descriptor 200 is closed, since a fatal assertion
    // returns at once and would leave both changed for later tests.
    ASSERT_TRUE(r) << r.error();
    std::ifstream in(report);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Exactly one line: the script in "second" ran once without the descriptor, and the one on
    // PATH did not run at all.
    EXPECT_EQ(all, second + " clean\n");
    // The product's places: pkexec where the system keeps it, or none, whatever PATH holds.
    if (found) {
        EXPECT_TRUE(*found == "/usr/bin/pkexec" || *found == "/bin/pkexec") << *found;
    }
}

}  // namespace
}  // namespace kavrel::commands::test

namespace kavrel::commands::test {
namespace {

// A test clock for the update loop: every wait is recorded with the offers seen so far, the step runs, and
// the fourth wait never ends.
struct LoopClock {
    std::mutex mutex;
    // Pairs the requested delay with the number of offers made before that wait, which lets one
    // list prove both the timing and the order of the checks.
    std::vector<std::pair<std::chrono::seconds, std::size_t>> waits;
    // Called with the index of the wait, starting at 0. It must be set before the loop is spawned.
    std::function<void(std::size_t)> step;
    std::promise<void> done;
    // Nobody cancels this token, so waiting on it parks the loop.
    rt::CancellationToken never;
};

// The parameters are taken by value so that they live in the coroutine's own frame for as long as
// it is suspended.
rt::Task<void> clock_wait(std::shared_ptr<LoopClock> clock, std::function<std::size_t()> offers,
                          std::chrono::seconds d) {
    std::size_t index = 0;
    {
        // Held only while recording. It is released before the step runs and before the coroutine
        // can suspend, so the test body can take it while the loop is parked.
        std::lock_guard lock(clock->mutex);
        index = clock->waits.size();
        clock->waits.emplace_back(d, offers());
    }
    clock->step(index);
    // Waits 0, 1 and 2 return at once, so no real time passes. Wait 3 fulfils the promise, once
    // only, and then never returns.
    if (index < 3) co_return;
    clock->done.set_value();
    co_await clock->never.cancelled();
}

TEST_F(UpdateTest, LoopChecksAfterTheFirstDelayThenEveryIntervalWhileOn) {
    auto h = harness("1.0.0");
    serve("2.0.0");
    auto core = h->context().core;
    {
        // The inner block gives the settings back before the loop starts, because the loop and the
        // step need them too.
        auto s = core->settings.lock();
        s->auto_check_update = false;
    }
    auto clock = std::make_shared<LoopClock>();
    // Index 1 is the wait after the first pass. That pass found the check switched off, so the
    // first offer can come only from the second pass.
    clock->step = [core](std::size_t index) {
        // Switched on after the first pass: the check comes at the next tick, not at once.
        if (index != 1) return;
        auto s = core->settings.lock();
        s->auto_check_update = true;
    };
    auto done = clock->done.get_future();
    auto offers = [e = events] { return e->offer_count(); };
    h->runtime.spawn(core::update_check_loop(
        core, h->runtime, [clock, offers](std::chrono::seconds d) { return clock_wait(clock, offers, d); }));
    // Once this returns the loop is parked in its fourth wait, so the recorded lists no longer
    // change.
    done.wait();

    using std::chrono::seconds;
    // The first wait is 10 seconds and the others 43200 seconds, which is 12 hours. Pass one is
    // switched off and leaves the count at 0; passes two and three each announce the offer, so the
    // last two waits see 1 and 2.
    std::vector<std::pair<seconds, std::size_t>> want{
        {seconds(10), 0}, {seconds(43200), 0}, {seconds(43200), 1}, {seconds(43200), 2}};
    std::lock_guard lock(clock->mutex);
    EXPECT_EQ(clock->waits, want) << "while a newer version is offered, every pass announces it";
    std::lock_guard offers_lock(events->mutex);
    ASSERT_EQ(events->offers.size(), 2u);
    EXPECT_TRUE(events->offers[0].available);
    EXPECT_EQ(events->offers[0].latest, "2.0.0");
}

}  // namespace
}  // namespace kavrel::commands::test
