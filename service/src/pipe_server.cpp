#include "pipe_server.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include <fmt/format.h>

#include "kavrel/ipc/socket.hpp"
#include "kavrel/platform/sys_error.hpp"
#include "kavrel/rt/semaphore.hpp"
#include "kavrel/rt/task_group.hpp"
#include "kavrel/rt/timeout.hpp"

namespace kavrel::service {

namespace {

using Socket = asio::local::stream_protocol::socket;
using Milliseconds = std::chrono::milliseconds;

ipc::Response error(std::string_view text) {
    return ipc::response::Error{std::string(text)};
}

// Asio owns what it is given; the listener and the stop signal keep their own descriptors.
int duplicate(int fd) {
    return ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
}

// Ends once the stop is raised. Readiness alone proves nothing: under heavy descriptor churn the reactor can
// report a descriptor ready that is not (an event of a closed descriptor whose place it took), and taken for
// the stop it would drop a connection without a reply or end the accept loop.
rt::Task<void> until_raised(asio::posix::stream_descriptor& watch, const StopSignal& stop) {
    do {
        co_await watch.async_wait(asio::posix::stream_descriptor::wait_read, asio::use_awaitable);
    } while (!stop.raised());
}

rt::Task<bool> write_all(Socket& socket, const std::string& data) {
    auto writing =
        asio::async_write(socket, asio::buffer(data), asio::experimental::as_tuple(asio::use_awaitable));
    auto [ec, n] = co_await std::move(writing);
    co_return !ec;
}

rt::Task<bool> reply(Socket& socket, const ipc::Response& response, Milliseconds timeout) {
    auto line = ipc::encode(response);
    if (!line) line = ipc::encode(error(kReplyTooLarge));
    if (!line) co_return false;
    auto writing = write_all(socket, *line);
    auto written = co_await rt::with_timeout(std::move(writing), timeout);
    co_return written&&* written;
}

rt::Task<ipc::Response> dispatch(rt::Runtime& rt, ipc::Request request, const platform::PeerCred& peer,
                                 const conn::Handlers& handlers) {
    if (auto* update = std::get_if<ipc::UpdateRequest>(&request)) {
        if (!handlers.updater) co_return error(kNoUpdater);
        // An installation hands files and processes around: it runs on the blocking pool.
        auto work = [&handlers, update, &peer]() -> ipc::Response {
            try {
                return handlers.updater->install(*update, peer);
            } catch (...) {
                return error(kUpdateCrashed);
            }
        };
        auto response = co_await rt.blocking(std::move(work));
        co_return response;
    }
    auto response = co_await handlers.controller.handle(std::move(request));
    co_return response;
}

// Clients served at once: at most max_clients in all, and at most max_clients - 1 that are not root, so one
// slot is always left for root and slow clients of the desktop user cannot hold root's requests back.
struct Slots {
    rt::Semaphore all;
    rt::Semaphore others;
};

// A place among the clients served at once; a client other than root holds both permits.
struct Slot {
    rt::Semaphore::Permit all;
    rt::Semaphore::Permit other;
};

std::optional<Slot> try_take(Slots& slots, bool root) {
    Slot slot;
    if (!root) {
        auto other = slots.others.try_acquire();
        if (!other) return std::nullopt;
        slot.other = std::move(*other);
    }
    auto all = slots.all.try_acquire();
    if (!all) return std::nullopt;
    slot.all = std::move(*all);
    return slot;
}

// One client from its first line to its last; the slot holds its place among the clients served at once.
// At the stop an idle client is let go, a request in hand is answered, and a request read after it gets the
// shutting-down text.
rt::Task<void> serve_connection(rt::Runtime& rt, Socket socket, platform::PeerCred peer,
                                conn::Handlers handlers, const ServerOptions& options, const StopSignal& stop,
                                [[maybe_unused]] Slot slot) {
    using namespace asio::experimental::awaitable_operators;
    asio::posix::stream_descriptor stopped(co_await asio::this_coro::executor, duplicate(stop.fd()));
    std::string buffer;
    for (;;) {
        auto reading = ipc::read_line(socket, buffer);
        auto timed = rt::with_timeout(std::move(reading), options.read_timeout);
        std::expected<ipc::ReadLine, rt::TimedOut> read;
        if (buffer.find('\n') != std::string::npos) {
            // Already here: read before the stop is looked at.
            read = co_await std::move(timed);
        } else {
            auto stopping = until_raised(stopped, stop);
            auto raced = co_await (std::move(timed) || std::move(stopping));
            if (raced.index() == 1) co_return;
            read = std::move(std::get<0>(raced));
        }
        // Closed, cut off or failed: a partial line is dropped with the connection.
        if (!read || (read->outcome != ipc::LineRead::Line && read->outcome != ipc::LineRead::TooLong))
            co_return;
        if (stop.raised()) {
            auto shutting_down = error(kShuttingDown);
            co_await reply(socket, shutting_down, options.write_timeout);
            co_return;
        }
        if (read->outcome == ipc::LineRead::TooLong) {
            auto too_large = error(too_large_text());
            co_await reply(socket, too_large, options.write_timeout);
            co_return;
        }
        auto request = ipc::decode_request(read->line);
        ipc::Response response = error(kBadRequest);
        if (request) response = co_await dispatch(rt, std::move(*request), peer, handlers);
        const bool sent = co_await reply(socket, response, options.write_timeout);
        if (!sent) co_return;
    }
}

// A client that found no free slot waits here for one; its place in the queue is held until then.
rt::Task<void> wait_then_serve(rt::Runtime& rt, Socket socket, platform::PeerCred peer,
                               conn::Handlers handlers, const ServerOptions& options, const StopSignal& stop,
                               Slots slots, rt::Semaphore::Permit place) {
    Slot slot;
    if (peer.uid != 0) {
        auto other = slots.others.acquire();
        slot.other = co_await std::move(other);
    }
    auto all = slots.all.acquire();
    slot.all = co_await std::move(all);
    place.release();
    auto serving =
        serve_connection(rt, std::move(socket), peer, std::move(handlers), options, stop, std::move(slot));
    co_await std::move(serving);
}

rt::Task<void> accept_loop(rt::Runtime& rt, const Listener& listener, const conn::Handlers& handlers,
                           const ServerOptions& options, const StopSignal& stop_signal,
                           const std::function<void()>& on_ready) {
    using namespace asio::experimental::awaitable_operators;
    auto ex = co_await asio::this_coro::executor;
    asio::local::stream_protocol::acceptor acceptor(ex);
    acceptor.assign(asio::local::stream_protocol(), duplicate(listener.fd()));
    asio::posix::stream_descriptor stop(ex, duplicate(stop_signal.fd()));
    // Every client is accepted and sorted at once: one left in the backlog would keep root's behind it. As
    // many clients again as are served may wait for a slot; later ones are closed.
    Slots slots{rt::Semaphore(options.max_clients),
                rt::Semaphore(std::max<std::size_t>(options.max_clients, 2) - 1)};
    rt::Semaphore queue(options.max_clients);
    rt::TaskGroup connections(rt.executor());
    if (on_ready) on_ready();
    for (;;) {
        auto accepting = acceptor.async_accept(asio::experimental::as_tuple(asio::use_awaitable));
        auto stopping = until_raised(stop, stop_signal);
        auto accepted = co_await (std::move(accepting) || std::move(stopping));
        if (accepted.index() == 1) break;
        auto [ec, client] = std::move(std::get<0>(accepted));
        if (ec) {
            if (options.log)
                options.log(fmt::format("không nhận được kết nối: {}",
                                        platform::SysError::from_errno(ec.value()).text()));
            // Out of descriptors or the like: pause a second (watching the stop) instead of spinning.
            auto pausing = rt::sleep_for(std::chrono::seconds(1));
            auto stopping_now = until_raised(stop, stop_signal);
            auto paused = co_await (std::move(pausing) || std::move(stopping_now));
            if (paused.index() == 1) break;
            continue;
        }
        auto peer = platform::peer_cred_of(client.native_handle());
        if (!peer || !options.allowed || !options.allowed(*peer)) continue;
        if (auto slot = try_take(slots, peer->uid == 0)) {
            connections.spawn(serve_connection(rt, std::move(client), *peer, handlers, options, stop_signal,
                                               std::move(*slot)));
            continue;
        }
        auto place = queue.try_acquire();
        if (!place) continue;
        connections.spawn(wait_then_serve(rt, std::move(client), *peer, handlers, options, stop_signal, slots,
                                          std::move(*place)));
    }
    // Connections see the stop themselves: each answers the request in hand first.
    co_await connections.wait_all();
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
    auto address = ipc::unix_address(path);
    if (!address) return failed(address.error());
    const sockaddr_un& addr = *address;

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
        bool live =
            probe >= 0 && ::connect(probe, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
        if (probe >= 0) ::close(probe);
        if (live) {
            ::close(fd);
            return failed(EADDRINUSE);
        }
        ::unlink(path.c_str());
    }
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
        ::chmod(path.c_str(), 0666) != 0 || ::listen(fd, SOMAXCONN) != 0) {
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

void serve(rt::Runtime& rt, Listener& listener, const conn::Handlers& handlers, const ServerOptions& options,
           StopSignal& stop, const std::function<void()>& on_ready) {
    // A strand of its own: the loop's waits race each other and cancel the loser.
    auto strand = asio::make_strand(rt.executor());
    asio::co_spawn(strand, accept_loop(rt, listener, handlers, options, stop, on_ready), asio::use_future)
        .get();
}

}  // namespace kavrel::service
