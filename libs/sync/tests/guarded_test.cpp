// A guard that has let its value go gives it no more: reaching the value through it, or waiting with it,
// ends the program.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>

#include "kavrel/sync/cond_var.hpp"
#include "kavrel/sync/guarded.hpp"

namespace kavrel::sync {
namespace {

struct Value {
    int n = 1;
};

TEST(GuardedDeathTest, ValueAfterUnlockEndsTheProgram) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        std::string name;
        std::function<int(Guarded<Value>::Locked&)> read;
    };
    const Case cases[] = {
        {"operator*", [](Guarded<Value>::Locked& held) { return (*held).n; }},
        {"operator->", [](Guarded<Value>::Locked& held) { return held->n; }},
        {"a wait",
         [](Guarded<Value>::Locked& held) {
             CondVar cv;
             return cv.wait_for(held, std::chrono::milliseconds(1)) ? 0 : 1;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Guarded<Value> guarded;
        auto held = guarded.lock();
        EXPECT_EQ(c.read(held), 1);
        held.unlock();
        EXPECT_DEATH((void)c.read(held), "used after its guard's unlock");
    }
}

}  // namespace
}  // namespace kavrel::sync
