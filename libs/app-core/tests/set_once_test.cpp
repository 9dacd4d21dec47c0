// A value set once: nothing before, the same value after, for readers on any thread; a second set ends the
// program.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "kavrel/core/set_once.hpp"

namespace kavrel::core {
namespace {

struct Pair {
    std::string name;
    int n = 0;
};

TEST(SetOnce, NothingUntilSetThenTheValueOnEveryThread) {
    SetOnce<Pair> once;
    EXPECT_EQ(once.get(), nullptr);
    Pair seen;
    std::thread reader([&] {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        const Pair* p = nullptr;
        while ((p = once.get()) == nullptr && std::chrono::steady_clock::now() < end)
            std::this_thread::yield();
        if (p != nullptr) seen = *p;
    });
    once.set(Pair{"tray", 7});
    reader.join();
    EXPECT_EQ(seen.name, "tray");
    EXPECT_EQ(seen.n, 7);
    ASSERT_NE(once.get(), nullptr);
    EXPECT_EQ(once.get()->name, "tray");
}

TEST(SetOnceDeathTest, SecondSetEndsTheProgram) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    SetOnce<Pair> once;
    once.set(Pair{"first", 1});
    EXPECT_DEATH(once.set(Pair{"second", 2}), "set once was set again");
    EXPECT_EQ(once.get()->name, "first");
}

}  // namespace
}  // namespace kavrel::core
