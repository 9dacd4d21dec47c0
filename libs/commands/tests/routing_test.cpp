// get_routing, save_routing and apply_routing through the real dispatcher, with a whole-machine connection
// to a scripted service.
#include <gtest/gtest.h>

#include "kavrel/core/connect/routing.hpp"
#include "kavrel/model/routing_json.hpp"
#include "tun_fixture.hpp"

namespace kavrel::commands::test {
namespace {

// Sends the routing commands through the fixture's dispatcher `h` and checks the JSON replies. The
// tests start from the default rules, go on to saves that must be refused, and end with rules
// changed during a live connection and then applied. save() splices its argument into the command
// as raw text, so it must be given valid JSON. needs() reads needsReconnect without a null check,
// so it works only on replies that carry that member.
struct Routing : ::testing::Test, World {
    json::Value save(std::string routing) {
        return parsed(h.call("save_routing", R"({"routing":)" + routing + "}"));
    }
    static bool needs(const json::Value& reply) { return reply.find("needsReconnect")->boolean; }
};

// The first "true" in this text is the enabled flag of rule a, which NeedsReconnectAndApply counts
// on; keep it first when editing.
const std::string kTwoRules =
    R"({"mode":"rulesOnly","rules":[)"
    R"({"id":"a","enabled":true,"kind":"domain","value":"example.com","action":"direct"},)"
    R"({"id":"b","enabled":true,"kind":"app","value":"firefox","action":"proxy"}],"bypass":["localhost"]})";

TEST_F(Routing, FreshSaveAndReadBack) {
    auto fresh = parsed(h.call("get_routing"));
    EXPECT_EQ(model::to_json(*model::read_routing(*fresh.find("routing"))),
              model::to_json(model::Routing::make_default()));
    EXPECT_FALSE(needs(fresh));
    auto defaults = save("{}");
    EXPECT_EQ(model::to_json(*model::read_routing(*defaults.find("routing"))),
              model::to_json(model::Routing::make_default()));

    // The raw text is kept because the last check compares it byte for byte with what get_routing
    // answers.
    std::string raw = ok(h.call("save_routing", R"({"routing":{"bypass":["localhost","localhost"]}})"));
    auto saved = *json::parse(raw);
    EXPECT_EQ(saved.find("routing")->find("bypass")->array.size(), 1u) << "a repeated entry is saved once";
    EXPECT_FALSE(needs(saved)) << "disconnected";
    EXPECT_EQ(ok(h.call("get_routing")), raw);
}

TEST_F(Routing, RefusalsSaveNothing) {
    save(kTwoRules);
    // Taken after a successful save, so a refused save that wiped or replaced the two rules would
    // show.
    std::string before = ok(h.call("get_routing"));
    auto missing = h.call("save_routing", R"({"routing":{"rules":[{"id":"x","kind":"app","value":"a",)"
                                          R"("action":"proxy"}]}})");
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().find("missing field `enabled`"), std::string::npos) << missing.error();
    std::string many = R"({"rules":[)";
    // Makes 501 rules with ids r0 to r500 and values d0.com to d500.com, none repeated, so
    // dropping duplicates could not bring the number down.
    for (int i = 0; i < 501; ++i)
        many += fmt::format(
            R"({}{{"id":"r{}","enabled":true,"kind":"domain","value":"d{}.com","action":"proxy"}})",
            i ? "," : "", i, i);
    many += "]}";
    auto too_many = h.call("save_routing", R"({"routing":)" + many + "}");
    ASSERT_FALSE(too_many);
    EXPECT_TRUE(too_many.error().starts_with("Quy tắc chưa lưu được: ")) << too_many.error();
    EXPECT_TRUE(too_many.error().ends_with(".")) << too_many.error();
    EXPECT_EQ(ok(h.call("get_routing")), before);
}

TEST_F(Routing, NeedsReconnectAndApply) {
    auto ids = add(1);
    settings([](core::Settings& s) { s.rotate_enabled = false; });
    EXPECT_EQ(err(h.call("apply_routing")), core::kRoutingNextTime);
    save(kTwoRules);
    connect(ids[0]);
    // The flag follows the difference from the rules the connection runs on, so saving an equal
    // set leaves it false.
    EXPECT_FALSE(needs(save(kTwoRules))) << "the rules in use";
    std::string off = kTwoRules;
    // Changes only the first match, turning rule a off while rule b stays on.
    off.replace(off.find("true"), 4, "false");
    EXPECT_TRUE(needs(save(off))) << "one rule turned off";
    auto applied = parsed(h.call("apply_routing"));
    EXPECT_EQ(applied.find("state")->text, "connected");
    EXPECT_FALSE(needs(parsed(h.call("get_routing"))));
    ok(h.call("apply_routing"));  // also when nothing changed
    EXPECT_EQ(current(), ids[0]);
}

}  // namespace
}  // namespace kavrel::commands::test
