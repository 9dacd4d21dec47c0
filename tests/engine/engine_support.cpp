/*
 * Starts sing-box for the engine tests, generates keys with it, and sends small HTTP, SOCKS5 and
 * DNS requests through it to see where traffic comes out. An engine runs either as a plain child
 * process that logs to a file or through the project's runner. The request helpers speak the
 * protocols over blocking IPv4 sockets with five-second timeouts and give an empty result when an
 * exchange fails. A local HTTP server answers with the address its client came from, which shows
 * the path a request took. A test usually picks a free port, writes a config, starts an engine,
 * waits for the port and then sends requests.
 */
#include "engine_support.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <stdexcept>

#include "kavrel/testkit/testkit.hpp"

namespace kavrel::engine_test {

namespace fs = std::filesystem;

namespace {

// Closes its descriptor on every way out of a function. -1 stands for no descriptor. It can't be
// copied, because two owners would close the same number twice.
struct Fd {
    int fd = -1;
    explicit Fd(int f) : fd(f) {}
    ~Fd() {
        if (fd >= 0) close(fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
};

// Port and address go in network byte order. Port 0 asks the kernel to choose a port at bind, as
// HttpServer does.
sockaddr_in loopback(std::uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

// Tries the port by binding a socket that closes again on return, so the answer holds only for the
// moment of asking.
bool bindable(int type, std::uint16_t port) {
    Fd s(socket(AF_INET, type, 0));
    if (s.fd < 0) return false;
    auto a = loopback(port);
    return bind(s.fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
}

// Returns a connected socket that the caller must close, or -1. host must be a dotted IPv4
// address, since no name lookup is done.
int connect_to(std::uint16_t port, const std::string& host = "127.0.0.1") {
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) return -1;
    timeval tv{5, 0};
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    // Set before connect because on Linux the send timeout also limits how long connect blocks.
    setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    auto a = loopback(port);
    inet_pton(AF_INET, host.c_str(), &a.sin_addr);
    if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(s);
        return -1;
    }
    return s;
}

bool send_all(int fd, std::string_view data) {
    while (!data.empty()) {
        // send may take only a part of the data, hence the loop. MSG_NOSIGNAL turns a write to a
        // closed connection into an error instead of a SIGPIPE that would end the test process.
        ssize_t n = send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n <= 0) return false;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Never asks for more than what is left of n, so bytes that follow stay in the socket for the next
// read. A closed connection or a timeout gives false, even after some bytes have arrived.
bool recv_exact(int fd, char* buf, std::size_t n) {
    while (n > 0) {
        ssize_t got = recv(fd, buf, n, 0);
        if (got <= 0) return false;
        buf += got;
        n -= static_cast<std::size_t>(got);
    }
    return true;
}

// Reads until the peer closes, so the request must ask for Connection: close, as request_text
// does. A timeout also ends the loop, and what has arrived by then is parsed.
std::optional<HttpReply> read_reply(int fd) {
    std::string raw;
    char buf[4096];
    ssize_t n;
    while ((n = recv(fd, buf, sizeof buf, 0)) > 0) raw.append(buf, static_cast<std::size_t>(n));
    auto head_end = raw.find("\r\n\r\n");
    if (!raw.starts_with("HTTP/1.") || head_end == std::string::npos || raw.size() < 12) return std::nullopt;
    HttpReply r;
    // In "HTTP/1.1 200 OK" the status starts at index 9 and ends before 12, which is why shorter
    // replies are refused above.
    r.status = std::atoi(raw.substr(9, 3).c_str());
    r.body = raw.substr(head_end + 4);
    return r;
}

// Extra headers come without their line end, which is added here. The empty line at the end closes
// the head.
std::string request_text(const std::string& target, const std::string& host,
                         const std::vector<std::string>& headers) {
    std::string req = "GET " + target + " HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n";
    for (const auto& h : headers) req += h + "\r\n";
    return req + "\r\n";
}

std::string generate(const std::vector<std::string>& what) {
    auto sb = engine();
    if (!sb) throw std::runtime_error("no engine");
    std::vector<std::string> argv = {sb->string(), "generate"};
    argv.insert(argv.end(), what.begin(), what.end());
    auto r = testkit::run(argv);
    if (r.exit_code != 0) throw std::runtime_error("sing-box generate failed: " + r.out);
    return r.out;
}

// Both key generators are read with the same two prefixes; 12 and 11 are their lengths with the
// trailing space. The private key comes first in the result.
std::pair<std::string, std::string> two_keys(const std::string& out) {
    std::string priv, pub;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        if (line.starts_with("PrivateKey: ")) priv = line.substr(12);
        if (line.starts_with("PublicKey: ")) pub = line.substr(11);
    }
    return {priv, pub};
}

}  // namespace

std::optional<fs::path> engine() {
    return testkit::sing_box_path();
}

// Empty means accepted; otherwise the runner's error text is returned.
std::optional<std::string> check(const fs::path& path, const json::Doc& doc) {
    {
        // The inner block closes the stream, so the whole document is on disk before the engine
        // opens it.
        std::ofstream out(path);
        out << json::dump_pretty(doc);
    }
    // Each call has a runtime of its own, so calls from several threads share no runtime.
    rt::Runtime rt({.workers = 1, .blocking_threads = 1});
    auto checked = rt.block_on(runner::check_config(*engine(), path));
    if (checked) return std::nullopt;
    return checked.error().text();
}

// The set and the lock are shared by all callers in this process, so no port is handed out twice
// even though the probe sockets are closed again. Other processes don't see the set.
std::uint16_t free_port() {
    static std::mutex mutex;
    static std::set<std::uint16_t> given;
    static std::mt19937 rng(std::random_device{}());
    std::lock_guard lock(mutex);
    std::uniform_int_distribution<int> dist(20000, 59999);
    for (int tries = 0; tries < 10000; ++tries) {
        auto port = static_cast<std::uint16_t>(dist(rng));
        // The port must be free for both TCP and UDP, so a caller can use it for either.
        if (given.contains(port) || !bindable(SOCK_STREAM, port) || !bindable(SOCK_DGRAM, port)) continue;
        given.insert(port);
        return port;
    }
    throw std::runtime_error("no free loopback port");
}

// Checks by making a real TCP connection and closing it at once, so the listener sees a client
// that sends nothing. It can't tell when a UDP port is ready.
bool wait_for_port(std::uint16_t port, std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        int s = connect_to(port);
        if (s >= 0) {
            close(s);
            return true;
        }
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

Engine::Engine(const fs::path& config, const fs::path& workdir, const std::string& netns)
    : log_(workdir / "engine.log") {
    auto sb = engine();
    if (!sb) throw std::runtime_error("no engine");
    std::vector<std::string> argv = {sb->string(),     "run", "-c", config.string(), "-D", workdir.string(),
                                     "--disable-color"};
    // The full path is needed because execv does not search PATH.
    if (!netns.empty()) argv.insert(argv.begin(), {"/usr/sbin/ip", "netns", "exec", netns});
    int log_fd = open(log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (log_fd < 0) throw std::runtime_error("cannot open the engine log");
    // Taken before the fork so that the child can compare it with getppid.
    pid_t parent = getpid();
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        // Both the child here and the parent below set the group, so it exists whichever of them
        // runs first. The destructor signals the whole group.
        setpgid(0, 0);
        // The kernel kills the child when its parent ends. If the parent ended before this call no
        // signal would come, so the next line checks for that.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent) _exit(1);
        // Copies made by dup2 do not carry O_CLOEXEC, so the engine keeps both outputs on the log
        // while log_fd itself closes at exec.
        dup2(log_fd, 1);
        dup2(log_fd, 2);
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        execv(args[0], args.data());
        // Reached only when execv fails. _exit skips the exit handlers and stream buffers that
        // were copied from the parent.
        _exit(127);
    }
    setpgid(pid_, pid_);
    close(log_fd);
}

Engine::~Engine() {
    if (pid_ > 0) {
        // A negative pid addresses the process group, which includes children of the engine.
        // waitpid then collects the exit status so that no zombie stays.
        kill(-pid_, SIGKILL);
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
}

bool Engine::running() {
    if (pid_ <= 0) return false;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
        // The pid has been collected and the system may give it to another process, so the
        // destructor must not signal it any more.
        pid_ = -1;
        return false;
    }
    return true;
}

// Reads the whole log from the start on each call; this also works while the engine is running.
std::string Engine::output() const {
    std::ifstream in(log_);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

RunnerEngine::RunnerEngine(const fs::path& config, const fs::path& workdir) {
    auto sb = engine();
    if (!sb) throw std::runtime_error("no engine");
    // A short window keeps the tests quick; an engine refusing its document still ends well inside it.
    auto box = rt_.block_on(runner::SingBox::spawn(*sb, config, workdir, 300ms));
    if (!box) throw std::runtime_error(box.error().text());
    box_.emplace(std::move(*box));
}

// stop() is driven by rt_, so it has to finish here, before the members are destroyed.
RunnerEngine::~RunnerEngine() {
    if (box_) rt_.block_on(box_->stop());
}

bool RunnerEngine::running() {
    return box_ && !box_->has_exited();
}

std::string RunnerEngine::output() const {
    std::string out;
    if (box_)
        for (const auto& line : box_->logs()) out += line + "\n";
    return out;
}

HttpServer::HttpServer(const std::string& address) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    auto a = loopback(0);
    inet_pton(AF_INET, address.c_str(), &a.sin_addr);
    // The socket already listens when the constructor returns, so clients can connect at once and
    // wait in the backlog until the thread accepts them.
    if (bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd_, 64) != 0)
        throw std::runtime_error("http server: bind failed");
    socklen_t len = sizeof a;
    // The bind was to port 0, so the port the kernel chose is read back here.
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { serve(); });
}

// The order matters: the flag and the shutdown end the loop, join waits for it, and only then is
// the descriptor closed. Closed earlier, its number could be reused while the thread still polls
// it.
HttpServer::~HttpServer() {
    stop_ = true;
    shutdown(fd_, SHUT_RDWR);
    thread_.join();
    close(fd_);
}

void HttpServer::serve() {
    while (!stop_) {
        pollfd p{fd_, POLLIN, 0};
        // The 100 ms limit makes the loop look at stop_ again even when no client comes.
        if (poll(&p, 1, 100) <= 0) continue;
        sockaddr_in peer{};
        socklen_t len = sizeof peer;
        int c = accept4(fd_, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC);
        if (c < 0) continue;
        timeval tv{5, 0};
        setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        std::string head;
        char buf[1024];
        ssize_t n;
        // Reads up to the empty line that ends the head, or until the client closes or is silent
        // for five seconds. The request itself is not looked at; each client gets the same kind of
        // reply.
        while (head.find("\r\n\r\n") == std::string::npos && (n = recv(c, buf, sizeof buf, 0)) > 0)
            head.append(buf, static_cast<std::size_t>(n));
        char addr[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &peer.sin_addr, addr, sizeof addr);
        std::string body = std::string("peer=") + addr;
        std::string reply =
            "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) +
            "\r\nConnection: close\r\n\r\n" + body;
        send_all(c, reply);
        close(c);
    }
}

std::optional<HttpReply> http_get(std::uint16_t port, const std::string& path,
                                  const std::vector<std::string>& headers, const std::string& host) {
    Fd s(connect_to(port, host));
    if (s.fd < 0) return std::nullopt;
    if (!send_all(s.fd, request_text(path, host + ":" + std::to_string(port), headers))) return std::nullopt;
    return read_reply(s.fd);
}

// Sends one DNS query over UDP and returns the first IPv4 address among the answers. server must
// be a dotted IPv4 address.
std::optional<std::string> resolve_a(const std::string& server, const std::string& name) {
    // Header: id, recursion desired, one question; then the name as labels, type A, class IN.
    std::string query("\x4b\x56\x01\x00\x00\x01\x00\x00\x00\x00\x00\x00", 12);
    // Each label goes out after its length: "a.example" becomes 1, a, 7, example.
    std::istringstream labels(name);
    for (std::string label; std::getline(labels, label, '.');) {
        query += static_cast<char>(label.size());
        query += label;
    }
    // The zero byte that ends the name, then type and class. The length is given because the text
    // contains zero bytes. For "a.example" the query is 12 + 10 + 5 = 27 bytes long.
    query += std::string("\x00\x00\x01\x00\x01", 5);

    Fd s(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (s.fd < 0) return std::nullopt;
    timeval tv{5, 0};
    setsockopt(s.fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(53);
    if (inet_pton(AF_INET, server.c_str(), &to.sin_addr) != 1) return std::nullopt;
    if (sendto(s.fd, query.data(), query.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) < 0)
        return std::nullopt;
    unsigned char reply[1500];
    ssize_t got = recv(s.fd, reply, sizeof reply, 0);
    // A usable reply has the id that was sent and is at least as long as the query, whose question
    // it repeats.
    if (got < static_cast<ssize_t>(query.size()) || reply[0] != 0x4b || reply[1] != 0x56) return std::nullopt;
    const std::size_t size = static_cast<std::size_t>(got);
    const unsigned answers = (reply[6] << 8) | reply[7];
    std::size_t at = query.size();  // the question comes back as it was sent
    for (unsigned i = 0; i < answers; ++i) {
        // The owner name: labels up to a zero byte, or a two-byte pointer.
        while (at < size && reply[at] != 0 && (reply[at] & 0xC0) != 0xC0) at += reply[at] + 1u;
        // Steps over the two bytes of a pointer or the single zero byte. With the 27-byte query, a
        // pointer at 27 leads to the record's fixed fields at 29 and its data at 39.
        at += at < size && reply[at] != 0 ? 2 : 1;
        // The ten fixed bytes are type, class, time to live and data length. Both they and the
        // data must lie inside what was received.
        if (at + 10 > size) return std::nullopt;
        const unsigned type = (reply[at] << 8) | reply[at + 1];
        const std::size_t length = (reply[at + 8] << 8) | reply[at + 9];
        at += 10;
        if (at + length > size) return std::nullopt;
        if (type == 1 && length == 4) {
            char text[INET_ADDRSTRLEN];
            inet_ntop(AF_INET, reply + at, text, sizeof text);
            return text;
        }
        // Other records, such as a CNAME before the address, are skipped by their length.
        at += length;
    }
    return std::nullopt;
}

// Sends the full URL in the request line, as an HTTP proxy expects. host_name is passed on as
// text, so the proxy has to resolve it.
std::optional<HttpReply> get_through_proxy(std::uint16_t proxy_port, std::uint16_t target,
                                           const std::string& host_name) {
    Fd s(connect_to(proxy_port));
    if (s.fd < 0) return std::nullopt;
    std::string host = host_name + ":" + std::to_string(target);
    if (!send_all(s.fd, request_text("http://" + host + "/", host, {}))) return std::nullopt;
    return read_reply(s.fd);
}

std::optional<HttpReply> get_through_socks(std::uint16_t proxy_port, std::uint16_t target) {
    Fd s(connect_to(proxy_port));
    if (s.fd < 0) return std::nullopt;
    char reply[10];
    // Offers one method, no authentication, and goes on only if the proxy picks it.
    if (!send_all(s.fd, std::string("\x05\x01\x00", 3)) || !recv_exact(s.fd, reply, 2) || reply[0] != 5 ||
        reply[1] != 0)
        return std::nullopt;
    std::string req("\x05\x01\x00\x01\x7f\x00\x00\x01", 8);
    req += static_cast<char>(target >> 8);
    req += static_cast<char>(target & 0xFF);
    if (!send_all(s.fd, req) || !recv_exact(s.fd, reply, 4) || reply[1] != 0) return std::nullopt;
    // The bound address that follows: IPv4, IPv6 or a name with its length byte, then the port.
    std::size_t rest = reply[3] == 1 ? 6 : reply[3] == 4 ? 18 : 0;
    if (reply[3] == 3) {
        if (!recv_exact(s.fd, reply, 1)) return std::nullopt;
        rest = static_cast<unsigned char>(reply[0]) + 2u;
    }
    // The bound address must be read to its last byte, or its remains would be taken for the start
    // of the HTTP reply. The count includes two port bytes: 4 + 2 for IPv4, 16 + 2 for IPv6. 0
    // means an unknown address type.
    std::string skip(rest, '\0');
    if (rest == 0 || !recv_exact(s.fd, skip.data(), rest)) return std::nullopt;
    std::string host = "127.0.0.1:" + std::to_string(target);
    if (!send_all(s.fd, request_text("/", host, {}))) return std::nullopt;
    return read_reply(s.fd);
}

// Retries until a reply has status 200. At the deadline it returns the last result, which may be
// another status or empty. The time is checked only between tries, so a slow one can run past the
// limit.
std::optional<HttpReply> get_until_ok(std::uint16_t proxy_port, std::uint16_t target,
                                      std::chrono::milliseconds limit, const std::string& host) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    std::optional<HttpReply> last;
    while (std::chrono::steady_clock::now() < deadline) {
        last = get_through_proxy(proxy_port, target, host);
        if (last && last->status == 200) return last;
        std::this_thread::sleep_for(100ms);
    }
    return last;
}

// Moves only the calling thread and offers no way back, so call it on a thread that can stay in
// that namespace.
bool enter_netns(const std::string& name) {
    int fd = open(("/var/run/netns/" + name).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = setns(fd, CLONE_NEWNET) == 0;
    close(fd);
    return ok;
}

std::optional<HttpReply> socks_until_ok(std::uint16_t proxy_port, std::uint16_t target,
                                        std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    std::optional<HttpReply> last;
    while (std::chrono::steady_clock::now() < deadline) {
        last = get_through_socks(proxy_port, target);
        if (last && last->status == 200) return last;
        std::this_thread::sleep_for(100ms);
    }
    return last;
}

// The generator prints the private key first and the certificate after it, so the text is cut at
// the certificate's first line. Each temporary stream closes at the end of its statement, so both
// files are complete on return.
KeyPair tls_keypair(const fs::path& folder) {
    std::string out = generate({"tls-keypair", "localhost"});
    auto cert = out.find("-----BEGIN CERTIFICATE-----");
    if (cert == std::string::npos) throw std::runtime_error("no certificate in: " + out);
    KeyPair kp{folder / "cert.pem", folder / "key.pem"};
    std::ofstream(kp.key) << out.substr(0, cert);
    std::ofstream(kp.certificate) << out.substr(cert);
    return kp;
}

std::pair<std::string, std::string> reality_keypair() {
    return two_keys(generate({"reality-keypair"}));
}
std::pair<std::string, std::string> wireguard_keypair() {
    return two_keys(generate({"wg-keypair"}));
}

}  // namespace kavrel::engine_test
