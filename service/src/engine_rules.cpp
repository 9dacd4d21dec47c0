/*
 * Clears leftover policy routing rules over one rtnetlink socket. remove_engine_rules() runs
 * remove_family() for IPv4 and then IPv6; each run dumps the family's rules, keeps those with a
 * priority from kEngineRuleFirst to kEngineRuleLast, and deletes them one at a time. Requests and
 * replies are paired by a sequence number that both runs share and raise before each request. The
 * inner functions report a Fail, which becomes text only in the public function.
 */
#include "engine_rules.hpp"

#include <linux/fib_rules.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include <fmt/format.h>

#include "kavrel/platform/sys_error.hpp"

namespace kavrel::service {

namespace {

// Owns the socket for one call of remove_engine_rules(), so an early return closes it too.
struct Netlink {
    int fd = -1;
    ~Netlink() {
        if (fd >= 0) ::close(fd);
    }
};

// A failed system call and its errno.
struct Fail {
    const char* call;
    int err;
};

std::string text_of(const Fail& f) {
    return fmt::format("{}: {}", f.call, platform::SysError::from_errno(f.err).text());
}

// One request: a header and a rule header with its attributes.
std::expected<void, Fail> send_request(int fd, std::uint16_t type, std::uint16_t flags, const void* payload,
                                       std::size_t size, std::uint32_t seq) {
    // Zero-filled and padded to netlink's 4-byte alignment, while nlmsg_len counts only the real
    // bytes: 13 payload bytes give a 32-byte buffer and a length of 29.
    std::vector<char> buf(NLMSG_SPACE(size));
    auto* h = reinterpret_cast<nlmsghdr*>(buf.data());
    h->nlmsg_len = static_cast<std::uint32_t>(NLMSG_LENGTH(size));
    h->nlmsg_type = type;
    h->nlmsg_flags = flags;
    h->nlmsg_seq = seq;
    std::memcpy(NLMSG_DATA(h), payload, size);
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(fd, buf.data(), h->nlmsg_len, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0)
        return std::unexpected(Fail{"sendto", errno});
    return {};
}

// Reads replies to seq until the dump's end (or the acknowledgement); each rule's payload goes to on_rule.
template <typename OnRule>
std::expected<void, Fail> read_replies(int fd, std::uint32_t seq, OnRule on_rule) {
    std::vector<char> buf(65536);
    for (;;) {
        auto n = ::recv(fd, buf.data(), buf.size(), 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(Fail{"recv", errno});
        }
        auto left = static_cast<unsigned>(n);
        for (auto* h = reinterpret_cast<nlmsghdr*>(buf.data()); NLMSG_OK(h, left); h = NLMSG_NEXT(h, left)) {
            // Belongs to another request; taking it for ours could end this read too early.
            if (h->nlmsg_seq != seq) continue;
            if (h->nlmsg_type == NLMSG_DONE) return {};
            // An acknowledgement is an error message with code 0. Real failures carry a negative
            // errno, so -2 becomes 2, which remove_family() can compare with ENOENT.
            if (h->nlmsg_type == NLMSG_ERROR) {
                const auto* e = static_cast<const nlmsgerr*>(NLMSG_DATA(h));
                if (e->error == 0) return {};
                return std::unexpected(Fail{"netlink", -e->error});
            }
            if (h->nlmsg_type == RTM_NEWRULE) on_rule(h);
        }
    }
}

std::uint32_t priority_of(const nlmsghdr* h) {
    const auto* rule = static_cast<const fib_rule_hdr*>(NLMSG_DATA(h));
    // Bytes left for attributes after both headers. RTA_NEXT lowers it, and RTA_OK ends the walk
    // before it runs past the message.
    auto len = static_cast<int>(h->nlmsg_len) - static_cast<int>(NLMSG_LENGTH(sizeof *rule));
    for (auto* a =
             reinterpret_cast<const rtattr*>(reinterpret_cast<const char*>(rule) + NLMSG_ALIGN(sizeof *rule));
         RTA_OK(a, len); a = RTA_NEXT(a, len)) {
        if (a->rta_type == FRA_PRIORITY && RTA_PAYLOAD(a) >= sizeof(std::uint32_t)) {
            std::uint32_t p;
            std::memcpy(&p, RTA_DATA(a), sizeof p);
            return p;
        }
    }
    // A rule without the attribute counts as priority 0, which is outside 9000 to 9010, so
    // remove_family() leaves it alone.
    return 0;
}

std::expected<std::size_t, Fail> remove_family(int fd, unsigned char family, std::uint32_t& seq) {
    fib_rule_hdr query{};
    query.family = family;
    if (auto r = send_request(fd, RTM_GETRULE, NLM_F_REQUEST | NLM_F_DUMP, &query, sizeof query, ++seq); !r)
        return std::unexpected(r.error());
    // Whole rules, so that each deletion names exactly the rule that was listed.
    std::vector<std::vector<char>> found;
    // The dump is read to its end before anything is deleted, because the deletions use the same
    // socket and their replies would mix with the listing.
    auto listed = read_replies(fd, seq, [&](const nlmsghdr* h) {
        auto p = priority_of(h);
        if (p < kEngineRuleFirst || p > kEngineRuleLast) return;
        const char* data = static_cast<const char*>(NLMSG_DATA(h));
        // Copied, because h points into the receive buffer, which is reused by the next recv and
        // gone once read_replies() returns.
        found.emplace_back(data, data + (h->nlmsg_len - NLMSG_LENGTH(0)));
    });
    if (!listed) return std::unexpected(listed.error());
    std::size_t removed = 0;
    for (const auto& rule : found) {
        // NLM_F_ACK makes the kernel answer a success too; without it the read below would wait
        // for a reply that never comes.
        if (auto r =
                send_request(fd, RTM_DELRULE, NLM_F_REQUEST | NLM_F_ACK, rule.data(), rule.size(), ++seq);
            !r)
            return std::unexpected(r.error());
        auto done = read_replies(fd, seq, [](const nlmsghdr*) {});
        // Gone already (the engine's own clean-up, say) is fine.
        if (!done && done.error().err != ENOENT) return std::unexpected(done.error());
        if (done) ++removed;
    }
    return removed;
}

}  // namespace

std::expected<std::size_t, std::string> remove_engine_rules() {
    Netlink nl{::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE)};
    if (nl.fd < 0) return std::unexpected(text_of(Fail{"socket", errno}));
    std::uint32_t seq = 0;
    std::size_t removed = 0;
    for (unsigned char family : {AF_INET, AF_INET6}) {
        auto n = remove_family(nl.fd, family, seq);
        if (!n) return std::unexpected(text_of(n.error()));
        removed += *n;
    }
    return removed;
}

}  // namespace kavrel::service
