#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// The accepting side of the loopback stand-ins: one thread accepts, each connection is served on a thread of
// its own and closed when its handler returns. At destruction every open socket is shut down (so handlers
// blocked in a read return) and every thread joined.
namespace kavrel::testkit {

class ThreadedServer {
  public:
    // Takes over listener, a listening socket, and starts accepting; serve runs once per connection.
    ThreadedServer(int listener, std::function<void(int fd)> serve);
    ~ThreadedServer();
    ThreadedServer(const ThreadedServer&) = delete;
    ThreadedServer& operator=(const ThreadedServer&) = delete;

    // True once the destructor has begun: handlers end their loops and waits.
    bool stopping() const { return stop_; }
    // Another socket of a handler (an outgoing connection) shut down at destruction like the accepted ones;
    // release closes it.
    void track(int fd);
    void release(int fd);

  private:
    void accept_loop();

    int listener_;
    std::function<void(int)> serve_;
    std::atomic<bool> stop_{false};
    std::mutex mu_;
    std::vector<int> open_fds_;
    std::vector<std::thread> connections_;
    std::thread acceptor_;
};

}  // namespace kavrel::testkit
