#include "kavrel/core/connect/service_client.hpp"

#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <cerrno>
#include <charconv>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "kavrel/platform/owned_fd.hpp"
#include "kavrel/platform/peer_cred.hpp"
#include "kavrel/platform/read_file.hpp"
#include "kavrel/platform/sys_error.hpp"
#include "kavrel/rt/timeout.hpp"

// GCC 12 pairs asio's recycled coroutine frames (aligned_alloc inside operator new) with the sized delete and
// warns wrongly when nested frames are inlined.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace kavrel::core {

namespace {

using Reply = std::expected<ipc::Response, std::string>;

std::unexpected<std::string> fail(std::string_view text) {
    return std::unexpected(std::string(text));
}

std::string os_text(const std::error_code& ec) {
    return platform::SysError::from_errno(ec.value()).text();
}

// The pid the service wrote beside its socket, trusted only when root owns the file and nobody else can
// write it, and only while that process lives (a user may not signal root's processes, but learns that they
// exist).
std::optional<pid_t> pid_from_file(const std::filesystem::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != 0 || (st.st_mode & 022) != 0)
        return std::nullopt;
    auto text = platform::read_file(path);
    if (!text) return std::nullopt;
    std::string_view digits(*text);
    while (!digits.empty() && (digits.back() == '\n' || digits.back() == ' ')) digits.remove_suffix(1);
    pid_t pid = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
    if (ec != std::errc() || end != digits.data() + digits.size() || pid <= 0) return std::nullopt;
    if (::kill(pid, 0) != 0 && errno != EPERM) return std::nullopt;
    return pid;
}

// One line out, one line in, within the limit.
asio::awaitable<Reply> exchange(ipc::LocalSocket& socket, std::string& buffer, ipc::Request request,
                                std::chrono::steady_clock::duration limit) {
    auto line = ipc::encode(request);
    if (!line) co_return fail(kRequestTooLarge);
    auto talk = [&socket, &buffer, &line]() -> asio::awaitable<Reply> {
        auto writing =
            asio::async_write(socket, asio::buffer(*line), asio::experimental::as_tuple(asio::use_awaitable));
        auto [wec, written] = co_await std::move(writing);
        if (wec) co_return std::unexpected(fmt::format(fmt::runtime(kServiceChannel), os_text(wec)));
        if (written == 0) co_return std::unexpected(fmt::format(fmt::runtime(kServiceChannel), "write zero"));
        auto reading = ipc::read_line(socket, buffer);
        auto read = co_await std::move(reading);
        switch (read.outcome) {
            case ipc::LineRead::Line:
                break;
            case ipc::LineRead::Closed:
                co_return fail(kServiceClosed);
            case ipc::LineRead::Cut:
            case ipc::LineRead::TooLong:
                co_return fail(kReplyCut);
            case ipc::LineRead::Failed:
                co_return std::unexpected(fmt::format(fmt::runtime(kServiceChannel), os_text(read.error)));
        }
        auto decoded = ipc::decode_response(read.line);
        if (!decoded) co_return fail(kReplyInvalid);
        co_return std::move(*decoded);
    };
    auto talking = talk();
    auto done = co_await rt::with_timeout(std::move(talking), limit);
    if (!done) co_return fail(kServiceTimedOut);
    co_return std::move(*done);
}

std::unexpected<std::string> connect_failed(int error) {
    if (error == ENOENT || error == ECONNREFUSED) return fail(kServiceNotReady);
    if (error == EACCES || error == EPERM) return fail(kServiceDenied);
    return std::unexpected(
        fmt::format(fmt::runtime(kServiceConnectFailed), platform::SysError::from_errno(error).text()));
}

// Connects within the window, waiting out a full listen queue. The connect is made here, not by asio: a Unix
// socket whose queue is full answers a non-blocking connect with EAGAIN, which asio takes for a connection
// in progress and then fails with a later error.
asio::awaitable<std::expected<ipc::LocalSocket, std::string>> open_socket(
    const std::filesystem::path& path, std::chrono::steady_clock::duration window) {
    auto ex = co_await asio::this_coro::executor;
    auto deadline = std::chrono::steady_clock::now() + window;
    auto address = ipc::unix_address(path);
    if (!address) co_return connect_failed(address.error());
    for (;;) {
        platform::OwnedFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        if (!fd.valid()) co_return connect_failed(errno);
        int error = ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) == 0
                        ? 0
                        : errno;
        if (error == 0) {
            ipc::LocalSocket socket(ex);
            std::error_code ec;
            socket.assign(asio::local::stream_protocol(), fd.get(), ec);
            if (ec) co_return connect_failed(ec.value());
            fd.release();
            co_return std::move(socket);
        }
        if (error == EAGAIN || error == EINTR) {
            if (std::chrono::steady_clock::now() >= deadline) co_return fail(kServiceBusy);
            co_await rt::sleep_for(kBusyPause);
            continue;
        }
        co_return connect_failed(error);
    }
}

// The effective user of a process, from /proc.
std::optional<uid_t> process_user(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (!line.starts_with("Uid:")) continue;
        std::istringstream ids(line.substr(4));
        uid_t real = 0, effective = 0;
        if (ids >> real >> effective) return effective;
        break;
    }
    return std::nullopt;
}

bool root_socket(const std::filesystem::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_uid == 0;
}

bool server_is_service(ipc::LocalSocket& socket, pid_t pid) {
    auto peer = platform::peer_cred_of(socket.native_handle());
    return peer && peer->pid != 0 && peer->pid == pid && peer->uid == 0;
}

// What the unit says, when no service answers on the socket.
ServiceQuery unit_query(const ServiceEndpoint& endpoint) {
    if (ipc::systemd_booted()) {
        auto unit = ipc::query_unit(endpoint.unit);
        if (!unit) return {};
        ServiceQuery q{unit->installed, unit->running && unit->main_pid != 0, std::nullopt};
        if (q.running) q.pid = static_cast<pid_t>(unit->main_pid);
        return q;
    }
    std::error_code ec;
    return ServiceQuery{std::filesystem::exists(endpoint.unit_file, ec), false, std::nullopt};
}

enum class Probe { Silent, Answered, Busy };

asio::awaitable<Probe> probe(const std::filesystem::path& socket_path, pid_t pid) {
    auto opening = open_socket(socket_path, std::chrono::seconds(0));
    auto socket = co_await std::move(opening);
    if (!socket) co_return socket.error() == kServiceBusy ? Probe::Busy : Probe::Silent;
    if (!server_is_service(*socket, pid)) co_return Probe::Silent;
    std::string buffer;
    auto greeting = exchange(*socket, buffer, ipc::request::Hello{ipc::kProtocolVersion}, kProbeLimit);
    auto hello = co_await std::move(greeting);
    // Another version still is the service: the request then says that it differs.
    bool answered = hello && (std::holds_alternative<ipc::response::Hello>(*hello) ||
                              std::holds_alternative<ipc::response::Error>(*hello));
    co_return answered ? Probe::Answered : Probe::Silent;
}

// Asked on the caller's thread, as a service manager query would be.
Probe probe_now(const std::filesystem::path& socket_path, pid_t pid) {
    asio::io_context io;
    Probe out = Probe::Silent;
    asio::co_spawn(io, probe(socket_path, pid), [&out](std::exception_ptr e, Probe p) {
        if (!e) out = p;
    });
    io.run();
    return out;
}

}  // namespace

std::chrono::seconds request_timeout(const ipc::Request& request) {
    if (std::holds_alternative<ipc::request::Start>(request)) return std::chrono::seconds(40);
    if (std::holds_alternative<ipc::UpdateRequest>(request)) return std::chrono::seconds(120);
    return std::chrono::seconds(10);
}

ServiceQuery query_service(const ServiceEndpoint& endpoint) {
    auto pid = pid_from_file(ipc::pid_file_for(endpoint.socket));
    if (pid) {
        // Without a service manager the pid file is all there is: the live root process it names is the
        // service, and a request to it meets whatever is wrong with it and says so.
        if (!ipc::systemd_booted() && process_user(*pid) == 0) return ServiceQuery{true, true, pid};
        switch (probe_now(endpoint.socket, *pid)) {
            case Probe::Answered:
                return ServiceQuery{true, true, pid};
            case Probe::Busy:
                // No peer to check yet: a full queue counts only on root's own socket.
                if (root_socket(endpoint.socket)) return ServiceQuery{true, true, pid};
                break;
            case Probe::Silent:
                break;
        }
    }
    return unit_query(endpoint);
}

ServiceState LinuxServiceControl::state() {
    auto q = query_service(endpoint_);
    return ServiceState{q.installed, q.running};
}

asio::awaitable<Reply> LinuxServiceControl::request(ipc::Request request) {
    // The connection itself shows whether a service answers; only its pid is needed before.
    auto pid = pid_from_file(ipc::pid_file_for(endpoint_.socket));
    if (!pid) pid = unit_query(endpoint_).pid;
    if (!pid) co_return fail(kServiceNotRunningPipe);
    auto opening = open_socket(endpoint_.socket, kConnectWindow);
    auto socket = co_await std::move(opening);
    if (!socket) co_return std::unexpected(socket.error());
    // Nothing is sent, the proxy's secrets least of all, before the server is known to be the service.
    if (!server_is_service(*socket, *pid)) co_return fail(kServiceNotOurs);

    std::string buffer;
    auto greeting =
        exchange(*socket, buffer, ipc::request::Hello{ipc::kProtocolVersion}, std::chrono::seconds(10));
    auto hello = co_await std::move(greeting);
    if (!hello) co_return std::unexpected(hello.error());
    if (const auto* h = std::get_if<ipc::response::Hello>(&*hello)) {
        if (h->version != ipc::kProtocolVersion) co_return fail(kServiceOtherVersion);
    } else if (const auto* e = std::get_if<ipc::response::Error>(&*hello)) {
        co_return fail(e->message);
    } else {
        co_return fail(kReplyInvalid);
    }
    auto limit = request_timeout(request);
    auto asking = exchange(*socket, buffer, request, limit);
    co_return co_await std::move(asking);
}

}  // namespace kavrel::core
