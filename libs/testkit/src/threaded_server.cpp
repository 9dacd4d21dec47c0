/*
 * Serves each accepted connection on a thread of its own. The destructor stops the acceptor first,
 * then shuts down the open connections to wake their threads, and joins them. serve must not close
 * its descriptor, as release does that.
 */
#include "kavrel/testkit/threaded_server.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

#include "kavrel/testkit/sockets.hpp"

namespace kavrel::testkit {

ThreadedServer::ThreadedServer(int listener, std::function<void(int fd)> serve)
    : listener_(listener), serve_(std::move(serve)), acceptor_([this] { accept_loop(); }) {}

ThreadedServer::~ThreadedServer() {
    stop_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    acceptor_.join();
    {
        std::lock_guard lock(mu_);
        for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
    }
    // The lock is no longer held, because the ending threads need it in release.
    for (auto& t : connections_) t.join();
    ::close(listener_);
}

void ThreadedServer::track(int fd) {
    std::lock_guard lock(mu_);
    open_fds_.push_back(fd);
}

// Erasing and closing under one lock keeps the destructor from shutting down a reused descriptor
// number.
void ThreadedServer::release(int fd) {
    std::lock_guard lock(mu_);
    std::erase(open_fds_, fd);
    ::close(fd);
}

void ThreadedServer::accept_loop() {
    for (;;) {
        int fd = net::accept_one(listener_);
        if (fd < 0 || stop_) {
            if (fd >= 0) ::close(fd);
            return;
        }
        std::lock_guard lock(mu_);
        open_fds_.push_back(fd);
        connections_.emplace_back([this, fd] {
            serve_(fd);
            release(fd);
        });
    }
}

}  // namespace kavrel::testkit
