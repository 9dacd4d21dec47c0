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
    {"platform_info", "{}"},
    {"hotkey_status", "{}"},
    {"open_vpn_settings", "{}"},
    {"installed_apps", "{}"},
    {"list_proxies", R"({"filter":{}})"},
    {"proxy_changes", R"({"since":0})"},
    {"proxy_rows", R"({"ids":[1]})"},
    {"groups", "{}"},
    {"proxy_count", "{}"},
    {"import_proxies", R"({"text":"1.2.3.4:80","group":null,"defaultPlain":"http"})"},
    {"update_proxy", R"({"id":1,"name":"a","group":null,"note":null})"},
    {"get_proxy_edit", R"({"id":1})"},
    {"parse_proxy_line", R"({"line":"1.2.3.4:80","defaultPlain":"http"})"},
    {"add_proxy", R"({"form":{"kind":"http","server":"1.2.3.4","port":80}})"},
    {"add_proxy_link", R"({"link":"http://1.2.3.4:80","name":null,"group":null,"note":null})"},
    {"edit_proxy", R"({"id":1,"form":{"kind":"http","server":"1.2.3.4","port":80}})"},
    {"replace_proxy_link", R"({"id":1,"link":"http://1.2.3.4:80"})"},
    {"bulk_edit_proxies", R"({"ids":[1],"edit":{}})"},
    {"copy_proxies", R"({"ids":[1]})"},
    {"delete_proxies", R"({"ids":[1]})"},
    {"set_ip_change_link", R"({"id":1,"link":null})"},
    {"delete_dead_proxies", "{}"},
    {"connect", R"({"id":1})"},
    {"disconnect", "{}"},
    {"get_status", "{}"},
    {"get_settings", "{}"},
    {"save_settings", R"({"settings":{}})"},
    {"lock_status", "{}"},
    {"unlock", R"({"password":"x"})"},
    {"lock_now", "{}"},
    {"set_lock_password", R"({"current":null,"password":"abcdef"})"},
    {"remove_lock", R"({"current":"x"})"},
    {"export_backup", R"({"password":null})"},
    {"pick_backup_file", "{}"},
    {"restore_backup", R"({"password":null,"restoreSettings":false})"},
    {"check_update", "{}"},
    {"install_update", "{}"},
    {"check_proxies", R"({"ids":[]})"},
    {"cancel_check", "{}"},
    {"connect_first", "{}"},
    {"rotate_now", "{}"},
    {"next_proxy", "{}"},
    {"change_ip", "{}"},
    {"current_ip", "{}"},
    {"leak_test", "{}"},
    {"running_apps", "{}"},
    {"get_routing", "{}"},
    {"get_traffic", "{}"},
    {"save_routing", R"({"routing":{}})"},
    {"apply_routing", "{}"},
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
    for (const auto& row : kRows) {
        h.core().lock.locked = true;  // a free command (unlock) may have opened it
        Answer a = h.call(row.name, row.args);
        if (kFree.contains(row.name))
            EXPECT_NE(a, Answer(std::unexpected(std::string(kLocked)))) << row.name;
        else
            EXPECT_EQ(a, Answer(std::unexpected(std::string(kLocked))))
                << row.name << ": " << (a ? *a : a.error());
    }
}

// Each command's arguments are read in order before its body runs: the first required key missing, or the
// first value of the wrong form (an optional one included), is the answer.
TEST(GuardTable, ArgumentsAreReadInOrderBeforeTheBody) {
    struct Case {
        std::string name;
        std::string args;
        std::string want_start;
    };
    const Case cases[] = {
        {"list_proxies", "{}", "command list_proxies missing required key filter"},
        {"proxy_changes", "{}", "command proxy_changes missing required key since"},
        {"proxy_changes", R"({"since":-1})", "invalid args `since` for command `proxy_changes`: "},
        {"proxy_rows", R"({"ids":[1,"2"]})", "invalid args `ids` for command `proxy_rows`: "},
        {"import_proxies", "{}", "command import_proxies missing required key text"},
        {"import_proxies", R"({"text":"x","group":1})",
         "invalid args `group` for command `import_proxies`: "},
        {"update_proxy", R"({"name":"a"})", "command update_proxy missing required key id"},
        {"get_proxy_edit", "{}", "command get_proxy_edit missing required key id"},
        {"parse_proxy_line", R"({"defaultPlain":"http"})",
         "command parse_proxy_line missing required key line"},
        {"add_proxy", "{}", "command add_proxy missing required key form"},
        {"add_proxy_link", "{}", "command add_proxy_link missing required key link"},
        {"edit_proxy", R"({"form":{}})", "command edit_proxy missing required key id"},
        {"replace_proxy_link", R"({"id":1})", "command replace_proxy_link missing required key link"},
        {"bulk_edit_proxies", R"({"edit":{}})", "command bulk_edit_proxies missing required key ids"},
        {"copy_proxies", "{}", "command copy_proxies missing required key ids"},
        {"delete_proxies", "{}", "command delete_proxies missing required key ids"},
        {"set_ip_change_link", R"({"link":null})", "command set_ip_change_link missing required key id"},
        {"connect", "{}", "command connect missing required key id"},
        {"check_proxies", "{}", "command check_proxies missing required key ids"},
        {"save_settings", "{}", "command save_settings missing required key settings"},
        {"unlock", "{}", "command unlock missing required key password"},
        {"set_lock_password", "{}", "command set_lock_password missing required key password"},
        {"set_lock_password", R"({"current":5})", "invalid args `current` for command `set_lock_password`: "},
        {"remove_lock", R"({"password":"x"})", "command remove_lock missing required key current"},
        {"export_backup", R"({"password":true})", "invalid args `password` for command `export_backup`: "},
        {"restore_backup", "{}", "command restore_backup missing required key restoreSettings"},
        {"restore_backup", R"({"password":1})", "invalid args `password` for command `restore_backup`: "},
        {"save_routing", "{}", "command save_routing missing required key routing"},
    };
    Harness h;
    for (const auto& c : cases) {
        Answer a = h.call(c.name, c.args);
        ASSERT_FALSE(a.has_value()) << c.name << " " << c.args;
        EXPECT_TRUE(a.error().starts_with(c.want_start)) << c.name << " " << c.args << ": " << a.error();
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
