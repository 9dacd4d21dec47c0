/*
 * Runs the service's socket server with the real update module inside the test process and sends
 * it install orders as root or as an unprivileged user. Service sets up the folders, the
 * controller and the listening socket, then serves on its own thread until it is destroyed. Each
 * order names a package file that a Signer has signed, and its answer comes back through Client
 * and parse(). The tests compare the reply with what is left on disk: the marker, the copied
 * installer and the file the package script writes when it runs. The last test needs no server and
 * calls make_update_handler directly.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>

#include "controller.hpp"
#include "kavrel/service_update/marker.hpp"
#include "kavrel/testkit/testkit.hpp"
#include "log.hpp"
#include "paths.hpp"
#include "pipe_server.hpp"
#include "test_support.hpp"
#include "update_client.hpp"
#include "update_module.hpp"

namespace kavrel::service {
namespace {

namespace fs = std::filesystem;
using service_update::testing::names_in;
using service_update::testing::read_file;
using service_update::testing::sha256_of;
using service_update::testing::Signer;
using service_update::testing::wait_for;
using service_update::testing::write_file;

// The engine is not part of these tests: every engine operation fails.
class IdleBackend final : public Backend {
  public:
    std::expected<void, std::string> write_config(const json::Doc&) override { return no(); }
    void remove_config() override {}
    std::string random_secret() override { return "0"; }
    std::expected<std::uint16_t, std::string> free_port() override { return std::unexpected("none"); }
    std::expected<void, std::string> check(const std::vector<std::string>&) override { return no(); }
    std::expected<std::unique_ptr<SingBoxProcess>, std::string> spawn(
        const std::vector<std::string>&) override {
        return std::unexpected("none");
    }
    std::expected<void, std::string> firewall_enable(bool) override { return no(); }
    void firewall_disable() override {}
    std::expected<void, std::string> firewall_allow_tun() override { return no(); }
    std::uint64_t now_unix() override { return 0; }

  private:
    // Serves the operations that return no value; those that return one build their own
    // std::unexpected.
    static std::expected<void, std::string> no() { return std::unexpected("none"); }
};

// The service's socket server with the real update module, in this process.
class Service {
  public:
    // Brings the parts up in order of need: folders, controller, handlers, socket, and last the
    // thread that uses them all. A failure to prepare the folders or bind the socket throws, which
    // fails the test at once.
    Service(const fs::path& root, std::optional<std::string> verify_key)
        : paths_(Paths::make(root / "install", root / "state")) {
        fs::create_directories(paths_.install_dir);
        if (auto prepared = paths_.prepare(); !prepared) throw std::runtime_error(prepared.error());
        // The function that would build an engine config fails too, so the controller can never
        // bring up a proxy here.
        auto [controller, actor] = Controller::start(
            runtime_, std::make_unique<IdleBackend>(),
            [](const model::Proxy&, const singbox::RunOptions&) -> std::expected<json::Doc, std::string> {
                return std::unexpected("none");
            },
            std::make_shared<SystemClock>());
        // Kept so that the destructor can wait for the controller's actor to finish.
        actor_ = std::move(actor);
        auto config = service_update::UpdateConfig::make(paths_.update_dir, paths_.install_dir);
        // With no key given, the one UpdateConfig::make put in stays in force.
        if (verify_key) config.verify_key = *verify_key;
        handlers_.emplace(conn::Handlers{controller, make_update_handler(paths_, log_, config)});
        // Clients of other users must reach the socket.
        fs::permissions(root, fs::perms(0755));
        fs::create_directories(root / "run");
        // Set explicitly because the mode create_directories gives depends on the umask, and other
        // users need the execute bit to reach the socket.
        fs::permissions(root / "run", fs::perms(0755));
        socket_ = root / "run" / "service.sock";
        // Bound before the server thread starts, so a bind error is reported here and tests can
        // connect right after construction without waiting for the socket.
        auto listener = Listener::bind(socket_);
        if (!listener) throw std::runtime_error(listener.error());
        listener_.emplace(std::move(*listener));
        options_.socket_path = socket_;
        // Only root and the one unprivileged user the tests act as may connect.
        options_.allowed = [](const platform::PeerCred& peer) {
            return peer.uid == 0 || peer.uid == kNobody;
        };
        // The thread uses this object's members by reference, so it starts only once all of them
        // are set.
        server_ = std::thread([this] { serve(runtime_, *listener_, *handlers_, options_, stop_, [] {}); });
    }
    // The order matters: the server must stop and be joined before the controller it calls is shut
    // down, and the actor is waited for last. Destroying a thread that was not joined would end
    // the whole test program.
    ~Service() {
        stop_.raise();
        server_.join();
        handlers_->controller.shutdown_sync();
        actor_.wait();
    }
    const fs::path& socket() const { return socket_; }
    const Paths& paths() const { return paths_; }

  private:
    // Members are destroyed from the bottom up, so the handlers go before the runtime, paths and
    // log they were made with.
    Log log_;
    Paths paths_;
    rt::Runtime runtime_;
    std::future<void> actor_;
    std::optional<conn::Handlers> handlers_;
    fs::path socket_;
    std::optional<Listener> listener_;
    ServerOptions options_;
    StopSignal stop_;
    std::thread server_;
};

class InstallOverSocket : public ::testing::Test {
  protected:
    void SetUp() override {
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root: the service runs as root and clients as other users";
        // The unprivileged client must be able to pass through this folder and downloads to open
        // the package itself.
        fs::permissions(dir_.path(), fs::perms(0755));
        fs::create_directories(dir_ / "downloads");
        fs::permissions(dir_ / "downloads", fs::perms(0755));
        // Written under another name and then renamed, so a test that sees ran() never reads half
        // a file.
        installer_ = "#!/bin/sh\necho \"$@\" > '" + ran().string() + ".tmp' && mv '" + ran().string() +
                     ".tmp' '" + ran().string() + "'\n";
    }
    fs::path ran() const { return dir_ / "installer-ran"; }
    fs::path package(std::string_view name = "Kavrel-1.10.1") const { return dir_ / "downloads" / name; }

    testkit::TempDir dir_{"update-e2e"};
    // The tests pass this signer's public key to Service, so its orders count as genuine without
    // the built-in key.
    Signer signer_;
    std::string installer_;
};

TEST_F(InstallOverSocket, RunsAGenuinePackageAndRecordsTheClientsSession) {
    Service service(dir_.path(), signer_.public_key());
    write_file(package(), installer_);
    auto answer = parse(
        Client(service.socket(), kNobody, signer_.full_order(package(), installer_, "1.10.1")).finish());
    EXPECT_EQ(answer.reply, started_reply);

    // The installer runs apart from the exchange on the socket, so its file may appear after the
    // reply.
    ASSERT_TRUE(wait_for([&] { return fs::exists(ran()); }));
    EXPECT_EQ(read_file(ran()), "/S\n");
    const auto update_dir = service.paths().update_dir;
    auto marker = service_update::parse_marker(read_file(update_dir / "chay-lai.json"));
    ASSERT_TRUE(marker);
    // The session known to the client is the expected value; the check for nonzero rules out that
    // both are merely unset.
    EXPECT_EQ(marker->session, answer.session);
    EXPECT_NE(marker->session, 0u);
    EXPECT_EQ(marker->version, "1.10.1");
    auto names = names_in(update_dir);
    // Just the installer's copy and the marker, with no temporary file left. In sorted order
    // cai-dat- comes before chay-lai.json, so names[0] is the copy.
    ASSERT_EQ(names.size(), 2u);
    EXPECT_TRUE(names[0].starts_with("cai-dat-")) << names[0];
    EXPECT_EQ(read_file(update_dir / names[0]), installer_);
}

// The order function may also change the package on disk; it runs after the package is written and
// before the order is sent.
struct RefusedCase {
    std::string name;
    uid_t client;
    std::function<ipc::UpdateRequest(const fs::path& package, const std::string& content,
                                     const Signer& signer)>
        order;
    std::string message;
};

TEST_F(InstallOverSocket, RefusesWhatIsNotGenuineNewerOrReadableByTheClient) {
    const std::string body = installer_;
    const std::vector<RefusedCase> cases = {
        {"tampered package", kNobody,
         [&](const fs::path& p, const std::string& c, const Signer& s) {
             // Signed while the file is still intact, so the signature and hash are in order and
             // only the bytes on disk differ.
             auto order = s.full_order(p, c, "1.10.1");
             write_file(p, c + "echo evil\n");
             return order;
         },
         "Tệp cài sai mã SHA-256, đã dừng."},
        {"hash of another build, signed", kNobody,
         [&](const fs::path& p, const std::string&, const Signer& s) {
             // The signature is valid for the hash of "another build", so this gets past the
             // signature check and fails when the file is hashed.
             return s.full_order(p, "another build", "1.10.1");
         },
         "Tệp cài sai mã SHA-256, đã dừng."},
        // The signature is checked before the file is read: a hash it does not cover is not genuine.
        {"hash of another build, unsigned", kNobody,
         [&](const fs::path& p, const std::string& c, const Signer& s) {
             auto order = s.full_order(p, c, "1.10.1");
             order.sha256 = sha256_of("another build");
             return order;
         },
         "Bản cập nhật không có chữ ký hợp lệ của ZEVRIN, đã dừng."},
        {"signed by another key", kNobody,
         [&](const fs::path& p, const std::string& c, const Signer&) {
             return Signer().full_order(p, c, "1.10.1");
         },
         "Bản cập nhật không có chữ ký hợp lệ của ZEVRIN, đã dừng."},
        {"older version", kNobody,
         [&](const fs::path& p, const std::string& c, const Signer& s) {
             // Compared by number, 9 is below 10, so 1.9.0 is older than the installed 1.10.0;
             // compared as text it would come out newer.
             return s.full_order(p, c, "1.9.0");
         },
         "Bản cập nhật không mới hơn bản đang cài (1.10.0), không cài."},
        {"file the client cannot read", kNobody,
         [&](const fs::path& p, const std::string& c, const Signer& s) {
             // The file belongs to root, and the service, running as root, could read it. The
             // refusal shows that the client's rights decide.
             fs::permissions(p, fs::perms(0600));
             return s.full_order(p, c, "1.10.1");
         },
         "Không đọc được tệp cài đã tải (tệp không có, là liên kết hoặc không phải tệp thường)."},
        {"link to a file the client cannot read", kNobody,
         [&](const fs::path& p, const std::string& c, const Signer& s) {
             auto secret = p.parent_path() / "secret";
             write_file(secret, c, fs::perms(0600));
             // create_symlink fails if the name is taken, so the plain file has to go first.
             fs::remove(p);
             fs::create_symlink(secret, p);
             return s.full_order(p, c, "1.10.1");
         },
         "Không đọc được tệp cài đã tải (tệp không có, là liên kết hoặc không phải tệp thường)."},
    };
    for (const auto& c : cases) {
        // A new root for each case gives it an empty update folder and a service that has handled
        // no earlier order.
        testkit::TempDir root{"update-e2e-case"};
        Service service(root.path(), signer_.public_key());
        write_file(package(), body);
        auto order = c.order(package(), body, signer_);
        auto answer = parse(Client(service.socket(), c.client, order).finish());
        EXPECT_EQ(answer.reply, error_reply(c.message)) << c.name;
        // A refusal leaves neither a copy nor a marker behind.
        EXPECT_TRUE(names_in(service.paths().update_dir).empty()) << c.name;
        EXPECT_FALSE(fs::exists(ran())) << c.name;
        // Clears the 0600 file or the link a case leaves; otherwise the next write would go
        // through the link into its target. Removing a link leaves the target alone.
        fs::remove(package());
    }
}

TEST_F(InstallOverSocket, RootMayHandOverAFileOnlyRootCanRead) {
    Service service(dir_.path(), signer_.public_key());
    // The same mode is refused when the client is kNobody; here the client is root, who can open
    // the file.
    write_file(package(), installer_, fs::perms(0600));
    auto answer =
        parse(Client(service.socket(), 0, signer_.full_order(package(), installer_, "1.10.1")).finish());
    EXPECT_EQ(answer.reply, started_reply);
    EXPECT_TRUE(wait_for([&] { return fs::exists(ran()); }));
}

TEST_F(InstallOverSocket, OnlyOneOfTwoSimultaneousOrdersRuns) {
    Service service(dir_.path(), signer_.public_key());
    write_file(package(), installer_);
    auto order = signer_.full_order(package(), installer_, "1.10.1");
    // Both clients exist before either is finished, so the two orders overlap.
    Client first(service.socket(), kNobody, order);
    Client second(service.socket(), kNobody, order);
    std::vector<std::string> replies = {parse(first.finish()).reply, parse(second.finish()).reply};
    // Either order may win, so both lists are sorted and only the pair of replies counts.
    std::sort(replies.begin(), replies.end());
    const std::string busy = error_reply("Đang cài bản cập nhật, hãy chờ.");
    std::vector<std::string> expected = {busy, started_reply};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(replies, expected);
    // And a later one while the first installer's ten minutes run.
    EXPECT_EQ(parse(Client(service.socket(), kNobody, order).finish()).reply, busy);
}

// The installer runs as root from the installation: never when someone else could have changed it.
TEST_F(InstallOverSocket, AnInstallationOthersCouldChangeStartsNoInstaller) {
    Service service(dir_.path(), signer_.public_key());
    write_file(package(), installer_);
    const auto install_dir = dir_ / "install";
    // Changed only now because the Service constructor creates the folder. Mode 0777 has the write
    // bits for group and others (0022) set, while 0755 has neither.
    fs::permissions(install_dir, fs::perms(0777));
    auto answer = parse(
        Client(service.socket(), kNobody, signer_.full_order(package(), installer_, "1.10.1")).finish());
    fs::permissions(install_dir, fs::perms(0755));
    EXPECT_EQ(answer.reply,
              error_reply("Từ chối chạy chương trình của thư mục cài đặt: " + install_dir.string() +
                          " cho phép nhóm hoặc người khác ghi (quyền 777)"));
    EXPECT_FALSE(fs::exists(ran()));
}

TEST_F(InstallOverSocket, TheBuiltInKeyRefusesPackagesSignedByAnyOtherKey) {
    // With no key passed in, signer_ is a stranger to the service although its order is well
    // formed.
    Service service(dir_.path(), std::nullopt);
    write_file(package(), installer_);
    auto answer = parse(
        Client(service.socket(), kNobody, signer_.full_order(package(), installer_, "1.10.1")).finish());
    EXPECT_EQ(answer.reply, error_reply("Bản cập nhật không có chữ ký hợp lệ của ZEVRIN, đã dừng."));
}

TEST(UpdateStartUp, ConsumesTheMarkerAndCleansOldCopies) {
    testkit::TempDir root{"update-start"};
    auto paths = Paths::make(root / "install", root / "state");
    fs::create_directories(paths.install_dir);
    ASSERT_TRUE(paths.prepare());
    write_file(paths.update_dir / "chay-lai.json", R"({"phien":0,"luc":0,"ban":"1.10.1"})");
    // These two stand for leftovers of an earlier update, a temporary marker and an old installer
    // copy; "keep" fits neither pattern and must survive.
    write_file(paths.update_dir / "chay-lai.json.tam", "x");
    write_file(paths.update_dir / "cai-dat-1-2-3", "x");
    write_file(paths.update_dir / "keep", "x");
    Log log;
    auto started = std::chrono::steady_clock::now();
    {
        auto handler = make_update_handler(paths, log);
        // Checked right after the call returns, so the marker has to be consumed and the leftovers
        // removed within make_update_handler itself.
        EXPECT_EQ(names_in(paths.update_dir), std::vector<std::string>{"keep"});
    }  // dropping the handler ends its after-update task at once
    // Covers both making and dropping the handler, so a destructor that sat out a long task would
    // fail here.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
}

}  // namespace
}  // namespace kavrel::service
