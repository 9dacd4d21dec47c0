/*
 * Gives the tests processes, sockets and namespaces with bounded waits. A socket belongs to the
 * network namespace it was created in, whichever thread uses it later, so HttpServer only opens
 * its socket through in_netns and then serves from an ordinary thread. Setup problems in Child,
 * in_netns and HttpServer are thrown, while Client and http_get report a failed connection through
 * an empty state or value, which lets callers poll them. Most waits count down to one steady-clock
 * deadline, so several short reads cannot add up to more than the limit.
 */
#include "harness.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace kavrel::service_test {

namespace {

// Never below 0, because poll takes a negative time-out as "wait for ever". At 0 it still reports
// what is ready.
int remaining(std::chrono::steady_clock::time_point deadline) {
    auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
            .count();
    return ms < 0 ? 0 : static_cast<int>(ms);
}

}  // namespace

Child::Child(const std::vector<std::string>& argv, const std::filesystem::path& output) : output_(output) {
    // The pointers refer to the strings in argv, which outlive the exec, and execvp needs the null
    // at the end. The list is built before the fork so that the child need not allocate.
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // O_TRUNC means that output() shows this run only, even when a path is used again. The copies
    // made by dup2 do not inherit O_CLOEXEC and stay open in the program.
    int fd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) throw std::runtime_error("output file");
    pid_ = ::fork();
    if (pid_ == 0) {
        // The signal mask survives both fork and exec, so a signal blocked in the test would stay
        // blocked in the program, SIGTERM included.
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        ::dup2(fd, 1);
        ::dup2(fd, 2);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    ::close(fd);
    // Checked after the close, so a failed fork does not leak the descriptor.
    if (pid_ < 0) throw std::runtime_error("fork");
}

Child::~Child() {
    // Once the exit has been collected the pid may belong to another process, so it must not be
    // killed again.
    if (!exit_) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
}

void Child::signal(int sig) const {
    ::kill(pid_, sig);
}

std::optional<int> Child::wait(std::chrono::milliseconds limit) {
    // The exit can be collected only once; later calls answer from the stored value.
    if (exit_) return exit_;
    auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        int status = 0;
        auto r = ::waitpid(pid_, &status, WNOHANG);
        if (r == pid_) {
            exit_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            return exit_;
        }
        // The deadline is looked at after the check, so even a limit of 0 finds a program that has
        // already ended.
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(20ms);
    }
}

std::string Child::output() const {
    std::ifstream in(output_);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void in_netns(const std::string& ns, const std::function<void()>& fn) {
    std::exception_ptr error;
    // setns moves only the calling thread, so a thread of its own leaves the caller in its
    // namespace. An exception leaving a thread would terminate the program; it is carried over and
    // thrown again after the join.
    std::thread t([&] {
        try {
            int fd = ::open(("/var/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0 || ::setns(fd, CLONE_NEWNET) != 0) throw std::runtime_error("setns " + ns);
            ::close(fd);
            fn();
        } catch (...) {
            error = std::current_exception();
        }
    });
    t.join();
    if (error) std::rethrow_exception(error);
}

Client::Client(const std::filesystem::path& socket) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, socket.c_str(), sizeof addr.sun_path - 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        // fd_ stays -1 and nothing is thrown, so start_service can try again until connected()
        // holds.
        return;
    }
    fd_ = fd;
}

Client::~Client() {
    if (fd_ >= 0) ::close(fd_);
}

bool Client::send(const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a closed peer
        // into an error here instead of a SIGPIPE that would end the test program.
        auto n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

std::optional<std::string> Client::read_line(std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        // The buffer is looked at before the socket: when "a\nb\n" arrives in one read, the first
        // call returns "a" and the second "b" without waiting. An unfinished line stays buffered
        // after a time-out.
        if (auto pos = buffer_.find('\n'); pos != std::string::npos) {
            auto line = buffer_.substr(0, pos);
            buffer_.erase(0, pos + 1);
            return line;
        }
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, remaining(deadline)) <= 0) return std::nullopt;
        char buf[65536];
        auto n = ::recv(fd_, buf, sizeof buf, 0);
        if (n <= 0) return std::nullopt;
        buffer_.append(buf, static_cast<std::size_t>(n));
    }
}

bool Client::closed_by_peer(std::chrono::milliseconds limit) {
    pollfd p{fd_, POLLIN, 0};
    // Silence for the whole limit counts as still open. So does a byte that arrives, and that byte
    // is consumed.
    if (::poll(&p, 1, static_cast<int>(limit.count())) <= 0) return false;
    // End of stream, or a reset when the service closed with our bytes still unread.
    char c;
    auto n = ::recv(fd_, &c, 1, 0);
    return n == 0 || (n < 0 && errno == ECONNRESET);
}

std::optional<std::string> Client::request(const std::string& line, std::chrono::milliseconds limit) {
    if (!send(line + "\n")) return std::nullopt;
    return read_line(limit);
}

HttpServer::HttpServer(const std::string& ns, const std::string& address, std::uint16_t port) {
    // The socket stays in the namespace after the helper thread has ended. A failed bind is thrown
    // there and comes out of the constructor.
    in_netns(ns, [&] {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        ::inet_pton(AF_INET, address.c_str(), &a.sin_addr);
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 16) != 0)
            throw std::runtime_error("http bind " + address);
    });
    // Started only after listen has succeeded, so a client can connect as soon as the constructor
    // returns.
    thread_ = std::thread([this] {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            // Waking every 100 ms is what lets the loop notice stop_ when nobody connects.
            if (::poll(&p, 1, 100) <= 0) continue;
            sockaddr_in peer{};
            socklen_t len = sizeof peer;
            int c = ::accept4(fd_, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC);
            if (c < 0) continue;
            char buf[4096];
            std::string req;
            // Reads up to the blank line that ends the headers. What was asked does not matter: a
            // client that stalls for 2 s is answered too, and connections are served one at a
            // time.
            while (req.find("\r\n\r\n") == std::string::npos) {
                pollfd q{c, POLLIN, 0};
                if (::poll(&q, 1, 2000) <= 0) break;
                auto n = ::recv(c, buf, sizeof buf, 0);
                if (n <= 0) break;
                req.append(buf, static_cast<std::size_t>(n));
            }
            char ip[INET_ADDRSTRLEN] = {};
            ::inet_ntop(AF_INET, &peer.sin_addr, ip, sizeof ip);
            std::string body = std::string("peer=") + ip;
            std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                                "\r\nConnection: close\r\n\r\n" + body;
            ::send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
            ::close(c);
        }
    });
}

// The thread is joined before the descriptor is closed, so it never polls a number that may have
// been given to another file.
HttpServer::~HttpServer() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
}

std::optional<std::string> http_get(const std::string& ns, const std::string& address, std::uint16_t port,
                                    std::chrono::milliseconds limit) {
    std::optional<std::string> body;
    in_netns(ns, [&] {
        auto deadline = std::chrono::steady_clock::now() + limit;
        // Non-blocking, so the connection attempt obeys the limit: poll waits until the socket is
        // writable and SO_ERROR then tells whether it connected. Where packets vanish, a blocking
        // connect would wait far longer.
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        ::inet_pton(AF_INET, address.c_str(), &a.sin_addr);
        ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        pollfd p{fd, POLLOUT, 0};
        int err = 0;
        socklen_t len = sizeof err;
        if (::poll(&p, 1, remaining(deadline)) <= 0 ||
            ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) {
            ::close(fd);
            return;
        }
        std::string req = "GET / HTTP/1.1\r\nHost: " + address + "\r\nConnection: close\r\n\r\n";
        ::send(fd, req.data(), req.size(), MSG_NOSIGNAL);
        std::string reply;
        char buf[4096];
        for (;;) {
            pollfd q{fd, POLLIN, 0};
            // The request asks for "Connection: close", so the end of the stream marks the end of
            // the body and Content-Length is not read.
            if (::poll(&q, 1, remaining(deadline)) <= 0) break;
            auto n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0) break;
            reply.append(buf, static_cast<std::size_t>(n));
        }
        ::close(fd);
        // Any status other than 200 leaves body empty, the same result as a failed connection.
        if (reply.rfind("HTTP/1.1 200", 0) != 0) return;
        if (auto pos = reply.find("\r\n\r\n"); pos != std::string::npos) body = reply.substr(pos + 4);
    });
    return body;
}

bool has_interface(const std::string& ns, const std::string& name) {
    bool found = false;
    // The lookup covers the calling thread's namespace, and index 0 means there is no such
    // interface.
    in_netns(ns, [&] { found = ::if_nametoindex(name.c_str()) != 0; });
    return found;
}

}  // namespace kavrel::service_test
