#pragma once

#include <sys/types.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "controller.hpp"
#include "kavrel/platform/peer_cred.hpp"
#include "update_handler.hpp"

namespace kavrel::service {

namespace conn {

// What every connection gets a copy of.
struct Handlers {
    Controller controller;
    std::shared_ptr<UpdateHandler> updater;  // nullptr: updates are not supported
};

}  // namespace conn

// Whom the service serves: root, or the user of the active graphical session (or an explicitly allowed uid).
using PeerPolicy = std::function<bool(const platform::PeerCred&)>;

struct ServerOptions {
    std::filesystem::path socket_path;
    std::size_t max_clients = 8;
    std::chrono::milliseconds read_timeout = std::chrono::seconds(60);
    std::chrono::milliseconds write_timeout = std::chrono::seconds(10);
    PeerPolicy allowed;
    std::function<void(std::string_view)> log;  // the service log; nothing: not logged
};

inline constexpr std::string_view kBadRequest = "Lệnh không hợp lệ.";
inline constexpr std::string_view kReplyTooLarge = "Trả lời quá lớn.";
inline constexpr std::string_view kUpdateCrashed = "Lỗi nội bộ của dịch vụ khi cài bản cập nhật.";

// "Lệnh quá lớn (tối đa 1048576 byte)."
std::string too_large_text();

// A stop request other threads can raise; the server's waits watch it.
class StopSignal {
  public:
    StopSignal();
    ~StopSignal();
    StopSignal(const StopSignal&) = delete;
    StopSignal& operator=(const StopSignal&) = delete;
    void raise();
    bool raised() const;
    int fd() const { return fd_; }  // readable once raised

  private:
    int fd_ = -1;
};

// The listening socket, bound before serving begins so that a second service cannot take it over.
class Listener {
  public:
    // Binds the socket (mode 0666: the peer check is SO_PEERCRED) with the system's longest backlog; fails
    // when another process listens on it.
    static std::expected<Listener, std::string> bind(const std::filesystem::path& path);
    Listener(Listener&& other) noexcept;
    Listener& operator=(Listener&&) = delete;
    ~Listener();
    int fd() const { return fd_; }

  private:
    Listener(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
    int fd_ = -1;
    std::filesystem::path path_;
};

// Serves clients (at most max_clients at once, one of them kept for root) until stop is raised. on_ready is
// called once serving begins. Each client is a task on rt; connections still open at the stop are ended
// before serve returns.
void serve(rt::Runtime& rt, Listener& listener, const conn::Handlers& handlers, const ServerOptions& options,
           StopSignal& stop, const std::function<void()>& on_ready);

}  // namespace kavrel::service
