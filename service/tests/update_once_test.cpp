/*
 * Checks the two inputs of a one-time update: the argument list that becomes an update request,
 * and the user id text that becomes the requester's uid, gid and pid. Refused input must come back
 * as a specific error.
 */
#include "update_once.hpp"

#include <gtest/gtest.h>

#include <optional>

namespace kavrel::service {
namespace {

TEST(UpdateOnce, ReadsTheOrderFromItsArguments) {
    const std::string sha(64, 'a');
    struct Case {
        std::vector<std::string> args;
        std::optional<ipc::UpdateRequest> order;
    };
    // A part splits at its first equals sign, so "a=b=c" gives key "a" and value "b=c". The kind
    // is case-sensitive.
    const Case cases[] = {
        {{"/f", "2.0", sha, "sig", "full"},
         ipc::UpdateRequest{"/f", "2.0", sha, "sig", ipc::UpdateKind::Full, {}}},
        {{"/f", "2.0", sha, "sig", "partial", "kavrel=" + sha, "a=b=c"},
         ipc::UpdateRequest{
             "/f", "2.0", sha, "sig", ipc::UpdateKind::Partial, {{"kavrel", sha}, {"a", "b=c"}}}},
        {{"/f", "2.0", sha, "sig"}, std::nullopt},
        {{"/f", "2.0", sha, "sig", "Full"}, std::nullopt},
        {{"/f", "2.0", sha, "sig", "partial", "kavrel"}, std::nullopt},
    };
    for (const auto& c : cases) {
        auto order = parse_update_args(c.args);
        ASSERT_EQ(order.has_value(), c.order.has_value()) << c.args.size();
        if (order) {
            EXPECT_EQ(*order, *c.order);
        } else {
            EXPECT_EQ(order.error(), kOnceBadArgs);
        }
    }
}

TEST(UpdateOnce, TheRequesterIsTheUserPkexecNamed) {
    // The cast gives the braced list a single element type; a bare nullptr would break its
    // deduction.
    for (const char* bad : {static_cast<const char*>(nullptr), "", "abc", "1x", "-1", " 0"}) {
        auto who = elevated_requester(bad);
        ASSERT_FALSE(who) << (bad ? bad : "unset");
        EXPECT_EQ(who.error(), kOnceNoUser);
    }
    // 4000000000 exceeds a signed 32-bit integer but fits an unsigned one, so it must get past
    // parsing and fail at the user lookup.
    EXPECT_EQ(elevated_requester("4000000000").error(),
              "Không tìm thấy người dùng 4000000000 yêu cầu cập nhật.");
    auto root = elevated_requester("0");
    ASSERT_TRUE(root);
    EXPECT_EQ(root->uid, 0u);
    EXPECT_EQ(root->gid, 0u);
    EXPECT_EQ(root->pid, ::getpid());
}

}  // namespace
}  // namespace kavrel::service
