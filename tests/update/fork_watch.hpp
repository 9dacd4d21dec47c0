#pragma once

#include <linux/cn_proc.h>
#include <linux/connector.h>
#include <linux/filter.h>
#include <linux/netlink.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <iterator>
#include <thread>

// Counts the processes that one process starts, as the kernel's process events report them: every fork, vfork
// or process clone, whatever library call made it (new threads are not counted). Needs root and the kernel's
// process connector.
namespace kavrel::service {

class ForkWatch {
    // The kernel's PROC_EVENT_FORK, a process or thread made.
    static constexpr std::uint32_t kForkEvent = 0x00000001;

  public:
    explicit ForkWatch(pid_t parent) : parent_(parent) {
        fd_ = ::socket(PF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_CONNECTOR);
        if (fd_ < 0) return;
        sockaddr_nl address{};
        address.nl_family = AF_NETLINK;
        address.nl_groups = CN_IDX_PROC;
        // Only the parent's forks pass the kernel's filter: a loaded machine's other events never queue up.
        // The filter reads words in network order.
        constexpr std::uint32_t kAt = NLMSG_LENGTH(sizeof(cn_msg));
        sock_filter code[] = {
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, kAt + offsetof(proc_event, what)),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, htonl(kForkEvent), 0, 3),
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, kAt + offsetof(proc_event, event_data.fork.parent_tgid)),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, htonl(static_cast<std::uint32_t>(parent_)), 0, 1),
            BPF_STMT(BPF_RET | BPF_K, 0xffffffff),
            BPF_STMT(BPF_RET | BPF_K, 0),
        };
        sock_fprog program{static_cast<unsigned short>(std::size(code)), code};
        if (::setsockopt(fd_, SOL_SOCKET, SO_ATTACH_FILTER, &program, sizeof program) != 0 ||
            ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || !listen(true))
            return;
        ok_ = true;
        thread_ = std::thread([this] { loop(); });
    }
    ~ForkWatch() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (ok_) listen(false);
        if (fd_ >= 0) ::close(fd_);
    }
    ForkWatch(const ForkWatch&) = delete;
    ForkWatch& operator=(const ForkWatch&) = delete;

    bool ok() const { return ok_; }
    // Processes started so far.
    unsigned count() const { return count_; }
    // True when the kernel dropped events: the count may be short.
    bool lost() const { return lost_; }

  private:
    bool listen(bool on) {
        constexpr std::size_t kSize = NLMSG_LENGTH(sizeof(cn_msg) + sizeof(proc_cn_mcast_op));
        alignas(nlmsghdr) char request[kSize] = {};
        auto* header = reinterpret_cast<nlmsghdr*>(request);
        header->nlmsg_len = kSize;
        header->nlmsg_type = NLMSG_DONE;
        header->nlmsg_pid = static_cast<std::uint32_t>(::getpid());
        auto* message = static_cast<cn_msg*>(NLMSG_DATA(header));
        message->id = {CN_IDX_PROC, CN_VAL_PROC};
        message->len = sizeof(proc_cn_mcast_op);
        const proc_cn_mcast_op op = on ? PROC_CN_MCAST_LISTEN : PROC_CN_MCAST_IGNORE;
        std::memcpy(message->data, &op, sizeof op);
        return ::send(fd_, request, kSize, 0) == static_cast<ssize_t>(kSize);
    }

    void loop() {
        alignas(nlmsghdr) char buffer[4096];
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            ssize_t got = ::recv(fd_, buffer, sizeof buffer, 0);
            if (got < 0) {
                if (errno == ENOBUFS) lost_ = true;
                continue;
            }
            auto* header = reinterpret_cast<nlmsghdr*>(buffer);
            for (int left = static_cast<int>(got); NLMSG_OK(header, left);
                 header = NLMSG_NEXT(header, left)) {
                auto* message = static_cast<cn_msg*>(NLMSG_DATA(header));
                proc_event event;
                std::memcpy(&event, message->data, sizeof event);
                const auto& fork = event.event_data.fork;
                if (event.what != kForkEvent || fork.parent_tgid != parent_) continue;
                if (fork.child_pid != fork.child_tgid) continue;  // a new thread
                ++count_;
            }
        }
    }

    pid_t parent_;
    int fd_ = -1;
    bool ok_ = false;
    std::atomic<bool> stop_{false};
    std::atomic<unsigned> count_{0};
    std::atomic<bool> lost_{false};
    std::thread thread_;
};

}  // namespace kavrel::service
