// The service client against a stand-in server on a real Unix socket in a temporary folder: the peer check,
// hello, the reply forms and every way an exchange fails. The test runs as root, so the stand-in passes the
// uid check and its pid is ours.
#include "kavrel/core/connect/service_client.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <thread>

#include "connect_fakes.hpp"
#include "kavrel/core/connect/connect.hpp"
#include "kavrel/rt/runtime.hpp"
#include "kavrel/testkit/testkit.hpp"

namespace kavrel::core {

// Drives LinuxServiceControl through an endpoint in a temporary folder, where the socket, the pid
// file and the unit file together decide what the client believes. StandIn plays scripted replies
// from its own thread, Idle supplies other live processes for the pid file to name, and the
// fixture writes the unit and pid files before each of its tests. The tests then compare state(),
// or the result of a request, with the expected value. A StandIn leaves its socket file behind, so
// the file has to be removed before the next one binds the same path. Two tests start this same
// binary again in a child, as another user or with /run/systemd hidden.
inline void PrintTo(const ServiceState& s, std::ostream* os) {
    *os << "{installed " << s.installed << ", running " << s.running << "}";
}

namespace {

namespace fs = std::filesystem;

// A reply that never comes: the connection stays open and silent.
const std::string kSilence = "<silence>";

// The zeroed struct and the limit of size - 1 keep sun_path terminated. A longer path would be
// cut, so the temporary folder's path has to stay short.
sockaddr_un address_of(const fs::path& path) {
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
    return a;
}

// Answers each connection: reads a line, writes the first scripted reply, reads a line, writes the second.
// An empty reply closes the connection at that point.
class StandIn {
  public:
    // Busy: the listen queue holds one waiting connection and nothing is accepted until `freed_after` has
    // passed (never when it is absent).
    struct Busy {
        std::optional<std::chrono::milliseconds> freed_after;
    };

    // The socket listens before the constructor returns, so a client may connect at once, even if
    // the thread has not reached accept yet.
    StandIn(const fs::path& path, std::vector<std::string> replies, std::optional<Busy> busy = std::nullopt)
        : replies_(std::move(replies)) {
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        auto a = address_of(path);
        // On Linux a backlog of 0 still lets one connection wait, and the next one finds the queue
        // full. bind fails if the path already exists.
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, busy ? 0 : 4) != 0)
            throw std::runtime_error("bind");
        if (busy) {
            // A queue of one, filled by a client that has already gone: it stays queued until accepted.
            int filler = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (::connect(filler, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
                throw std::runtime_error("fill");
            ::close(filler);
            // No thread is started, so nothing is accepted and the queue stays full for the life
            // of the object.
            if (!busy->freed_after) return;
            free_at_ = std::chrono::steady_clock::now() + *busy->freed_after;
        }
        // Started last, because serve() reads the descriptor, the replies and free_at_.
        thread_ = std::thread([this] { serve(); });
    }
    // The flag ends the loops of serve(), and the descriptor is closed only after the join, so the
    // thread never polls a closed one. The join can take up to two seconds if the thread is
    // waiting for a line.
    ~StandIn() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        ::close(fd_);
    }
    StandIn(const StandIn&) = delete;
    StandIn& operator=(const StandIn&) = delete;
    // The lines of all connections in order, without their newlines. A line is added before its
    // reply goes out, so a test that has the reply finds the line here.
    std::vector<std::string> received;

  private:
    // Serves one connection at a time and plays the script from the start for each, so a client
    // that connects twice gets the same replies twice.
    void serve() {
        // Without Busy, free_at_ is the clock's epoch, long past, and the loop ends at once.
        while (!stop_ && std::chrono::steady_clock::now() < free_at_)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            // The short limit lets the loop look at stop_ again when no client comes.
            if (::poll(&p, 1, 50) <= 0) continue;
            int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) continue;
            // Lives as long as the connection: bytes received behind one newline belong to the
            // next line.
            std::string pending;
            for (const auto& reply : replies_) {
                // The client that filled the queue has already gone, so its connection ends here
                // without a line, and the waiting client is accepted next.
                auto line = read_line(c, pending);
                if (!line) break;
                received.push_back(*line);
                // The line has been read and recorded by now, so the client sees its request taken
                // and the connection closed without an answer.
                if (reply.empty()) break;
                if (reply == kSilence) {
                    while (!stop_) std::this_thread::sleep_for(std::chrono::milliseconds(20));
                    break;
                }
                // Written in two pieces: the client must join them.
                auto half = reply.size() / 2;
                ::send(c, reply.data(), half, MSG_NOSIGNAL);
                // Without the pause both pieces could arrive in a single read, and the joining
                // would go untested.
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                ::send(c, reply.data() + half, reply.size() - half, MSG_NOSIGNAL);
            }
            ::close(c);
        }
    }
    // Gives nothing when two seconds pass without data, when the client closes, or on an error.
    // Two lines received together are handed out one per call, the second without touching the
    // socket.
    static std::optional<std::string> read_line(int c, std::string& pending) {
        for (;;) {
            if (auto nl = pending.find('\n'); nl != std::string::npos) {
                auto line = pending.substr(0, nl);
                pending.erase(0, nl + 1);
                return line;
            }
            pollfd p{c, POLLIN, 0};
            if (::poll(&p, 1, 2000) <= 0) return std::nullopt;
            char buf[4096];
            auto n = ::recv(c, buf, sizeof buf, 0);
            if (n <= 0) return std::nullopt;
            pending.append(buf, static_cast<std::size_t>(n));
        }
    }
    int fd_ = -1;
    std::chrono::steady_clock::time_point free_at_;
    std::atomic<bool> stop_{false};
    std::vector<std::string> replies_;
    std::thread thread_;
};

// A live process of the given user that does nothing; killed when released.
class Idle {
  public:
    // The child never returns from this constructor: it either exits or sleeps in the loop, so no
    // test code runs twice.
    explicit Idle(uid_t uid) {
        pid_ = ::fork();
        if (pid_ == 0) {
            // The groups go first, since a process that has given up root may no longer change
            // them. The raw calls change only the calling thread, which is enough here because a
            // forked child has just one.
            if (uid != 0 &&
                (::syscall(SYS_setgroups, 0, nullptr) != 0 || ::syscall(SYS_setresgid, uid, uid, uid) != 0 ||
                 ::syscall(SYS_setresuid, uid, uid, uid) != 0))
                ::_exit(1);
            // pause() returns after a handled signal, hence the loop.
            for (;;) ::pause();
        }
        // The user switch is done once /proc says so.
        for (int i = 0; i < 500 && uid != 0; ++i) {
            struct stat st {};
            // The owner of /proc/<pid> follows the effective user of the process. The wait gives
            // up after 500 rounds of 2 ms, about a second.
            if (::stat(("/proc/" + std::to_string(pid_)).c_str(), &st) == 0 && st.st_uid == uid) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    // SIGKILL can't be ignored, and waitpid then removes the zombie, which would otherwise keep
    // the pid taken.
    ~Idle() {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    Idle(const Idle&) = delete;
    Idle& operator=(const Idle&) = delete;
    pid_t pid() const { return pid_; }

  private:
    pid_t pid_ = -1;
};

// The usual uid and gid of nobody on Linux. The child test passes the same number to setpriv.
constexpr uid_t kNobody = 65534;

class ServiceClient : public ::testing::Test {
  protected:
    // A skip in SetUp skips the test body too. The pid file names this process because StandIn
    // runs in one of its threads, so the socket's peer has the same pid.
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "the peer check wants a root server";
        if (ipc::systemd_booted()) GTEST_SKIP() << "systemd answers for the service here";
        std::ofstream(endpoint.unit_file) << "[Service]\n";
        write_pid(::getpid());
    }
    // The mode is set on every write: rewriting a file keeps its old mode, and an earlier case may
    // have left it at 0666, which makes the client disregard the file.
    void write_pid(pid_t pid) {
        auto file = ipc::pid_file_for(endpoint.socket);
        std::ofstream(file) << pid << "\n";
        fs::permissions(file, fs::perms(0644));
    }
    // Makes a new client for each request, so nothing a client might remember passes from one call
    // to the next.
    std::expected<ipc::Response, std::string> ask(ipc::Request r = ipc::request::Status{}) {
        LinuxServiceControl client(endpoint);
        return rt.block_on(client.request(std::move(r)));
    }
    testkit::TempDir dir{"kavrel-client"};
    // Built from dir, which therefore has to be declared before it.
    ServiceEndpoint endpoint{dir / "service.sock", "kavrel-service.service", dir / "kavrel-service.service"};
    rt::Runtime rt;
};

const std::string kHello = "{\"res\":\"hello\",\"version\":1}\n";
// Ends in \r\n where kHello ends in a plain newline, so an ordinary exchange covers both line
// ends.
const std::string kRunning =
    "{\"res\":\"status\",\"state\":\"running\",\"killSwitchActive\":false,\"restarts\":0}\r\n";

// A service answering on the socket is installed and running whatever the unit file says. Without systemd a
// live root process named by the pid file is the service too, whatever it answers: the request then says
// what is wrong. A full listen queue counts only with the socket root's. Otherwise the unit file decides.
TEST_F(ServiceClient, StateFollowsTheServiceOnTheSocketThenTheUnitFile) {
    enum class Server { None, Answers, OtherVersion, Silent, QueueFull, QueueFullUsersSocket };
    enum class PidFile { Ours, OtherRoot, User, Dead, WritableByOthers };
    struct Case {
        std::string name;
        bool unit_file;
        Server server;
        PidFile pid_file;
        ServiceState want;
    };
    // In the wanted pair the first value is installed and the second running. With the pid file
    // naming this root process the answer is {true, true} even without a unit file or a socket.
    // Once it names a user's process, a dead one, or is writable by others, an answering server no
    // longer helps: the unit file gives {true, false}, its absence {false, false}. The exception
    // is a full queue on a socket that root owns, which still counts as running.
    const Case cases[] = {
        {"started by hand", false, Server::Answers, PidFile::Ours, {true, true}},
        {"started by hand, another version", false, Server::OtherVersion, PidFile::Ours, {true, true}},
        {"started by hand, its queue full", false, Server::QueueFull, PidFile::Ours, {true, true}},
        {"installed and answering", true, Server::Answers, PidFile::Ours, {true, true}},
        {"installed, no socket yet", true, Server::None, PidFile::Ours, {true, true}},
        {"installed, silent", true, Server::Silent, PidFile::Ours, {true, true}},
        {"a silent server", false, Server::Silent, PidFile::Ours, {true, true}},
        {"the socket served by another root process",
         false,
         Server::Answers,
         PidFile::OtherRoot,
         {true, true}},
        {"nothing but the pid file", false, Server::None, PidFile::Ours, {true, true}},
        {"a user's process named", false, Server::Answers, PidFile::User, {false, false}},
        {"installed, a user's process named", true, Server::Silent, PidFile::User, {true, false}},
        {"a user's process named, a full queue on root's socket",
         false,
         Server::QueueFull,
         PidFile::User,
         {true, true}},
        {"a user's process named, a full queue on a user's socket",
         false,
         Server::QueueFullUsersSocket,
         PidFile::User,
         {false, false}},
        {"a pid file left by a dead process", true, Server::Answers, PidFile::Dead, {true, false}},
        {"a pid file others may write", false, Server::Answers, PidFile::WritableByOthers, {false, false}},
        {"installed, a pid file others may write",
         true,
         Server::Answers,
         PidFile::WritableByOthers,
         {true, false}},
    };
    // Both live through the whole table, so their pids stay valid for each case.
    Idle other_root(0);
    Idle user(kNobody);
    for (const auto& c : cases) {
        // The previous server left its socket file, and bind would fail on it.
        fs::remove(endpoint.socket);
        fs::remove(endpoint.unit_file);
        if (c.unit_file) std::ofstream(endpoint.unit_file) << "[Service]\n";
        switch (c.pid_file) {
            case PidFile::OtherRoot:
                write_pid(other_root.pid());
                break;
            case PidFile::User:
                write_pid(user.pid());
                break;
            case PidFile::Dead:
                // Far above the largest pid Linux hands out, so no process can have it.
                write_pid(std::numeric_limits<pid_t>::max());
                break;
            default:
                write_pid(::getpid());
        }
        // Has to come after write_pid, which sets the mode back to 0644.
        if (c.pid_file == PidFile::WritableByOthers)
            fs::permissions(ipc::pid_file_for(endpoint.socket), fs::perms(0666));
        // Destroyed at the end of each round, which stops its thread before the files are
        // replaced.
        std::optional<StandIn> server;
        if (c.server == Server::Answers) server.emplace(endpoint.socket, std::vector{kHello});
        if (c.server == Server::OtherVersion)
            server.emplace(endpoint.socket, std::vector<std::string>{"{\"res\":\"hello\",\"version\":2}\n"});
        if (c.server == Server::Silent) server.emplace(endpoint.socket, std::vector{kSilence});
        if (c.server == Server::QueueFull || c.server == Server::QueueFullUsersSocket)
            server.emplace(endpoint.socket, std::vector{kHello}, StandIn::Busy{std::nullopt});
        if (c.server == Server::QueueFullUsersSocket) {
            // The socket file was created by root in bind, so it is handed to nobody afterwards.
            // The listener itself stays in this root process, and only the file's owner differs
            // from the QueueFull case.
            ASSERT_EQ(::lchown(endpoint.socket.c_str(), kNobody, kNobody), 0);
        }
        EXPECT_EQ(LinuxServiceControl(endpoint).state(), c.want) << c.name;
    }
}

// Without systemd, a service that misbehaves in any way is still running for the client: connecting meets the
// failure and names it, instead of calling the service stopped.
TEST_F(ServiceClient, WithoutSystemdConnectingNamesEachMisbehaviour) {
    // Unbound leaves no socket file at all. NotListening leaves a file with no listener behind it.
    // Both must end in the same text.
    enum class Server { Scripted, Unbound, NotListening };
    struct Case {
        std::string name;
        Server server;
        std::vector<std::string> replies;
        bool other_pid;
        std::string_view text;
    };
    const Case cases[] = {
        {"an invalid reply", Server::Scripted, {"{\"res\":\"paused\"}\n"}, false, kReplyInvalid},
        {"a closed connection", Server::Scripted, {""}, false, kServiceClosed},
        {"a cut reply", Server::Scripted, {"{\"res\":\"hel"}, false, kReplyCut},
        {"a cut reply to the start", Server::Scripted, {kHello, "{\"res\":\"sta"}, false, kReplyCut},
        {"no answer", Server::Scripted, {kSilence}, false, kServiceTimedOut},
        {"a socket not the service's", Server::Scripted, {kHello, kRunning}, true, kServiceNotOurs},
        {"a socket nobody listens on", Server::NotListening, {}, false, kServiceNotReady},
        {"no socket", Server::Unbound, {}, false, kServiceNotReady},
    };
    Idle other_root(0);
    rt::Runtime runtime;
    for (const auto& c : cases) {
        fs::remove(endpoint.socket);
        write_pid(c.other_pid ? other_root.pid() : ::getpid());
        std::optional<StandIn> server;
        if (c.server == Server::Scripted) server.emplace(endpoint.socket, c.replies);
        if (c.server == Server::NotListening) {
            int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            auto a = address_of(endpoint.socket);
            // Closing a bound socket doesn't remove its file, so the path exists but a connection
            // to it is refused.
            ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
            ::close(fd);
        }
        auto port = std::make_shared<LinuxServiceControl>(endpoint);
        // Checked before connecting, so the failure below is met by a service that counts as
        // running. The script starts again for each connection, so a connection made here uses up
        // none of the replies that connect() needs.
        EXPECT_EQ(port->state(), (ServiceState{true, true})) << c.name;

        // The real client takes the place of the service port in a core whose other parts are
        // fakes.
        test::CoreWithFakes f(nullptr, {}, port);
        auto id = f.add({"A", "10.9.9.9", 1080, model::protocol::Socks5{}});
        f.set_mode(ConnMode::Tun);
        auto started = std::chrono::steady_clock::now();
        auto connected = runtime.block_on(connect(f.core, id));
        // A success becomes a text of its own, so a connection that should have failed shows up
        // readably in the message.
        EXPECT_EQ(connected ? std::string("(connected)") : connected.error(), c.text) << c.name;
        EXPECT_EQ(f.record().state, ConnState::Error) << c.name;
        if (c.text == kServiceTimedOut) {
            // Only a lower bound: it shows that the client waited out its limit and didn't fail
            // early for another reason.
            EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::seconds(10))
                << "the hello exchange's limit";
        }
    }
}

TEST_F(ServiceClient, ARequestNeedsALiveServicePid) {
    // With the unit file gone, only the pid file can speak for the service.
    fs::remove(endpoint.unit_file);
    write_pid(::getpid());
    // A live pid without a socket means not ready yet. A dead pid, or no pid file, means not
    // running: the two texts tell these apart.
    EXPECT_EQ(ask(), std::unexpected(std::string(kServiceNotReady)))
        << "the service named, its socket not yet";
    write_pid(std::numeric_limits<pid_t>::max());
    EXPECT_EQ(ask(), std::unexpected(std::string(kServiceNotRunningPipe))) << "a pid file left by a dead one";
    fs::remove(ipc::pid_file_for(endpoint.socket));
    EXPECT_EQ(ask(), std::unexpected(std::string(kServiceNotRunningPipe)));
    StandIn server(endpoint.socket, {kHello, kRunning});
    write_pid(::getpid());
    EXPECT_TRUE(ask()) << "started by hand, no unit anywhere";
}

// The GUI program runs as a user, who may not signal root's service: the pid file's process still counts as
// alive, and the whole request goes through. The user's half runs in a child as nobody.
TEST_F(ServiceClient, AUserReachesTheServiceOfRoot) {
    fs::remove(endpoint.unit_file);
    // The child runs as nobody and has to enter the folder and read the pid file.
    fs::permissions(dir.path(), fs::perms(0755));
    StandIn server(endpoint.socket, {kHello, kRunning});
    // Connecting to a Unix socket needs write permission on its file.
    fs::permissions(endpoint.socket, fs::perms(0666));
    // The binary's path is resolved here, since /proc/self/exe would name another program once
    // setpriv or env is running.
    auto r = testkit::run({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "/usr/bin/env",
                           "KAVREL_TEST_SERVICE_DIR=" + dir.path().string(),
                           fs::read_symlink("/proc/self/exe").string(),
                           "--gtest_filter=ServiceClientAsUser.StateAndRequest"});
    EXPECT_EQ(r.exit_code, 0) << r.out;
    // A run that skips its test, or finds none, also exits with 0, so the output must show that
    // exactly one test passed.
    EXPECT_NE(r.out.find("[  PASSED  ] 1 test."), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("SKIPPED"), std::string::npos) << r.out;
}

TEST(ServiceClientAsUser, StateAndRequest) {
    const char* dir = std::getenv("KAVREL_TEST_SERVICE_DIR");
    // The variable is set only by the parent test, so an ordinary run of the whole binary skips
    // this one.
    if (dir == nullptr) GTEST_SKIP() << "runs in a child as a user";
    // As root the test would pass without showing anything about a user's rights.
    ASSERT_NE(::geteuid(), 0u);
    ServiceEndpoint endpoint{fs::path(dir) / "service.sock", "kavrel-service.service",
                             fs::path(dir) / "kavrel-service.service"};
    LinuxServiceControl client(endpoint);
    // The parent removed the unit file, so this answer can come only from the pid file and the
    // socket.
    EXPECT_EQ(client.state(), (ServiceState{true, true}));
    rt::Runtime rt;
    auto r = rt.block_on(client.request(ipc::request::Status{}));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(std::get<ipc::ServiceStatus>(*r).state, ipc::RunState::Running);
}

TEST_F(ServiceClient, AFullExchange) {
    StandIn server(endpoint.socket, {kHello, kRunning});
    auto r = ask(ipc::request::Stop{});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(std::get<ipc::ServiceStatus>(*r).state, ipc::RunState::Running);
    // Compared as exact text: hello with its version goes first, then the request, and nothing
    // else is sent.
    EXPECT_EQ(server.received,
              (std::vector<std::string>{R"({"cmd":"hello","version":1})", R"({"cmd":"stop"})"}));
}

TEST_F(ServiceClient, RepliesAndFailures) {
    struct Case {
        std::string name;
        std::vector<std::string> replies;
        std::expected<ipc::Response, std::string> want;
    };
    // In the array form fields are taken by position, with null for an absent one. In the split
    // row the first write carries the hello line plus the ten characters {"res":"st, which the
    // client must keep for the second reply. An error in answer to hello fails the request with
    // its message, while an error in answer to the request is an ordinary response.
    const Case cases[] = {
        {"array form",
         {"[\"hello\",1]\n", "[\"status\",1,null,null,[9090,\"k\"],true,0,null]\n"},
         ipc::Response(ipc::ServiceStatus{ipc::RunState::Starting, std::nullopt, std::nullopt,
                                          ipc::ClashApiInfo{9090, "k"}, true, 0, std::nullopt})},
        {"the reply begins behind the hello line",
         {kHello + kRunning.substr(0, 10), kRunning.substr(10)},
         ipc::Response(ipc::ServiceStatus{ipc::RunState::Running, std::nullopt, std::nullopt, std::nullopt,
                                          false, 0, std::nullopt})},
        {"error reply to the request",
         {kHello, "{\"res\":\"error\",\"message\":\"Lệnh không hợp lệ.\"}\n"},
         ipc::Response(ipc::response::Error{"Lệnh không hợp lệ."})},
        {"other version",
         {"{\"res\":\"hello\",\"version\":2}\n"},
         std::unexpected(std::string(kServiceOtherVersion))},
        {"error to hello",
         {"{\"res\":\"error\",\"message\":\"v1 ≠ v9\"}\n"},
         std::unexpected(std::string("v1 ≠ v9"))},
        {"status to hello", {kRunning}, std::unexpected(std::string(kReplyInvalid))},
        {"closed at once", {""}, std::unexpected(std::string(kServiceClosed))},
        {"cut off", {kHello, "{\"res\":\"sta"}, std::unexpected(std::string(kReplyCut))},
        {"not a reply", {kHello, "{\"cmd\":\"hello\"}\n"}, std::unexpected(std::string(kReplyInvalid))},
    };
    for (const auto& c : cases) {
        fs::remove(endpoint.socket);
        StandIn server(endpoint.socket, c.replies);
        EXPECT_EQ(ask(), c.want) << c.name;
    }
}

TEST_F(ServiceClient, TheServerMustBeTheService) {
    {
        StandIn server(endpoint.socket, {kHello, kRunning});
        Idle other(0);
        write_pid(other.pid());  // a live process that is not the one listening
        EXPECT_EQ(ask(), std::unexpected(std::string(kServiceNotOurs)));
        // The peer is checked before hello goes out, so not even that line arrives.
        EXPECT_TRUE(server.received.empty()) << "nothing is sent to a stranger";
    }
    // The server is gone but its socket file remains, and the pid file names a live process again:
    // the result is not ready instead of not ours.
    write_pid(::getpid());
    // A socket file nobody listens on.
    EXPECT_EQ(ask(), std::unexpected(std::string(kServiceNotReady)));
}

TEST_F(ServiceClient, AServiceThatDoesNotAnswerTimesOut) {
    StandIn server(endpoint.socket, {kSilence});
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(ask(), std::unexpected(std::string(kServiceTimedOut)));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(10))
        << "the hello exchange's limit";
}

TEST_F(ServiceClient, AFullListenQueueIsWaitedOutForTheConnectWindow) {
    using namespace std::chrono_literals;
    struct Case {
        std::string name;
        std::optional<std::chrono::milliseconds> freed_after;
        std::expected<ipc::Response, std::string> want;
        std::chrono::milliseconds at_least;
    };
    // In the first row the departed filler is accepted first and frees the place, then the waiting
    // client gets the full script. In the second no thread ever accepts, so the client gives up as
    // busy once its window has passed.
    const Case cases[] = {
        {"freed after 1 s", 1000ms,
         ipc::Response(ipc::ServiceStatus{ipc::RunState::Running, std::nullopt, std::nullopt, std::nullopt,
                                          false, 0, std::nullopt}),
         1000ms},
        {"never freed", std::nullopt, std::unexpected(std::string(kServiceBusy)), kConnectWindow},
    };
    for (const auto& c : cases) {
        fs::remove(endpoint.socket);
        StandIn server(endpoint.socket, {kHello, kRunning}, StandIn::Busy{c.freed_after});
        auto start = std::chrono::steady_clock::now();
        auto r = ask();
        EXPECT_EQ(r, c.want) << c.name << ": " << (r ? "a reply" : r.error());
        EXPECT_GE(std::chrono::steady_clock::now() - start, c.at_least) << c.name;
    }
}

// Where systemd runs, the suite above runs again in a child whose mount namespace hides /run/systemd: a
// machine without systemd, as the client tells one apart.
TEST(ServiceClientWithoutSystemd, TheSuiteRunsWhereSystemdIsHidden) {
    // The child's filter, ServiceClient.*, doesn't match the name of this suite, so the child
    // can't start another one.
    if (!ipc::systemd_booted()) GTEST_SKIP() << "no systemd here: the suite runs as it is";
    if (::geteuid() != 0) GTEST_SKIP() << "needs root for a mount namespace";
    // Private propagation keeps the tmpfs out of the host's mounts. In the shell "$0" is the test
    // binary and "$@" its filter, and exec makes the binary's exit code the one seen here.
    auto r = testkit::run({"unshare", "--mount", "--propagation", "private", "sh", "-c",
                           "mount -t tmpfs -o mode=0755 tmpfs /run/systemd && exec \"$0\" \"$@\"",
                           fs::read_symlink("/proc/self/exe").string(), "--gtest_filter=ServiceClient.*"});
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_NE(r.out.find("[  PASSED  ]"), std::string::npos) << r.out;
    // Skipped tests also leave the exit code at 0, so a child in which systemd was still visible
    // would show only here.
    EXPECT_EQ(r.out.find("[  SKIPPED ]"), std::string::npos) << r.out;
}

// Stop and Status have the same ten seconds that the tests above expect of the hello exchange;
// only starting and updating are given longer.
TEST(RequestTimeout, ByKind) {
    EXPECT_EQ(request_timeout(ipc::request::Start{}), std::chrono::seconds(40));
    EXPECT_EQ(request_timeout(ipc::UpdateRequest{}), std::chrono::seconds(120));
    EXPECT_EQ(request_timeout(ipc::request::Stop{}), std::chrono::seconds(10));
    EXPECT_EQ(request_timeout(ipc::request::Status{}), std::chrono::seconds(10));
}

}  // namespace
}  // namespace kavrel::core
