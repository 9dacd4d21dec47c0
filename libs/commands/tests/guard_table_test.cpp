// Every command of the program under the lock: the six free ones answer, every other one is refused with
// the lock text once its arguments have been read. Each subsystem adds the rows of its commands here.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "harness.hpp"

namespace kavrel::commands::test {
namespace {

struct Row {
    std::string name;
    std::string args;  // arguments that read correctly
};

// One row per command of make_table().
const Row kRows[] = {
    {"platform_info", "{}"},  {"hotkey_status", "{}"}, {"open_vpn_settings", "{}"},
    {"installed_apps", "{}"}, {"connect_first", "{}"}, {"rotate_now", "{}"},
    {"next_proxy", "{}"},     {"change_ip", "{}"},     {"current_ip", "{}"},
};

const std::set<std::string> kFree = {"get_status",  "platform_info", "hotkey_status",
                                     "lock_status", "unlock",        "lock_now"};

TEST(GuardTable, EveryCommandHasARowAndTheRightGuard) {
    Table table = make_table();
    std::set<std::string> rows;
    for (const auto& row : kRows) rows.insert(row.name);
    for (const auto& name : table.names()) {
        EXPECT_TRUE(rows.contains(name)) << name << " has no row in the lock-guard table";
        const Command* c = table.find(name);
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->guard, kFree.contains(name) ? Guard::Free : Guard::Locked) << name;
    }
    for (const auto& row : kRows)
        EXPECT_NE(table.find(row.name), nullptr) << row.name << " is not registered";
}

TEST(GuardTable, WhileLockedOnlyTheFreeCommandsAnswer) {
    Harness h;
    h.core().lock.locked = true;
    for (const auto& row : kRows) {
        Answer a = h.call(row.name, row.args);
        if (kFree.contains(row.name))
            EXPECT_NE(a, Answer(std::unexpected(std::string(kLocked)))) << row.name;
        else
            EXPECT_EQ(a, Answer(std::unexpected(std::string(kLocked)))) << row.name;
    }
}

TEST(GuardTable, UnknownNamesAreNotFound) {
    Harness h;
    EXPECT_EQ(h.call("Platform_info"), Answer(std::unexpected("Command Platform_info not found")));
    EXPECT_EQ(h.call("platform_info "), Answer(std::unexpected("Command platform_info  not found")));
    EXPECT_EQ(h.call(""), Answer(std::unexpected("Command  not found")));
}

}  // namespace
}  // namespace kavrel::commands::test
