/*
 * Runs the updater against real temporary folders, with a fake system in place of opening the
 * client's file, starting the installer and reading the clock. A test signs an order with a key
 * made at run time, passes it to an Updater, then checks the reply, the recorded launches and the
 * names left in the update folder. The expected messages also pin down the order of the updater's
 * steps, since many bad orders break more than one rule. The threaded tests hold one order inside
 * a hook of the fake while others run.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <utility>

#include <fmt/format.h>

#include "kavrel/service_update/marker.hpp"
#include "kavrel/service_update/updater.hpp"
#include "kavrel/testkit/testkit.hpp"
#include "test_support.hpp"

namespace kavrel::service_update {
namespace {

namespace fs = std::filesystem;
using testing::names_in;
using testing::read_file;
using testing::sha256_of;
using testing::Signer;
using testing::write_file;

// Opens like the real system (no link followed, regular files only) but as this process; records launches.
class FakeSystem : public UpdateSystem {
  public:
    // O_NOFOLLOW fails the open when the last path component is a link, and O_NONBLOCK keeps a
    // FIFO without a writer from hanging it. A directory still opens with these flags, so refusing
    // one is left to the caller.
    std::expected<platform::OwnedFd, std::string> open_source(const fs::path& path,
                                                              const platform::PeerCred&) override {
        // Counted before the open is tried, so a failed attempt counts too.
        ++opens;
        // Runs on the thread of the order being handled, so a hook that blocks here holds that
        // order before its file is opened.
        if (on_open) on_open();
        platform::OwnedFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
        if (!fd.valid()) return std::unexpected(std::string("open"));
        opened = platform::OwnedFd(::dup(fd.get()));  // shares the file offset: shows how much was read
        return fd;
    }
    std::expected<void, std::string> launch_installer(const fs::path& installer,
                                                      const fs::path& folder) override {
        // Both files are read now because a failed start removes them; afterwards the test could
        // no longer see what the installer was given.
        launches.push_back(
            {installer, folder, read_file(installer), testing::read_file(folder / "chay-lai.json")});
        // Comes after the launch is recorded and before the result is chosen, so a blocking hook
        // keeps the updater in the middle of a start.
        if (on_launch) on_launch();
        if (launch_error) return std::unexpected(*launch_error);
        return {};
    }
    // Time stands still unless a test moves it, which makes copy names and the marker predictable.
    std::uint64_t now_unix() override { return now; }

    struct Launch {
        fs::path installer;
        fs::path folder;
        std::string content;
        std::string marker;
    };
    std::vector<Launch> launches;
    std::atomic<int> opens{0};  // files opened as the client: a process each on the real system
    std::function<void()> on_open;
    // Stays valid after the updater closes its own descriptor, so a test can still ask for the
    // offset when run() has returned. Each successful open replaces it.
    platform::OwnedFd opened;  // the last file opened, duplicated
    // While set, each launch fails with this text; reset it to let later ones succeed.
    std::optional<std::string> launch_error;
    std::function<void()> on_launch;
    std::uint64_t now = 1'800'000'000;
};

// The fixture's defaults form an acceptable order: 1.10.1 over an installed 1.10.0, signed by the
// key the config names, with the package already on disk. A test then changes only what it is
// about.
class UpdaterTest : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(update_dir());
        fs::create_directories(install_dir());
        write_file(package(), content_);
    }
    fs::path update_dir() const { return dir_ / "update"; }
    fs::path install_dir() const { return dir_ / "install"; }
    fs::path package() const { return dir_ / "Kavrel-1.10.1-setup"; }
    UpdateConfig config() const {
        return UpdateConfig{update_dir(), install_dir(), "1.10.0", signer_.public_key()};
    }
    ipc::UpdateRequest order() const { return signer_.full_order(package(), content_, "1.10.1"); }
    // Uses run() rather than install() because it returns the bare error text, which the tests
    // compare.
    std::expected<void, std::string> run(Updater& updater, const ipc::UpdateRequest& request,
                                         std::optional<std::uint32_t> session = 4) {
        return updater.run(request, session, platform::PeerCred{1, 0, 0, std::nullopt});
    }

    testkit::TempDir dir_{"updater"};
    Signer signer_;
    // A valid key pair that no config names: its signatures are well formed but must not be
    // accepted.
    Signer stranger_;
    std::string content_ = "#!/bin/sh\necho installing\n";
    FakeSystem system_;
};

// Goes through install() to cover the reply type as well; the other tests call run().
TEST_F(UpdaterTest, InstallsAGenuineNewerPackage) {
    Updater updater(config(), system_);
    auto reply = updater.install(order(), 4, platform::PeerCred{1, 0, 0, std::nullopt});
    ASSERT_TRUE(std::holds_alternative<ipc::response::UpdateStarted>(reply));

    ASSERT_EQ(system_.launches.size(), 1u);
    const auto& launch = system_.launches[0];
    // The name is built from the clock, the process id and a counter that starts at 0 for a new
    // Updater.
    EXPECT_EQ(launch.installer, update_dir() / fmt::format("cai-dat-1800000000-{}-0", ::getpid()));
    EXPECT_EQ(launch.folder, update_dir());
    EXPECT_EQ(launch.content, content_);
    // The marker carries the session, the time and the new version of this order, here 4,
    // 1800000000 and 1.10.1.
    EXPECT_EQ(launch.marker, R"({"phien":4,"luc":1800000000,"ban":"1.10.1"})");
    struct stat st {};
    ASSERT_EQ(::stat(launch.installer.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);        // runnable by root only
    EXPECT_EQ(read_file(package()), content_);  // the source is left alone
}

// The hashes in the signed list are those of the files just written to the install folder, so the
// order fits what is installed. The two-part version 1.11 also counts as newer than 1.10.0.
TEST_F(UpdaterTest, InstallsAPartialPackageWhoseFilesMatch) {
    write_file(install_dir() / "kavrel", "old gui");
    write_file(install_dir() / "sing-box", "old engine");
    update_sign::RequiredFiles files{{"kavrel", sha256_of("old gui")}, {"sing-box", sha256_of("old engine")}};
    Updater updater(config(), system_);
    auto result = run(updater, signer_.partial_order(package(), content_, "1.11", files));
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(system_.launches.size(), 1u);
}

// One way to spoil an order. The change starts from an acceptable order and may also alter the
// case's own folder, passed as dir.
struct Refusal {
    std::string name;
    std::function<void(ipc::UpdateRequest&, const Signer& signer, const Signer& stranger,
                       const fs::path& dir)>
        change;
    std::string message;
    std::optional<std::uint32_t> session = 4;
};

TEST_F(UpdaterTest, RefusesEachBadOrderWithItsMessageAndLeavesNothing) {
    const std::string content = content_;
    const std::string not_newer = "Bản cập nhật không mới hơn bản đang cài (1.10.0), không cài.";
    const std::string unreadable =
        "Không đọc được tệp cài đã tải (tệp không có, là liên kết hoặc không phải tệp thường).";
    const std::string not_genuine = "Bản cập nhật không có chữ ký hợp lệ của ZEVRIN, đã dừng.";
    const std::string bad_requires = "Danh sách tệp yêu cầu của gói cập nhật không hợp lệ.";
    const std::string bad_path = "Đường dẫn tệp cài không hợp lệ.";
    // A well-formed hash of 64 hex digits, for cases where the file's real hash plays no part.
    const std::string h(64, 'a');
    // Builds a new full order from the file and version now in r, so those must be edited before
    // the call. Any kind or required files set earlier are lost.
    auto resign = [content](ipc::UpdateRequest& r, const Signer& s) {
        r = s.full_order(r.file, content, r.version);
    };
    const std::vector<Refusal> cases = {
        {"empty file name", [](auto& r, auto&, auto&, auto&) { r.file.clear(); },
         "Lệnh cập nhật không hợp lệ."},
        {"eleven pairs",
         [&](auto& r, auto&, auto&, auto&) {
             // A full order may not name files at all, yet the general message is expected here:
             // the number of pairs is judged before the list is matched against the kind.
             r.required_files.assign(11, {"a", h});
         },
         "Lệnh cập nhật không hợp lệ."},
        {"unknown session", [](auto&, auto&, auto&, auto&) {},
         "Không xác định được phiên đăng nhập của app, không cập nhật im lặng được.", std::nullopt},
        {"session 0", [](auto&, auto&, auto&, auto&) {},
         "Không xác định được phiên đăng nhập của app, không cập nhật im lặng được.", 0},
        {"same version",
         [&](auto& r, auto& s, auto&, auto&) {
             // Signed again after the edit, so the signature fits and the version is the only
             // ground for refusal.
             r.version = "1.10.0";
             resign(r, s);
         },
         not_newer},
        {"older version",
         [&](auto& r, auto& s, auto&, auto&) {
             // Versions compare number by number: 9 is below 10, although "1.9.9" sorts after
             // "1.10.0" as text.
             r.version = "1.9.9";
             resign(r, s);
         },
         not_newer},
        {"malformed version", [](auto& r, auto&, auto&, auto&) { r.version = "1.11-beta"; }, not_newer},
        {"upper-case hash", [](auto& r, auto&, auto&, auto&) { r.sha256[0] = 'A'; },
         "Mã SHA-256 của tệp cài không hợp lệ."},
        {"signature not Base64", [](auto& r, auto&, auto&, auto&) { r.signature = "not base64"; },
         "Chữ ký bản cập nhật không hợp lệ."},
        {"full with a required file",
         [&](auto& r, auto&, auto&, auto&) {
             // The signature is left as it was, and the list is still what gets reported, so the
             // list is checked before the signature.
             r.required_files = {{"kavrel", h}};
         },
         bad_requires},
        {"partial without files", [](auto& r, auto&, auto&, auto&) { r.kind = ipc::UpdateKind::Partial; },
         bad_requires},
        {"partial naming a file twice",
         [&](auto& r, auto&, auto&, auto&) {
             r.kind = ipc::UpdateKind::Partial;
             r.required_files = {{"kavrel", h}, {"kavrel", h}};
         },
         bad_requires},
        {"partial naming a parent",
         [&](auto& r, auto&, auto&, auto&) {
             r.kind = ipc::UpdateKind::Partial;
             // A required name must stay inside the install folder, so a parent reference is
             // refused for its form, before any file is hashed.
             r.required_files = {{"..", h}};
         },
         bad_requires},
        {"relative path", [](auto& r, auto&, auto&, auto&) { r.file = "Kavrel-setup"; }, bad_path},
        {"network path", [](auto& r, auto&, auto&, auto&) { r.file = "//server/share/x"; }, bad_path},
        {"backslash network path", [](auto& r, auto&, auto&, auto&) { r.file = "\\\\server\\x"; }, bad_path},
        {"path through ..",
         [](auto& r, auto&, auto&, const fs::path& d) { r.file = (d / ".." / "x").string(); }, bad_path},
        {"missing file", [](auto& r, auto&, auto&, const fs::path& d) { r.file = (d / "missing").string(); },
         unreadable},
        {"directory",
         [](auto& r, auto&, auto&, const fs::path& d) {
             fs::create_directory(d / "folder");
             r.file = (d / "folder").string();
         },
         unreadable},
        {"symbolic link",
         [](auto& r, auto&, auto&, const fs::path& d) {
             // The link leads to the genuine package, so its content would pass; being a link is
             // the whole reason for the refusal.
             fs::create_symlink(r.file, d / "link");
             r.file = (d / "link").string();
         },
         unreadable},
        {"tampered package",
         [](auto& r, auto&, auto&, auto&) { write_file(r.file, "#!/bin/sh\necho evil\n"); },
         "Tệp cài sai mã SHA-256, đã dừng."},
        {"hash of another file, signed",
         [&](auto& r, auto& s, auto&, auto&) { r = s.full_order(r.file, "something else", r.version); },
         "Tệp cài sai mã SHA-256, đã dừng."},
        // The signature is checked before the file is read, so a hash it does not cover is not genuine.
        {"hash of another file, unsigned",
         [](auto& r, auto&, auto&, auto&) { r.sha256 = sha256_of("something else"); }, not_genuine},
        // An order no file could make genuine is refused from the order alone: its file is never looked at.
        {"signed by a stranger, file missing",
         [&](auto& r, auto&, auto& other, const fs::path& d) {
             // The path is changed after signing because the signature covers the version and hash
             // but not the path. Getting not_genuine instead of unreadable shows that the
             // signature is judged before the file is opened.
             resign(r, other);
             r.file = (d / "missing").string();
         },
         not_genuine},
        {"signed by a stranger", [&](auto& r, auto&, auto& other, auto&) { resign(r, other); }, not_genuine},
        {"signature of another version",
         [&](auto& r, auto& s, auto&, auto&) {
             // The same content signed for 1.10.2: the version is part of the signed message, so
             // this signature cannot be carried over to 1.10.1.
             auto other = s.full_order(r.file, content, "1.10.2");
             r.signature = other.signature;
         },
         not_genuine},
        {"full signature on a partial order",
         [&](auto& r, auto& s, auto&, auto&) {
             // A full signature does not cover the list of required files, so it must not vouch
             // for a partial order with the same version and hash.
             r = s.partial_order(r.file, content, "1.10.1", {{"kavrel", h}});
             r.signature = s.full_order(r.file, content, "1.10.1").signature;
         },
         not_genuine},
        {"required file missing",
         [&](auto& r, auto& s, auto&, auto&) {
             // Genuinely signed, but the case's install folder is empty, so the named file is
             // absent.
             r = s.partial_order(r.file, content, "1.10.1", {{"kavrel", h}});
         },
         "Tệp trong thư mục cài không khớp gói cập nhật, hãy cài bằng bộ cài đầy đủ."},
        {"required file changed",
         [&](auto& r, auto& s, auto&, const fs::path& d) {
             write_file(d / "install" / "kavrel", "patched by hand");
             r = s.partial_order(r.file, content, "1.10.1", {{"kavrel", sha256_of("old gui")}});
         },
         "Tệp trong thư mục cài không khớp gói cập nhật, hãy cài bằng bộ cài đầy đủ."},
        {"marker cannot be written",
         [](auto&, auto&, auto&, const fs::path& d) {
             // A non-empty directory in the marker's place makes writing the marker fail, even
             // when the tests run as root and permissions would not stop it.
             fs::create_directories(d / "update" / "chay-lai.json" / "x");
         },
         "Không ghi được tệp đánh dấu cập nhật."},
    };
    // Each case has its own folders, system and Updater, so no busy state or leftover file reaches
    // the next one.
    for (const auto& c : cases) {
        testkit::TempDir dir{"refusal"};
        fs::create_directories(dir / "update");
        fs::create_directories(dir / "install");
        write_file(dir / "setup", content_);
        FakeSystem system;
        Updater updater(UpdateConfig{dir / "update", dir / "install", "1.10.0", signer_.public_key()},
                        system);
        auto request = signer_.full_order(dir / "setup", content_, "1.10.1");
        c.change(request, signer_, stranger_, dir.path());
        auto result = updater.run(request, c.session, platform::PeerCred{1, 0, 0, std::nullopt});
        ASSERT_FALSE(result.has_value()) << c.name;
        EXPECT_EQ(result.error(), c.message) << c.name;
        EXPECT_TRUE(system.launches.empty()) << c.name;
        // The one name allowed to remain is the directory planted by the marker case; a leftover
        // copy of the package would have another name.
        for (const auto& name : names_in(dir / "update")) EXPECT_EQ(name, "chay-lai.json") << c.name;
        // Holds both when the name is absent and when it is that planted directory, but fails if a
        // marker file was left behind.
        EXPECT_FALSE(fs::is_regular_file(dir / "update" / "chay-lai.json")) << c.name;
    }
}

TEST_F(UpdaterTest, ADamagedBuiltInKeyRefusesEveryOrder) {
    auto cfg = config();
    // Four Base64 characters hold at most three bytes, far short of a public key. The Updater is
    // still constructed, and the error comes with the order.
    cfg.verify_key = "AAAA";
    Updater updater(cfg, system_);
    auto result = run(updater, order());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Khoá kiểm chữ ký trong dịch vụ bị hỏng, hãy cài lại app.");
    EXPECT_TRUE(names_in(update_dir()).empty());
}

TEST_F(UpdaterTest, AFailedStartRemovesMarkerAndCopy) {
    system_.launch_error = "Không chạy được bộ cài bản cập nhật.";
    Updater updater(config(), system_);
    auto result = run(updater, order());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Không chạy được bộ cài bản cập nhật.");
    ASSERT_EQ(system_.launches.size(), 1u);
    EXPECT_FALSE(system_.launches[0].marker.empty());  // written before the start
    EXPECT_TRUE(names_in(update_dir()).empty());

    // Not busy afterwards: the next order goes through.
    system_.launch_error.reset();
    // The clock has not moved since the failed start, so this passes only if a failure does not
    // begin the busy period.
    EXPECT_TRUE(run(updater, order()));
    EXPECT_EQ(system_.launches.size(), 2u);
}

TEST_F(UpdaterTest, IsBusyForTenMinutesAfterAStart) {
    Updater updater(config(), system_);
    ASSERT_TRUE(run(updater, order()));
    struct Step {
        std::uint64_t advance;
        bool accepted;
    };
    // Advances add up. From the first start, +0 and +599 seconds are busy, and +600 is accepted
    // and begins a new period, so one second later is busy again. That last step is why the newest
    // copy's name holds now - 1, and its counter is 1 because refused orders used no number.
    const Step steps[] = {{0, false}, {599, false}, {1, true}, {1, false}};
    for (const auto& s : steps) {
        system_.now += s.advance;
        auto result = run(updater, order());
        EXPECT_EQ(result.has_value(), s.accepted) << "at +" << s.advance;
        if (!result) {
            EXPECT_EQ(result.error(), "Đang cài bản cập nhật, hãy chờ.");
        }
    }
    // Copy names differ within one second: the counter goes on.
    EXPECT_EQ(system_.launches.back().installer.filename().string(),
              fmt::format("cai-dat-{}-{}-1", system_.now - 1, ::getpid()));
}

// While an accepted order is being installed, a second is busy at once.
TEST_F(UpdaterTest, ASecondOrderWhileTheFirstRunsIsBusyAtOnce) {
    std::promise<void> entered;
    std::promise<void> release;
    auto released = release.get_future().share();
    // A promise can be set only once, so this hook counts on no second order reaching the launch.
    system_.on_launch = [&] {
        entered.set_value();
        released.wait();
    };
    Updater updater(config(), system_);
    auto first = std::async(std::launch::async, [&] { return run(updater, order()); });
    entered.get_future().wait();
    auto second = std::async(std::launch::async, [&] { return run(updater, order()); });
    // The wait is bounded and its result only stored. Asserting before the release would leave the
    // test early, and the futures from std::async would then block in their destructors on the
    // held order.
    const bool answered = second.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    // An order that could never be installed is busy too meanwhile, as the steps' order has it, and touches
    // nothing.
    auto forged = order();
    forged.signature = stranger_.full_order(package(), content_, "1.10.1").signature;
    auto third = run(updater, forged);
    release.set_value();
    ASSERT_TRUE(answered);
    auto refused = second.get();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Đang cài bản cập nhật, hãy chờ.");
    ASSERT_FALSE(third);
    EXPECT_EQ(third.error(), "Đang cài bản cập nhật, hãy chờ.");
    EXPECT_TRUE(first.get());
    EXPECT_EQ(system_.launches.size(), 1u);
    // Only the first order opened its file; the two busy ones were answered without touching
    // theirs.
    EXPECT_EQ(system_.opens, 1);
}

// An order without a genuine signature is refused from the order alone: the file is not even opened (on the
// real system each open as the client is a process of its own), while a genuine order reads it once.
TEST_F(UpdaterTest, ARefusedSignatureOpensNothing) {
    write_file(package(), std::string(4 << 20, 'k'));
    const auto size = static_cast<off_t>(fs::file_size(package()));
    struct Case {
        std::string name;
        std::function<void(ipc::UpdateRequest&, UpdateConfig&)> change;
        std::string message;  // "" for a started installer
    };
    const std::string not_genuine = "Bản cập nhật không có chữ ký hợp lệ của ZEVRIN, đã dừng.";
    const Case cases[] = {
        {"signed by a stranger",
         [&](auto& r, auto&) { r.signature = stranger_.full_order(package(), "", r.version).signature; },
         not_genuine},
        {"hash not signed", [](auto& r, auto&) { r.sha256 = std::string(64, 'a'); }, not_genuine},
        {"damaged built-in key", [](auto&, auto& cfg) { cfg.verify_key = "AAAA"; },
         "Khoá kiểm chữ ký trong dịch vụ bị hỏng, hãy cài lại app."},
        {"genuine", [](auto&, auto&) {}, ""},
    };
    for (const auto& c : cases) {
        // Signed over the package's present 4 MiB content, not over content_, so that the
        // unchanged case is truly genuine.
        auto request = signer_.full_order(package(), read_file(package()), "1.10.1");
        auto cfg = config();
        c.change(request, cfg);
        FakeSystem system;
        Updater updater(cfg, system);
        auto result = run(updater, request);
        // Success becomes an empty text, so one comparison serves both outcomes.
        EXPECT_EQ(result ? std::string() : result.error(), c.message) << c.name;
        if (!c.message.empty()) {
            EXPECT_EQ(system.opens, 0) << c.name;
            continue;
        }
        EXPECT_EQ(system.opens, 1) << c.name;
        ASSERT_TRUE(system.opened.valid()) << c.name;
        // The duplicate shares its offset with the descriptor the updater read from, so a position
        // equal to the size means the file was read to its end.
        EXPECT_EQ(::lseek(system.opened.get(), 0, SEEK_CUR), size) << c.name;
    }
}

// Reading an order's file is no one's turn: while one genuine order's file is still being opened and copied,
// another genuine order goes through; the first, once its copy is in, finds the second's installer started.
TEST_F(UpdaterTest, AnOrderStillBeingCopiedKeepsNobodyWaiting) {
    std::promise<void> entered;
    std::promise<void> release;
    auto released = release.get_future().share();
    // Only the first open blocks. The exchange returns true once and leaves false behind, so the
    // second order passes straight through; the lambda is mutable because it keeps that flag in
    // its own capture.
    system_.on_open = [&, first = true]() mutable {
        if (!std::exchange(first, false)) return;
        entered.set_value();
        released.wait();
    };
    Updater updater(config(), system_);
    auto slow = std::async(std::launch::async, [&] { return run(updater, order()); });
    entered.get_future().wait();
    auto quick = std::async(std::launch::async, [&] { return run(updater, order()); });
    const bool answered = quick.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    // Released before the assertion for the slow order's sake: its future would otherwise wait
    // forever on leaving the test.
    release.set_value();
    ASSERT_TRUE(answered) << "the second order waited for the first one's copy";
    auto started = quick.get();
    EXPECT_TRUE(started) << started.error();
    auto later = slow.get();
    ASSERT_FALSE(later);
    // This order began when nothing was being installed, so the busy state has to be checked again
    // after the copy, not just on arrival.
    EXPECT_EQ(later.error(), "Đang cài bản cập nhật, hãy chờ.");
    EXPECT_EQ(system_.launches.size(), 1u);
    EXPECT_EQ(names_in(update_dir()).size(), 2u) << "the started copy and the marker, no other copy";
}

// An order whose signature does not cover the hash it names is refused without a copy (the service's folder
// is missing here, so any copy would fail).
TEST_F(UpdaterTest, AnOrderWithoutAGenuineSignatureIsNotCopied) {
    Updater updater(config(), system_);
    fs::remove_all(update_dir());
    auto forged = order();
    forged.signature = stranger_.full_order(package(), content_, "1.10.1").signature;
    auto result = run(updater, forged);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Bản cập nhật không có chữ ký hợp lệ của ZEVRIN, đã dừng.");
    // The refusal must not recreate the folder either.
    EXPECT_FALSE(fs::exists(update_dir()));
}

TEST_F(UpdaterTest, SizeLimitIsThreeHundredMebibytes) {
    struct Case {
        std::uint64_t size;
        std::string message;
    };
    // Sparse sources; a size at the limit is copied (and then fails on its hash), one byte more is refused
    // first.
    const Case cases[] = {
        {kMaxInstallerBytes, "Tệp cài sai mã SHA-256, đã dừng."},
        {kMaxInstallerBytes + 1, "Tệp cài quá lớn, không cài."},
    };
    for (const auto& c : cases) {
        // Growing the file fills it with zero bytes, so it no longer has the hash the order signs.
        // The order itself stays genuine, which lets it get as far as the size and hash checks.
        ASSERT_EQ(::truncate(package().c_str(), static_cast<off_t>(c.size)), 0);
        Updater updater(config(), system_);
        auto result = run(updater, order());
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), c.message) << c.size;
        EXPECT_TRUE(names_in(update_dir()).empty());
    }
}

TEST(CheckSourcePath, AcceptsAbsolutePathsOnly) {
    struct Case {
        std::string file;
        bool ok;
    };
    // Only the form of the path counts, so "/" passes though it is no package. Two dots are
    // refused only as a whole component: "/a/..b/c" and "/a/b.." pass, "/a/../b" and "/a/.." do
    // not. A leading double slash is refused even though it begins like an absolute path.
    const Case cases[] = {
        {"/home/u/.local/share/vn.telmor.kavrel/update/Kavrel-1.10.1", true},
        {"/a/..b/c", true},
        {"/a/b..", true},
        {"/", true},
        {"relative/x", false},
        {"./x", false},
        {"", false},
        {"//server/x", false},
        {"\\\\?\\C:\\x", false},
        {"/a/../b", false},
        {"/..", false},
        {"/a/..", false},
    };
    for (const auto& c : cases) EXPECT_EQ(check_source_path(c.file).has_value(), c.ok) << c.file;
}

}  // namespace
}  // namespace kavrel::service_update
