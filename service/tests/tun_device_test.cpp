/*
 * Checks how a TUN interface gets its IPv4 address, first as text and then on a real device. The
 * table test feeds address/prefix strings to the parser and compares address and netmask, or
 * expects a refusal. The other test makes an interface inside a separate network namespace and
 * reads it back with the ip tool.
 */
#include "tun_device.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "kavrel/singbox/config.hpp"
#include "kavrel/testkit/testkit.hpp"

namespace kavrel::service {
namespace {

std::string text_of(in_addr a) {
    char buf[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &a, buf, sizeof buf);
    return buf;
}

TEST(TunDevice, ReadsTheInterfaceAddressAndItsNetmask) {
    struct Case {
        std::string_view text;
        const char* address;  // nullptr: refused
        const char* netmask;
    };
    const Case cases[] = {
        {singbox::kTunAddressV4, "172.19.0.1", "255.255.255.252"},
        {"10.1.2.3/32", "10.1.2.3", "255.255.255.255"},
        {"10.1.2.3/24", "10.1.2.3", "255.255.255.0"},
        {"10.1.2.3/1", "10.1.2.3", "128.0.0.0"},
        {"0.0.0.0/0", "0.0.0.0", "0.0.0.0"},
        {"172.19.0.1", nullptr, nullptr},
        {"172.19.0.1/", nullptr, nullptr},
        {"172.19.0.1/33", nullptr, nullptr},
        {"172.19.0.1/-1", nullptr, nullptr},
        {"172.19.0.1/30x", nullptr, nullptr},
        {"172.19.0/30", nullptr, nullptr},
        {"/30", nullptr, nullptr},
        {"fdfe:dcba:9876::1/126", nullptr, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text));
        auto ip = parse_ipv4_interface(c.text);
        ASSERT_EQ(ip.has_value(), c.address != nullptr);
        if (!ip) continue;
        EXPECT_EQ(text_of(ip->address), c.address);
        EXPECT_EQ(text_of(ip->netmask), c.netmask);
    }
}

// The prepared interface carries the engine document's own address, up, before the engine starts.
TEST(TunDevice, PreparesTheInterfaceWithTheEngineAddress) {
    if (!testkit::can_use_netns()) GTEST_SKIP() << "needs root and network namespaces";
    testkit::NetNs ns(testkit::unique_name("ktun"));
    // setns moves only the calling thread, so a thread of its own keeps the test runner in its
    // original namespace. A failed ASSERT returns from this lambda alone, and the join still runs.
    std::thread t([&] {
        int fd = ::open(("/var/run/netns/" + ns.name()).c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::setns(fd, CLONE_NEWNET), 0);
        ::close(fd);
        auto tun = PreparedTun::make("ktun0", singbox::kTunAddressV4);
        ASSERT_TRUE(tun) << tun.error();
        auto shown = ns.run({"ip", "-4", "-o", "addr", "show", "dev", "ktun0"});
        EXPECT_NE(shown.out.find("inet 172.19.0.1/30 "), std::string::npos) << shown.out;
        auto link = ns.run({"ip", "-o", "link", "show", "dev", "ktun0"});
        // The comma ties the match to the flag list; LOWER_UP alone would not satisfy it.
        EXPECT_NE(link.out.find(",UP"), std::string::npos) << link.out;
        auto bad = PreparedTun::make("ktun1", "172.19.0.1");
        ASSERT_FALSE(bad);
        EXPECT_EQ(bad.error(), "không chuẩn bị được card mạng ảo \"ktun1\": Invalid argument");
    });
    t.join();
}

}  // namespace
}  // namespace kavrel::service
