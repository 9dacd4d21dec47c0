/*
 * Tests for the socket server, run with a real Unix socket and real threads but a scripted backend
 * behind the controller. The ServerTest fixture starts a controller and binds a listener, then
 * runs serve in a thread of its own; the tests connect as Raw clients, send JSON lines and compare
 * the replies. They cover line framing and its limit, update requests, time-outs, client slots,
 * accept failures and the order of events at a stop. A stop signal ends serve, and TearDown raises
 * it before it takes the controller down. The Listener tests work on binding alone, without
 * serving.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include "fakes.hpp"
#include "kavrel/platform/sys_error.hpp"
#include "kavrel/testkit/testkit.hpp"
#include "kavrel/text/utf8.hpp"
#include "pipe_server.hpp"

namespace kavrel::service {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A raw client of the socket.
class Raw {
  public:
    explicit Raw(const fs::path& path) {
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        // The struct is zeroed and the last byte is left out of the copy, so the path stays
        // terminated; a longer path would be cut short.
        std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            ::close(fd_);
            // A failed connect shows only through ok(). Later calls on such a client fail quietly
            // or return nothing.
            fd_ = -1;
        }
    }
    ~Raw() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool ok() const { return fd_ >= 0; }
    // MSG_NOSIGNAL keeps a closed connection from killing the test with SIGPIPE. The call blocks
    // while the socket's buffer is full, so a test sending a very long line does it from a second
    // thread.
    void send(const std::string& s) { ::send(fd_, s.data(), s.size(), MSG_NOSIGNAL); }
    void shut_write() { ::shutdown(fd_, SHUT_WR); }
    // The next line, or nothing at the deadline or on the server's close.
    std::optional<std::string> line(std::chrono::milliseconds limit = 10s) {
        auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            // Lines already received are returned first, without looking at the time. Bytes after
            // the newline stay in the buffer for the next call, so several replies arriving
            // together come out one by one.
            if (auto p = buf_.find('\n'); p != std::string::npos) {
                auto l = buf_.substr(0, p);
                buf_.erase(0, p + 1);
                return l;
            }
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd p{fd_, POLLIN, 0};
            // The check for no time left must come before poll, which takes a negative time-out as
            // waiting forever.
            if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
            char b[65536];
            auto n = ::recv(fd_, b, sizeof b, 0);
            if (n <= 0) return std::nullopt;
            buf_.append(b, static_cast<std::size_t>(n));
        }
    }
    // Looks at the socket and not at the buffer, and takes one byte if data is waiting. It
    // therefore also proves that no further reply was sent, and is meant to be called after the
    // expected lines have been read.
    bool closed(std::chrono::milliseconds limit = 10s) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(limit.count())) <= 0) return false;
        // End of stream, or a reset when the server closed with our bytes still unread.
        char c;
        auto n = ::recv(fd_, &c, 1, 0);
        return n == 0 || (n < 0 && errno == ECONNRESET);
    }

  private:
    int fd_ = -1;
    std::string buf_;
};

std::string error_line(std::string_view text) {
    auto l = *ipc::encode(ipc::Response(ipc::response::Error{std::string(text)}));
    // encode ends the message with a newline, which Raw::line strips from what it returns, so it
    // is dropped here too.
    l.pop_back();
    return l;
}
const std::string kHello = R"({"res":"hello","version":1})";

// Records what it was asked and answers as told.
class FakeUpdater final : public UpdateHandler {
  public:
    ipc::Response install(const ipc::UpdateRequest& request, const platform::PeerCred& peer) override {
        std::function<void()> hold;
        {
            std::lock_guard lock(mutex);
            // Recorded before the failure and the hook, so a test sees the request even when the
            // handler throws or is being held.
            seen.push_back({request, peer});
            if (fail) throw std::runtime_error("boom");
            hold = on_install;
        }
        // Run without the lock, so a held installation does not block a test that reads seen.
        if (hold) hold();
        return ipc::response::UpdateStarted{};
    }
    std::function<void()> on_install;  // runs inside each installation, outside the lock
    std::mutex mutex;
    std::vector<std::pair<ipc::UpdateRequest, platform::PeerCred>> seen;
    bool fail = false;
};

class ServerTest : public ::testing::Test {
  protected:
    // Call once per test, before the first client connects. Script answers that matter from the
    // beginning should be set before it.
    void start(std::shared_ptr<UpdateHandler> updater, std::size_t max_clients = 8,
               std::chrono::milliseconds read_timeout = 60s,
               std::function<void(std::string_view)> log = nullptr) {
        auto [controller, actor] = Controller::start(
            runtime_, std::make_unique<testing::FakeBackend>(script),
            [](const model::Proxy&, const singbox::RunOptions&) -> std::expected<json::Doc, std::string> {
                return json::Doc{};
            },
            std::make_shared<testing::FakeClock>());
        actor_ = std::move(actor);
        handlers_.emplace(conn::Handlers{controller, std::move(updater)});
        auto listener = Listener::bind(path());
        // Binding happens here and not in the server's thread, so a client can connect as soon as
        // start returns. A failed ASSERT leaves only this function, and TearDown copes with the
        // members not yet set.
        ASSERT_TRUE(listener) << listener.error();
        listener_.emplace(std::move(*listener));
        options_ = ServerOptions{
            path(),        max_clients, read_timeout, 10s, [](const platform::PeerCred&) { return true; },
            std::move(log)};
        // The thread works on the fixture's own members, so it must be joined before they are
        // destroyed.
        server_ = std::thread([this] { serve(runtime_, *listener_, *handlers_, options_, stop_, nullptr); });
    }
    // The order matters: the server ends first, so that no connection uses the handlers while they
    // are reset; then the controller is shut down and its actor awaited. Tests that stopped the
    // server or the controller themselves pass through here again, which is why the thread is
    // checked with joinable.
    void TearDown() override {
        stop_.raise();
        if (server_.joinable()) server_.join();
        if (handlers_) {
            handlers_->controller.shutdown_sync();
            handlers_.reset();
        }
        if (actor_.valid()) actor_.wait();
    }
    fs::path path() const { return tmp_ / "s.sock"; }

    std::shared_ptr<testing::Script> script = std::make_shared<testing::Script>();
    rt::Runtime runtime_;
    testkit::TempDir tmp_;
    StopSignal stop_;
    std::optional<conn::Handlers> handlers_;
    std::optional<Listener> listener_;
    ServerOptions options_;
    std::thread server_;
    std::future<void> actor_;
};

TEST_F(ServerTest, RepliesInOrderAndGoesOnAfterBadLines) {
    start(nullptr);
    Raw c(path());
    // Three lines in one send: a valid one, one that is not UTF-8, and one ending in CRLF. The bad
    // line costs an error reply but not the connection, and the carriage return is accepted.
    c.send("{\"cmd\":\"hello\",\"version\":1}\n\xff\xfe\n{\"cmd\":\"status\"}\r\n");
    EXPECT_EQ(c.line(), kHello);
    EXPECT_EQ(c.line(), error_line("Lệnh không hợp lệ."));
    // rfind with position 0 tests for a prefix, so the status fields that follow may change
    // without breaking this.
    EXPECT_EQ(c.line()->rfind(R"({"res":"status","state":"stopped")", 0), 0u);
}

// A failure text holding bytes that are not UTF-8 (a file name, say) goes out as U+FFFD, in the error reply
// and in the status's last error alike.
TEST_F(ServerTest, ErrorRepliesAreValidUtf8) {
    script->write_error = "Kh\xC3\xB4ng ghi \xFF\xFE/run/\xC3(";
    start(nullptr);
    Raw c(path());
    model::Proxy proxy{"p", "proxy.example", 443, model::protocol::Trojan{"pw", {}, {}}};
    ipc::TunOptions options{ipc::Ipv6Choice::Block, false, model::DnsChoice::Google, false, {}};
    // The start request gets as far as write_config, whose scripted error becomes the reply. It is
    // also kept as the last error, which the status request below reads back.
    c.send(*ipc::encode(ipc::Request(ipc::request::Start{proxy, options})));
    auto reply = c.line();
    ASSERT_TRUE(reply);
    // FF and FE can't occur in UTF-8 and give one U+FFFD each. C3 opens a two-byte character, but
    // "(" can't continue it, so C3 alone is replaced and "(" stays.
    EXPECT_EQ(*reply, error_line("Kh\xC3\xB4ng ghi \uFFFD\uFFFD/run/\uFFFD("));
    c.send("{\"cmd\":\"status\"}\n");
    auto status = c.line();
    ASSERT_TRUE(status);
    EXPECT_TRUE(text::valid_utf8(*status)) << *status;
}

TEST_F(ServerTest, AnOverLongLineGetsTheLimitReplyAndTheConnectionEnds) {
    start(nullptr);
    Raw c(path());
    // Sent from a second thread: the line is larger than the socket's buffer may hold, so send can
    // block until the server reads, while this thread waits for the reply.
    std::thread writer([&] { c.send(std::string(ipc::kLineLimit + 10, 'x') + "\n{\"cmd\":\"stop\"}\n"); });
    EXPECT_EQ(c.line(), error_line("Lệnh quá lớn (tối đa 1048576 byte)."));
    EXPECT_TRUE(c.closed());
    writer.join();
    EXPECT_TRUE(script->take_calls().empty());  // the stop after it was never read
}

TEST_F(ServerTest, ALineOfExactlyTheLimitIsServed) {
    start(nullptr);
    Raw c(path());
    const std::string head = R"({"cmd":"hello","version":1,"pad":")";
    // The three bytes subtracted are the closing quote, the brace and the newline, so the line
    // with its newline is exactly kLineLimit bytes. One holding more than that gets the limit
    // reply. The unknown "pad" key is ignored.
    std::thread writer([&] { c.send(head + std::string(ipc::kLineLimit - head.size() - 3, 'a') + "\"}\n"); });
    EXPECT_EQ(c.line(), kHello);
    writer.join();
}

TEST_F(ServerTest, AHalfLineBeforeTheClientLeavesIsNotProcessed) {
    start(nullptr);
    {
        Raw c(path());
        c.send(R"({"cmd":"stop"})");
        // Closes the sending side only, so the test can still see that the server answers nothing
        // and ends the connection.
        c.shut_write();
        EXPECT_TRUE(c.closed());
    }
    EXPECT_TRUE(script->take_calls().empty());
}

TEST_F(ServerTest, WithoutAnUpdaterUpdatesAreRefused) {
    start(nullptr);
    Raw c(path());
    // A null updater is allowed: the request is understood and refused with a text of its own.
    c.send(R"({"cmd":"install_update","file":"/f","version":"2","sha256":"","signature":"","kind":"full"})"
           "\n");
    EXPECT_EQ(c.line(), error_line("Dịch vụ nền không hỗ trợ cập nhật im lặng."));
}

TEST_F(ServerTest, TheUpdaterGetsTheOrderAndTheClientsCredentials) {
    auto updater = std::make_shared<FakeUpdater>();
    start(updater);
    Raw c(path());
    c.send(R"({"cmd":"install_update","file":"/f","version":"2","sha256":"","signature":"","kind":"full"})"
           "\n");
    EXPECT_EQ(c.line(), R"({"res":"update_started"})");
    {
        std::lock_guard lock(updater->mutex);
        // The reply has arrived, so the handler has already recorded the request.
        ASSERT_EQ(updater->seen.size(), 1u);
        EXPECT_EQ(updater->seen[0].first.file, "/f");
        // The client lives in the test's own process, so the credentials the server takes from the
        // socket must be this process's.
        EXPECT_EQ(updater->seen[0].second.pid, ::getpid());
        EXPECT_EQ(updater->seen[0].second.uid, ::getuid());
        EXPECT_EQ(updater->seen[0].second.gid, ::getgid());
        // Set under the lock, because the handler reads it on another thread. The exception it
        // causes must end as an error reply, after which the same connection goes on serving.
        updater->fail = true;
    }
    c.send(R"({"cmd":"install_update","file":"/f","version":"2","sha256":"","signature":"","kind":"full"})"
           "\n");
    EXPECT_EQ(c.line(), error_line("Lỗi nội bộ của dịch vụ khi cài bản cập nhật."));
    c.send("{\"cmd\":\"hello\",\"version\":1}\n");
    EXPECT_EQ(c.line(), kHello);
}

TEST_F(ServerTest, ASilentClientIsDroppedAfterTheReadTimeOut) {
    start(nullptr, 8, 300ms);
    Raw c(path());
    c.send("{\"cmd\":\"hello\",\"version\":1}\n");
    EXPECT_EQ(c.line(), kHello);
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_TRUE(c.closed());
    // The server starts counting slightly before t0 is taken, so the bound is 250 ms and not the
    // full 300.
    EXPECT_GE(std::chrono::steady_clock::now() - t0, 250ms);
}

TEST_F(ServerTest, ClientsBeyondTheLimitWaitForAFreeSlot) {
    start(nullptr, 2);
    Raw a(path()), b(path());
    a.send("{\"cmd\":\"hello\",\"version\":1}\n");
    b.send("{\"cmd\":\"hello\",\"version\":1}\n");
    EXPECT_EQ(a.line(), kHello);
    EXPECT_EQ(b.line(), kHello);
    Raw third(path());
    // Connecting succeeds because the system queues the client before the server accepts it; the
    // missing reply is what shows that it waits.
    ASSERT_TRUE(third.ok());
    third.send("{\"cmd\":\"hello\",\"version\":1}\n");
    // Running into this limit loses nothing: the request stays queued and its reply is read by the
    // later call, once the first client has left.
    EXPECT_EQ(third.line(300ms), std::nullopt);
    a.shut_write();
    EXPECT_EQ(third.line(), kHello);
}

// Out of descriptors, the accept fails: the failure is logged and the client waiting in the backlog is
// served once descriptors are free again.
TEST_F(ServerTest, AnAcceptFailureIsLoggedAndServingGoesOn) {
    std::mutex mutex;
    std::vector<std::string> logged;
    // The log callback runs on the server's side, so the lines are copied under the mutex before
    // the test looks at them.
    auto logged_lines = [&] {
        std::lock_guard lock(mutex);
        return logged;
    };
    start(nullptr, 8, 60s, [&](std::string_view line) {
        std::lock_guard lock(mutex);
        logged.emplace_back(line);
    });
    // Served once, so the server holds every descriptor it needs; kept open to the end, so that no descriptor
    // comes free on the server's side while the table is full.
    Raw warm(path());
    warm.send("{\"cmd\":\"hello\",\"version\":1}\n");
    ASSERT_EQ(warm.line(), kHello);
    // A low soft limit, every descriptor under it taken but one: the client's socket takes that one.
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
    // open returns the lowest free number, so all descriptors below it are taken. If it is 20, the
    // limit becomes 84, and the loop below fills what is free from 20 to 83 until open fails. The
    // minimum keeps the limit from going above the present one.
    int highest = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(highest, 0);
    ::close(highest);
    rlimit low = old;
    low.rlim_cur = std::min<rlim_t>(old.rlim_cur, static_cast<rlim_t>(highest) + 64);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    std::vector<int> filler;
    for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) filler.push_back(fd);
    ASSERT_FALSE(filler.empty());
    ::close(filler.back());
    // Frees a single descriptor, which the client's socket takes at once. The connection still
    // completes through the backlog, but accept finds no number left and fails with EMFILE.
    filler.pop_back();
    std::optional<Raw> client;
    client.emplace(path());
    // The result is only stored here. An ASSERT at this point would return with the table full and
    // the limit low, and spoil the tests that follow.
    bool seen = testkit::wait_for([&] { return !logged_lines().empty(); }, 10s);
    for (int fd : filler) ::close(fd);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &old), 0);
    ASSERT_TRUE(client->ok());
    ASSERT_TRUE(seen);
    EXPECT_EQ(logged_lines().front(),
              "không nhận được kết nối: " + platform::SysError::from_errno(EMFILE).text());
    client->send("{\"cmd\":\"hello\",\"version\":1}\n");
    EXPECT_EQ(client->line(), kHello);
}

// Clients of another user that take every slot they may (and one more waiting) leave root's slot free.
TEST_F(ServerTest, RootIsServedWhileOtherUsersHoldEverySlot) {
    // The children give up root, so other users must be able to enter the temporary folder to
    // reach the socket.
    fs::permissions(tmp_.path(), fs::perms(0755));
    start(nullptr, 3);
    // Two pipes tie the processes together: the children report through told, and closing the
    // parent's end of hold tells them to leave.
    int hold[2], told[2];
    ASSERT_EQ(::pipe(hold), 0);
    ASSERT_EQ(::pipe(told), 0);
    std::vector<pid_t> children;
    for (int i = 0; i < 3; ++i) {
        pid_t pid = ::fork();
        // The child has just the thread that called fork, not the server's. It must leave through
        // _exit, or it would run the fixture's teardown and the remaining tests a second time.
        if (pid == 0) {
            ::close(hold[1]);
            // The group is changed first, because a process that has given up root may no longer
            // change it. A child that fails here exits without writing a letter.
            if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
            Raw c(path());
            c.send("{\"cmd\":\"hello\",\"version\":1}\n");
            // "c": connected and asked; "s": served.
            [[maybe_unused]] auto w = ::write(told[1], "c", 1);
            if (c.line(5s)) w = ::write(told[1], "s", 1);
            char b;
            // Blocks until the parent closes its end. Each child closed its own copy of that end
            // above; an open copy would keep the read from ending.
            [[maybe_unused]] auto n = ::read(hold[0], &b, 1);  // until the test ends
            ::_exit(0);
        }
        children.push_back(pid);
    }
    ::close(hold[0]);
    ::close(told[1]);
    // Three have asked and two are served; the third waits for a slot.
    std::string said;
    char b;
    while (said.size() < 5 && ::read(told[0], &b, 1) == 1) said.push_back(b);
    ::close(told[0]);
    // Five letters are awaited: three clients connected and two served. They arrive in varying
    // order, hence the sort. The parent closed its writing end before, so the loop also ends if
    // the children die early.
    std::ranges::sort(said);
    EXPECT_EQ(said, "cccss");
    Raw root(path());
    root.send("{\"cmd\":\"status\"}\n");
    auto reply = root.line();
    ::close(hold[1]);
    // The children are released and collected before the assertions, so a failure cannot leave
    // them behind.
    for (pid_t pid : children) ::waitpid(pid, nullptr, 0);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->rfind(R"({"res":"status","state":"stopped")", 0), 0u);
}

// The backlog is the system's longest: a burst of connections is queued, not refused, while the server is
// busy elsewhere.
TEST(Listener, QueuesABurstOfConnections) {
    testkit::TempDir tmp;
    auto listener = Listener::bind(tmp / "s.sock");
    ASSERT_TRUE(listener) << listener.error();
    std::vector<int> fds;
    int refused = 0;
    for (int i = 0; i < 200; ++i) {
        // Non-blocking, so a full backlog makes connect fail at once and be counted, instead of
        // hanging the test. Nobody accepts here, so all 200 connections must fit in the queue.
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::strncpy(a.sun_path, (tmp / "s.sock").c_str(), sizeof a.sun_path - 1);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) ++refused;
        fds.push_back(fd);
    }
    for (int fd : fds) ::close(fd);
    EXPECT_EQ(refused, 0);
}

TEST_F(ServerTest, AfterTheControllerEndsRequestsGetTheShuttingDownReply) {
    start(nullptr);
    // Ends the controller alone. The server still accepts and reads, so the reply has to come from
    // a request that finds no actor.
    handlers_->controller.shutdown_sync();
    Raw c(path());
    c.send("{\"cmd\":\"status\"}\n");
    EXPECT_EQ(c.line(), error_line("Dịch vụ đang tắt."));
}

// A request being handled when the service stops gets its reply; one read after the stop gets the
// shutting-down text.
TEST_F(ServerTest, AtTheStopARequestInHandGetsItsReply) {
    auto updater = std::make_shared<FakeUpdater>();
    std::promise<void> entered, release;
    auto released = release.get_future().share();
    // entered can be set only once, so this hook suits a single installation; a second call would
    // throw. The shared future is copied into the lambda, while entered is captured by reference
    // and must outlive it.
    updater->on_install = [&entered, released] {
        entered.set_value();
        released.wait();
    };
    start(updater);
    Raw c(path());
    // Both requests go out in one send, so the second is already with the server while the first
    // is being held.
    c.send(R"({"cmd":"install_update","file":"/f","version":"2","sha256":"","signature":"","kind":"full"})"
           "\n{\"cmd\":\"status\"}\n");
    ASSERT_EQ(entered.get_future().wait_for(10s), std::future_status::ready);
    // Raised only after the handler is known to be inside the installation, and before it is
    // released. That makes the first request one in hand at the stop, and the second one read
    // after it.
    stop_.raise();
    release.set_value();
    EXPECT_EQ(c.line(), R"({"res":"update_started"})");
    EXPECT_EQ(c.line(), error_line("Dịch vụ đang tắt."));
    EXPECT_TRUE(c.closed(5s));
    server_.join();
}

TEST_F(ServerTest, StopEndsOpenConnections) {
    start(nullptr);
    Raw c(path());
    c.send("{\"cmd\":\"hello\",\"version\":1}\n");
    EXPECT_EQ(c.line(), kHello);
    stop_.raise();
    // serve must return although a client is still connected and silent; if it waited for the
    // client, the join would hang.
    server_.join();
    EXPECT_TRUE(c.closed(2s));
}

TEST(Listener, ASecondListenerOnALiveSocketFailsAndAStaleOneIsReplaced) {
    testkit::TempDir tmp;
    // The folder "run" does not exist yet: bind has to create it.
    auto path = tmp / "run" / "s.sock";
    {
        auto first = Listener::bind(path);
        ASSERT_TRUE(first) << first.error();
        // Any user may connect to the socket; it is up to the server whom it serves.
        EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms(0666));
        auto second = Listener::bind(path);
        ASSERT_FALSE(second);
        EXPECT_TRUE(second.error().starts_with("không tạo được pipe " + path.string() +
                                               " (có thể tiến trình khác đã chiếm tên): "))
            << second.error();
    }
    // The first listener was destroyed at the end of the block and took its socket file with it.
    EXPECT_FALSE(fs::exists(path));
    // A socket file nobody listens on any more.
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
    // Closing a bound socket leaves its file behind, which is the state after a service was
    // killed. bind has to tell it from the live socket above.
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ::close(fd);
    EXPECT_TRUE(Listener::bind(path));
    // Anything else in its place is left alone.
    std::ofstream(tmp / "run" / "file.sock") << "x";
    // A regular file is not a stale socket: bind fails and must not delete it.
    EXPECT_FALSE(Listener::bind(tmp / "run" / "file.sock"));
    EXPECT_TRUE(fs::exists(tmp / "run" / "file.sock"));
}

}  // namespace
}  // namespace kavrel::service
