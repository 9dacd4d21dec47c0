// The whole update path: the program downloads a signed package from a loopback HTTPS feed, checks it and
// hands it to the real kavrel-service (the test build trusting a throwaway key) over its socket.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <future>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "harness.hpp"
#include "kavrel/core/connect/service_client.hpp"
#include "kavrel/core/update/install.hpp"
#include "kavrel/platform/peer_cred.hpp"
#include "kavrel/service_update/marker.hpp"
#include "kavrel/testkit/web.hpp"
#include "kavrel/update_sign/message.hpp"
#include "service_program.hpp"
#include "test_key.hpp"
#include "test_support.hpp"

namespace kavrel::service {
namespace {

namespace fs = std::filesystem;
namespace up = core::update;
using service_update::testing::read_file;
using service_update::testing::sha256_of;
using service_update::testing::Signer;
using service_update::testing::wait_for;

const std::string kFeedTarget = "/?r=cap-nhat&ung-dung=kavrel";
const std::string kDownloadTarget = "/?r=tai-cong-khai&ung-dung=kavrel&so=1.10.1";

// A test starts the service, publishes a manifest and package with serve(), then runs install() on
// the Harness from program_trusting(). The signer given to serve() signs the package and the one
// given to program_trusting() sets what the program accepts, so a test can make the program and
// the service disagree.
class HandOff : public ::testing::Test {
  protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "needs root: the service runs as root";
        // The service records the client's session for the relaunch: give this process one, as a log-in
        // would.
        if (!platform::session_of(::getpid())) {
            // Writing loginuid makes the kernel give this process a new audit session, which the
            // marker is later compared with.
            std::ofstream("/proc/self/loginuid") << ::getuid();
        }
        fs::create_directories(dir_ / "run");
        // The script writes its arguments to a .tmp file and then renames it, so ran() is complete
        // from the moment it exists and a waiting test can read it at once.
        installer_ = "#!/bin/sh\necho \"$@\" > '" + ran().string() + ".tmp' && mv '" + ran().string() +
                     ".tmp' '" + ran().string() + "'\n";
    }
    fs::path ran() const { return dir_ / "installer-ran"; }
    fs::path socket() const { return dir_ / "run" / "service.sock"; }
    fs::path program() const { return testkit::build_dir() / "tests/update/testkey/kavrel-service"; }

    // The feed offers 1.10.1 with the installer signed by signer.
    void serve(const Signer& signer) {
        // The signature covers the version and this hash, so both must match what the manifest
        // says. Doubled braces in the format string come out as single ones.
        const auto sha = sha256_of(installer_);
        auto manifest = fmt::format(
            R"({{"ungDung":"kavrel","phienBan":"1.10.1","tep":{{"url":"{}","coByte":{},"sha256":"{}","chuKy":"{}"}}}})",
            web_.url(kDownloadTarget), installer_.size(), sha,
            signer.sign(update_sign::signed_message("1.10.1", sha)));
        std::ofstream(dir_ / "package.bin", std::ios::binary) << installer_;
        // The manifest is JSON itself but travels as the body string of a route, so dump() quotes
        // and escapes it once more.
        web_.set_routes(fmt::format(R"([{{"target":"{}","body":{}}},{{"target":"{}","body_file":"{}"}}])",
                                    kFeedTarget, nlohmann::json(manifest).dump(), kDownloadTarget,
                                    (dir_ / "package.bin").string()));
    }

    // The program as installed beside the service, trusting signer's key for its own download checks.
    std::unique_ptr<commands::test::Harness> program_trusting(const Signer& signer) {
        core::CoreConfig config;
        // One step below the 1.10.1 on offer, so the feed's version counts as newer.
        config.version = "1.10.0";
        config.update_url = web_.url(kFeedTarget);
        config.update_key = signer.public_key();
        config.ca_bundle = ca_.ca_cert;
        config.install_dir = program().parent_path();
        std::ofstream(dir_ / "unit") << "[Service]\n";
        core::CorePlatform platform;
        platform.service = std::make_shared<core::LinuxServiceControl>(
            core::ServiceEndpoint{socket(), std::string(ipc::kServiceUnit), dir_ / "unit"});
        return std::make_unique<commands::test::Harness>(std::move(platform), std::move(config));
    }

    struct Outcome {
        std::expected<void, std::string> answer;
        bool elevated = false;
        bool exited = false;
    };
    Outcome install(commands::test::Harness& h) {
        Outcome out;
        std::promise<void> exited;
        // The exit hook refers to the promise, so both live in this frame until the wait below is
        // over.
        auto exited_future = exited.get_future();
        up::InstallHooks hooks;
        hooks.exit_app = [&] { exited.set_value(); };
        // Takes the place of the elevated run: it reports success but starts nothing, so a
        // fallback shows only in the flag.
        hooks.run_elevated = [&](const up::DownloadedUpdate&) -> std::expected<void, std::string> {
            out.elevated = true;
            return {};
        };
        out.answer = h.runtime.block_on(up::install_update(h.context().core, h.runtime, std::move(hooks)));
        // After a success the wait ends as soon as the hook fires, within 5 seconds; after a
        // refusal the whole second passes to show that the program stays open.
        out.exited =
            exited_future.wait_for(std::chrono::seconds(out.answer ? 5 : 1)) == std::future_status::ready;
        return out;
    }

    // Must come before ca_ and web_, which build their folders inside it; members are destroyed in
    // reverse order, so the folder outlives both.
    testkit::TempDir dir_{"update-handoff"};
    testkit::TestCa ca_ = testkit::make_test_ca(dir_ / "ca");
    testkit::WebStandin web_{dir_ / "web", "[]", &ca_};
    Signer release_ = test_release_signer();
    std::string installer_;
};

TEST_F(HandOff, TheServiceRunsTheDownloadedPackageAndTheProgramExits) {
    ServiceProgram service(program(), dir_.path(), socket());
    ASSERT_TRUE(wait_for([&] { return fs::exists(socket()); })) << read_file(dir_ / "console.txt");
    serve(release_);
    auto h = program_trusting(release_);
    auto out = install(*h);
    ASSERT_TRUE(out.answer) << out.answer.error() << "\n" << read_file(dir_ / "state/service/service.log");
    EXPECT_TRUE(out.exited);
    EXPECT_FALSE(out.elevated);
    // The answer does not prove that the script has finished, so wait for its file.
    ASSERT_TRUE(wait_for([&] { return fs::exists(ran()); }));
    EXPECT_EQ(read_file(ran()), "/S\n");
    auto marker = service_update::parse_marker(read_file(dir_ / "state/update/chay-lai.json"));
    ASSERT_TRUE(marker);
    EXPECT_EQ(marker->version, "1.10.1");
    // The session is that of the client, here this test process, and not the service's own.
    EXPECT_EQ(marker->session, platform::session_of(::getpid()).value_or(0));
}

TEST_F(HandOff, AServiceRefusalIsShownAndNothingElseRunsThePackage) {
    ServiceProgram service(program(), dir_.path(), socket());
    ASSERT_TRUE(wait_for([&] { return fs::exists(socket()); })) << read_file(dir_ / "console.txt");
    // The program trusts a key the service does not: the service's word stands.
    Signer other;
    // Signing with the key the program trusts gets the package past the program's own check, so
    // the refusal below comes from the service.
    serve(other);
    auto h = program_trusting(other);
    auto out = install(*h);
    ASSERT_FALSE(out.answer);
    EXPECT_EQ(out.answer.error(), "Bản cập nhật không có chữ ký hợp lệ của ZEVRIN, đã dừng.");
    // A refusal must not lead to the elevated route, which would be a second way to run the same
    // package.
    EXPECT_FALSE(out.elevated);
    EXPECT_FALSE(out.exited);
    EXPECT_FALSE(fs::exists(ran()));
    EXPECT_FALSE(fs::exists(dir_ / "state/update/chay-lai.json"));
}

}  // namespace
}  // namespace kavrel::service
