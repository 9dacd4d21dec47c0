#include "pipe_server.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <list>
#include <thread>

#include <fmt/format.h>

namespace kavrel::service {

namespace {

using Clock = std::chrono::steady_clock;

ipc::Response error(std::string_view text) {
    return ipc::response::Error{std::string(text)};
}

int remaining_ms(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 1 << 30));
}

bool write_all(int fd, std::string_view data, std::chrono::milliseconds timeout) {
    auto deadline = Clock::now() + timeout;
    while (!data.empty()) {
        pollfd p{fd, POLLOUT, 0};
        int r = ::poll(&p, 1, remaining_ms(deadline));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        auto n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return false;
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

bool reply(int fd, const ipc::Response& response, std::chrono::milliseconds timeout) {
    auto line = ipc::encode(response);
    if (!line) line = ipc::encode(error(kReplyTooLarge));
    if (!line) return false;
    return write_all(fd, *line, timeout);
}

ipc::Response dispatch(const ipc::Request& request, const PeerCred& peer, const conn::Handlers& handlers) {
    if (const auto* update = std::get_if<ipc::UpdateRequest>(&request)) {
        if (!handlers.updater) return error(kNoUpdater);
        try {
            return handlers.updater->install(*update, peer);
        } catch (...) {
            return error(kUpdateCrashed);
        }
    }
    return handlers.controller.handle_sync(request);
}

enum class ReadOutcome { Line, End, TooLong };

// Reads up to and including the next "\n", keeping what follows it for the next request. The whole line must
// arrive before the deadline and within the line limit.
ReadOutcome read_line(int fd, int stop_fd, std::string& buffer, std::string& line,
                      std::chrono::milliseconds timeout) {
    auto deadline = Clock::now() + timeout;
    std::size_t scanned = 0;
    for (;;) {
        if (auto end = buffer.find('\n', scanned); end != std::string::npos) {
            line.assign(buffer, 0, end + 1);
            buffer.erase(0, end + 1);
            return ReadOutcome::Line;
        }
        scanned = buffer.size();
        if (buffer.size() >= ipc::kLineLimit) return ReadOutcome::TooLong;
        pollfd fds[2] = {{fd, POLLIN, 0}, {stop_fd, POLLIN, 0}};
        int r = ::poll(fds, 2, remaining_ms(deadline));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0 || (fds[1].revents & POLLIN)) return ReadOutcome::End;
        char chunk[65536];
        auto room = std::min(sizeof chunk, ipc::kLineLimit - buffer.size());
        auto n = ::recv(fd, chunk, room, MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) return ReadOutcome::End;  // closed (a partial line is dropped) or failed
        buffer.append(chunk, static_cast<std::size_t>(n));
    }
}

void serve_connection(int fd, const PeerCred& peer, const conn::Handlers& handlers,
                      const ServerOptions& options, int stop_fd) {
    std::string buffer;
    std::string line;
    for (;;) {
        auto outcome = read_line(fd, stop_fd, buffer, line, options.read_timeout);
        if (outcome == ReadOutcome::End) return;
        if (outcome == ReadOutcome::TooLong) {
            reply(fd, error(too_large_text()), options.write_timeout);
            return;
        }
        auto request = ipc::decode_request(line);
        auto response = request ? dispatch(*request, peer, handlers) : error(kBadRequest);
        if (!reply(fd, response, options.write_timeout)) return;
    }
}

struct Connection {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
};

void drain(int fd) {
    std::uint64_t value = 0;
    [[maybe_unused]] auto n = ::read(fd, &value, sizeof value);
}

}  // namespace

std::string too_large_text() {
    return fmt::format("Lệnh quá lớn (tối đa {} byte).", ipc::kLineLimit);
}

StopSignal::StopSignal() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
StopSignal::~StopSignal() {
    if (fd_ >= 0) ::close(fd_);
}
void StopSignal::raise() {
    std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(fd_, &one, sizeof one);
}
bool StopSignal::raised() const {
    pollfd p{fd_, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0;
}

std::expected<Listener, std::string> Listener::bind(const std::filesystem::path& path) {
    auto failed = [&](int err) {
        return std::unexpected(fmt::format("không tạo được pipe {} (có thể tiến trình khác đã chiếm tên): {}",
                                           path.string(), std::strerror(err)));
    };
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.native().size() >= sizeof addr.sun_path) return failed(ENAMETOOLONG);
    std::memcpy(addr.sun_path, path.c_str(), path.native().size());

    auto parent = path.parent_path();
    if (!parent.empty() && ::mkdir(parent.c_str(), 0755) != 0 && errno != EEXIST) return failed(errno);

    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return failed(errno);
    // A socket file left by a service that died is replaced; one that still answers is not.
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) {
            ::close(fd);
            return failed(EEXIST);
        }
        int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        bool live = probe >= 0 && ::connect(probe, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        if (probe >= 0) ::close(probe);
        if (live) {
            ::close(fd);
            return failed(EADDRINUSE);
        }
        ::unlink(path.c_str());
    }
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::chmod(path.c_str(), 0666) != 0 || ::listen(fd, 16) != 0) {
        int err = errno;
        ::close(fd);
        return failed(err);
    }
    return Listener(fd, path);
}

Listener::Listener(Listener&& other) noexcept : fd_(other.fd_), path_(std::move(other.path_)) {
    other.fd_ = -1;
}

Listener::~Listener() {
    if (fd_ < 0) return;
    ::close(fd_);
    ::unlink(path_.c_str());
}

void serve(Listener& listener, const conn::Handlers& handlers, const ServerOptions& options, StopSignal& stop,
           const std::function<void()>& on_ready) {
    int freed = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    std::list<Connection> connections;
    auto reap = [&] {
        connections.remove_if([](Connection& c) {
            if (!c.done->load()) return false;
            c.thread.join();
            return true;
        });
    };
    if (on_ready) on_ready();
    for (;;) {
        reap();
        bool full = connections.size() >= options.max_clients;
        // While all permits are out, wait for one to come back instead of accepting.
        pollfd fds[2] = {{stop.fd(), POLLIN, 0}, {full ? freed : listener.fd(), POLLIN, 0}};
        int r = ::poll(fds, 2, -1);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0 || (fds[0].revents & POLLIN)) break;
        if (full) {
            drain(freed);
            continue;
        }
        int client = ::accept4(listener.fd(), nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) {
            // Out of descriptors or the like: pause a second (watching the stop) instead of spinning.
            if (errno != EINTR && errno != EAGAIN && errno != ECONNABORTED) {
                pollfd s{stop.fd(), POLLIN, 0};
                ::poll(&s, 1, 1000);
            }
            continue;
        }
        auto peer = peer_of(client);
        if (!peer || !options.allowed || !options.allowed(*peer)) {
            ::close(client);
            continue;
        }
        auto done = std::make_shared<std::atomic<bool>>(false);
        connections.push_back(Connection{
            std::thread([client, peer = *peer, handlers, &options, stop_fd = stop.fd(), done, freed] {
                serve_connection(client, peer, handlers, options, stop_fd);
                ::close(client);
                done->store(true);
                std::uint64_t one = 1;
                [[maybe_unused]] auto n = ::write(freed, &one, sizeof one);
            }),
            done});
    }
    for (auto& c : connections) c.thread.join();
    ::close(freed);
}

}  // namespace kavrel::service
