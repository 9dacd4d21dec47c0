// Every bound of a command's argument answers in the command's own words, at every door: the dispatcher's
// reading, and the bridge's refusal of a call longer than it carries.
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include "harness.hpp"
#include "kavrel/commands/args.hpp"
#include "kavrel/core/list/import.hpp"
#include "kavrel/json/parse.hpp"
#include "list_fixture.hpp"

namespace kavrel::commands::test {
namespace {

std::string rules(std::size_t n) {
    std::string out = "[";
    for (std::size_t i = 0; i < n; ++i)
        out += fmt::format(
            R"({}{{"id":"r{}","enabled":true,"kind":"domain","value":"d{}.com","action":"proxy"}})",
            i ? "," : "", i, i);
    return out + "]";
}

std::string bypass(std::size_t n) {
    std::string out = "[";
    for (std::size_t i = 0; i < n; ++i)
        out += fmt::format(R"({}"10.{}.{}.0/24")", i ? "," : "", i / 256 % 256, i % 256);
    return out + "]";
}

// A JSON list of n zeros.
std::string zeros(std::size_t n) {
    return fmt::format("[{}]", fmt::join(std::vector<int>(n, 0), ","));
}

std::string routing(std::size_t rule_count, std::size_t lines) {
    return fmt::format(R"({{"routing":{{"mode":"all","rules":{},"bypass":{}}}}})", rules(rule_count),
                       bypass(lines));
}

TEST(ArgumentBounds, EachRefusalIsTheCommandsOwnWords) {
    Harness h;
    const std::string import_over =
        R"({"text":")" + std::string(core::kImportMaxBytes + 1, 'a') + R"(","defaultPlain":"socks5"})";
    struct Case {
        std::string command, args, refusal;
    };
    const Case cases[] = {
        // The routing counts its rules and bypass lines however many there are, rules first.
        {"save_routing", routing(0, 401),
         "Quy tắc chưa lưu được: danh sách bỏ qua quá dài (401 dòng, tối đa 200)."},
        {"save_routing", routing(0, 17'000),
         "Quy tắc chưa lưu được: danh sách bỏ qua quá dài (17000 dòng, tối đa 200)."},
        {"save_routing", routing(501, 0), "Quy tắc chưa lưu được: quá nhiều quy tắc (501, tối đa 500)."},
        {"save_routing", routing(3'000, 0), "Quy tắc chưa lưu được: quá nhiều quy tắc (3000, tối đa 500)."},
        {"save_routing", routing(3'000, 17'000),
         "Quy tắc chưa lưu được: quá nhiều quy tắc (3000, tối đa 500)."},
        {"import_proxies", import_over, "Nội dung quá lớn (tối đa 8 MB)"},
        {"add_proxy_link", R"({"link":")" + std::string(70'000, 'a') + R"("})", "Nội dung quá dài"},
        // A thousand values where a form has a few: no page sends it, an app fault.
        {"add_proxy", R"({"form":{"x":)" + zeros(1'000) + "}}", "Lỗi nội bộ của app"},
        {"set_lock_password", R"({"x":)" + zeros(1'000) + "}", "Lỗi nội bộ của app"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command + " " + c.refusal);
        EXPECT_EQ(h.call(c.command, c.args), Answer(std::unexpected(c.refusal)));
    }
    // At the bound they are read and saved.
    EXPECT_TRUE(h.call("save_routing", routing(500, 200)).has_value());
}

// A call longer than the bridge carries is refused before it is read, in the same words.
TEST(ArgumentBounds, TheBridgesRefusalIsTheCommandsToo) {
    const Table table = make_table();
    const std::pair<std::string, std::string> cases[] = {
        {"import_proxies", "Nội dung quá lớn (tối đa 8 MB)"},
        {"save_routing", "Quy tắc chưa lưu được: danh sách bỏ qua quá dài (tối đa 200 dòng)."},
        {"copy_proxies", "Chọn tối đa 10000 proxy mỗi lần"},
        {"bulk_edit_proxies", "Chọn tối đa 10000 proxy mỗi lần"},
        {"delete_proxies", "Danh sách proxy quá dài (tối đa 64 MB)"},
        {"check_proxies", "Danh sách proxy quá dài (tối đa 64 MB)"},
        {"parse_proxy_line", "Nội dung quá dài"},
        {"add_proxy", "Lỗi nội bộ của app"},
        {"unlock", "Lỗi nội bộ của app"},
        {"hotkey_status", "Lỗi nội bộ của app"},
        {"no_such", "Command no_such not found"},
    };
    for (const auto& [name, refusal] : cases) EXPECT_EQ(too_large_refusal(table, name), refusal) << name;
    // What a person can send past a bound never says how the program is built.
    for (const auto& name : table.names()) {
        const std::string text = too_large_refusal(table, name);
        for (std::string_view word : {"command", "takes", "call", "parts"})
            EXPECT_FALSE(text.contains(word)) << name << ": " << text;
    }
}

// The list of ids read from its text gives what reading it as a value gives: the ids, or the same reason.
TEST(ArgumentBounds, AnIdListReadFromItsTextReadsAsTheValue) {
    const std::string_view texts[] = {
        "[]",
        " [ ] ",
        "[1]",
        "[ 1 , -2 ,3 ]",
        "[9223372036854775807,-9223372036854775808]",
        "[-0]",
        "[9223372036854775808]",
        "[1.5]",
        "[1e3]",
        R"(["3"])",
        "[null]",
        "[[1]]",
        R"([{"a":[1,2]}])",
        "5",
        "null",
        R"("[1,2]")",
        R"({"a":1})",
        "[1,\n2]",
        "[true]",
    };
    for (std::string_view text : texts) {
        SCOPED_TRACE(text);
        auto value = json::parse(text);
        ASSERT_TRUE(value);
        EXPECT_EQ(read_id_list(text), read_i64_list(*value));
    }
}

}  // namespace
}  // namespace kavrel::commands::test
