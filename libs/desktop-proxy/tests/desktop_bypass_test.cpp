// Windows bypass entries in the forms the desktops' readers take, for exactly the hosts Windows matches.
#include <gtest/gtest.h>

#include "kavrel/core/connect/connect.hpp"
#include "kavrel/desktop_proxy/desktop_bypass.hpp"
#include "kavrel/desktop_proxy/proxy_values.hpp"

namespace kavrel::core::test {

using namespace desktop_proxy;
namespace {

using Entries = std::vector<std::string>;

// A wildcard of whole leading parts becomes a range of 8 bits a part, and two ranges merge only
// when they are the two halves of one larger range. The order of the result is checked as well.
TEST(DesktopBypass, WildcardsBecomeTheRangesWindowsMatches) {
    struct Case {
        std::string name;
        Entries in;
        Entries want;
    };
    const Case cases[] = {
        {"the list a connection writes",
         bypass_hosts(std::string(system_proxy_bypass_list())),
         {"<local>", "localhost", "127.0.0.0/8", "::1", "10.0.0.0/8", "172.16.0.0/12", "192.168.0.0/16"}},
        {"one of the sixteen alone", {"172.20.*"}, {"172.20.0.0/16"}},
        {"the last one alone", {"172.31.*"}, {"172.31.0.0/16"}},
        {"half of them, out of order",
         {"172.19.*", "172.16.*", "172.18.*", "172.22.*", "172.17.*", "172.21.*", "172.20.*", "172.23.*"},
         {"172.16.0.0/13"}},
        {"neighbours that make no whole stay apart",
         {"172.17.*", "172.18.*"},
         {"172.17.0.0/16", "172.18.0.0/16"}},
        {"three parts", {"192.168.1.*"}, {"192.168.1.0/24"}},
        {"more stars, four parts at most", {"10.*.*", "12.*.*.*"}, {"10.0.0.0/8", "12.0.0.0/8"}},
        {"two whole neighbours", {"11.*", "10.*"}, {"10.0.0.0/7"}},
        {"a range inside an earlier one goes", {"10.*", "x", "10.1.*"}, {"10.0.0.0/8", "x"}},
        {"a larger range later takes the first place", {"10.1.*", "x", "10.*"}, {"10.0.0.0/8", "x"}},
        {"a part of loopback brings ::1 too", {"127.0.0.*"}, {"127.0.0.0/24", "::1"}},
        {"loopback not held", {"127.1.*"}, {"127.1.0.0/16"}},
        {"written once",
         {"localhost", "::1", "127.*", "10.0.0.0/8", "10.*", "localhost"},
         {"localhost", "::1", "127.0.0.0/8", "10.0.0.0/8"}},
        {"names, addresses, ranges and <local> as they stand",
         {"<local>", "*.corp", "intranet", "10.1.2.3", "fd00::/8", "192.168.0.0/16", "*"},
         {"<local>", "*.corp", "intranet", "10.1.2.3", "fd00::/8", "192.168.0.0/16", "*"}},
        {"what is no whole-part wildcard stays text",
         {"10.*.1", "10.1*", "*.10", "010.*", "256.*", "1.2.3.4.*", "10.*.*.*.*", "+1.*", "1..*", ".*",
          "a.*"},
         {"10.*.1", "10.1*", "*.10", "010.*", "256.*", "1.2.3.4.*", "10.*.*.*.*", "+1.*", "1..*", ".*",
          "a.*"}},
        {"nothing", {}, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(desktop_bypass(c.in), c.want) << c.name;
}

// The user edits our list while connected: what is left is theirs, with what they added and none of ours.
TEST(DesktopBypass, TheUsersListAfterTheyEditedOurs) {
    // The list written for the connection, the same in each case. An entry found here cannot be
    // told from the user's own by its text alone, which is why theirs is needed too.
    const Entries ours{"<local>", "localhost", "127.0.0.0/8", "::1"};
    // theirs is the user's list from before the connection, current what the setting holds now,
    // want what is to be left to them.
    struct Case {
        std::string name;
        Entries theirs;
        Entries current;
        Entries want;
    };
    // An entry missing from current counts as removed only if it was also in ours. With theirs
    // {localhost, *.corp} and localhost gone from current, localhost is dropped; *.corp was never
    // in the written list, so its absence says nothing and it stays. Additions follow the user's
    // own entries.
    const Case cases[] = {
        {"untouched", {"*.corp.example", "intra.example"}, ours, {"*.corp.example", "intra.example"}},
        {"a host appended",
         {"*.corp.example", "intra.example"},
         {"<local>", "localhost", "127.0.0.0/8", "::1", "intranet.example"},
         {"*.corp.example", "intra.example", "intranet.example"}},
        {"an entry they had too stays, once",
         {"localhost", "*.corp"},
         {"<local>", "localhost", "127.0.0.0/8", "::1", "intranet.example"},
         {"localhost", "*.corp", "intranet.example"}},
        {"an entry they had too and took out goes",
         {"localhost", "*.corp"},
         {"<local>", "127.0.0.0/8", "::1"},
         {"*.corp"}},
        {"ours taken out, nothing added", {"a.example"}, {"localhost"}, {"a.example"}},
        {"a host of theirs added again is not doubled",
         {"a.example"},
         {"<local>", "a.example", "b.example"},
         {"a.example", "b.example"}},
        {"emptied", {"localhost", "a.example"}, {}, {"a.example"}},
        {"no list of their own", {}, {"localhost", "x.example"}, {"x.example"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(users_bypass(c.theirs, ours, c.current), c.want) << c.name;
        // The result fed back as current must come out unchanged, so working out the user's list a
        // second time neither loses an entry nor doubles one.
        EXPECT_EQ(users_bypass(c.theirs, ours, c.want), c.want)
            << c.name << ": settled once, settled for good";
    }
}

}  // namespace
}  // namespace kavrel::core::test
