// The kavrel-dev subcommands over the model, run as a real program: output, error texts and exit codes.
#include <gtest/gtest.h>

#include "kavrel/testkit/testkit.hpp"

namespace kavrel::model {
namespace {

// One run of the program and what it must answer. The list below fills the fields by position, so
// their order here must not change alone.
struct Golden {
    const char* name;
    std::vector<std::string> args;
    // Empty for the rule-value cases, whose text is an argument, and for proxy_json_syntax, where
    // empty input is the error under test.
    std::string input;
    // In the recorded cases 0 is an answer, 1 is input the program refused with a message, and 2
    // is a wrong command line, answered by the usage text.
    int exit_code;
    std::string output;  // standard output and standard error together
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in Golden's namespace;
// without it a failing case would be printed as raw bytes.
void PrintTo(const Golden& g, std::ostream* os) {
    *os << g.name;
}

class DevCommands : public testing::TestWithParam<Golden> {};

TEST_P(DevCommands, AnswerAsRecorded) {
    const auto& g = GetParam();
    // The program is started from the build tree, so kavrel-dev must be built before this test
    // runs. Its path goes first, as argv[0], and the case's own arguments follow.
    std::vector<std::string> argv = {(testkit::build_dir() / "tools/kavrel-dev/kavrel-dev").string()};
    argv.insert(argv.end(), g.args.begin(), g.args.end());
    auto r = testkit::run(argv, g.input);
    // Both checks are EXPECT, so a wrong exit code does not hide wrong text, and the output is
    // shown along with the code.
    EXPECT_EQ(r.exit_code, g.exit_code) << r.out;
    EXPECT_EQ(r.out, g.output);
}

// Keys out of order, a mixed-case server and no password: proxy-json must put the keys in order,
// keep "Ex.COM" and write the password as null, while dedupe-key must lower-case the server and
// leave the name out.
const std::string socks =
    R"({"port":1080,"name":"x","server":"Ex.COM","protocol":{"type":"socks5","username":"u"}})";

// Error positions are part of the expected text: in proxy_json_error column 37 is the last digit
// of 70000, and in routing_normalize_read_error column 8 is the closing quote of "extra".
// routing_compile shows that the disabled rule c is left out and that bypass lines come out
// canonical. The lambda at the end makes each case name part of the test's name, so names must be
// unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Model, DevCommands,
    testing::Values(
        Golden{
            "proxy_json",
            {"proxy-json"},
            socks,
            0,
            R"({"name":"x","server":"Ex.COM","port":1080,"protocol":{"type":"socks5","username":"u","password":null}})"
            "\n"},
        Golden{"proxy_json_error",
               {"proxy-json"},
               R"({"name":"x","server":"s","port":70000})",
               1,
               "invalid value: integer `70000`, expected u16 at line 1 column 37\n"},
        Golden{"proxy_json_syntax", {"proxy-json"}, "", 1, "EOF while parsing a value at line 1 column 0\n"},
        Golden{"dedupe_key",
               {"dedupe-key"},
               socks,
               0,
               R"(ex.com|1080|{"type":"socks5","username":"u","password":null})"
               "\n"},
        Golden{"dedupe_key_error",
               {"dedupe-key"},
               "[]",
               1,
               "invalid length 0, expected struct Proxy with 4 elements at line 1 column 2\n"},
        Golden{"routing_normalize",
               {"routing-normalize"},
               R"({"mode":"rulesOnly","bypass":[" A.com","a.com",""]})",
               0,
               R"({"mode":"rulesOnly","rules":[],"bypass":["a.com"]})"
               "\n"},
        Golden{"routing_normalize_rule_error",
               {"routing-normalize"},
               R"({"rules":[{"id":"a","enabled":false,"kind":"domain","value":"1.2.3.4","action":"proxy"}]})",
               1,
               "quy tắc 1: đây là IP, hãy chọn loại IP\n"},
        Golden{"routing_normalize_read_error",
               {"routing-normalize"},
               R"({"extra":1})",
               1,
               "unknown field `extra`, expected one of `mode`, `rules`, `bypass` at line 1 column 8\n"},
        Golden{
            "routing_compile",
            {"routing-compile"},
            R"({"rules":[{"id":"a","enabled":true,"kind":"app","value":"Chrome","action":"block"},)"
            R"({"id":"b","enabled":true,"kind":"app","value":"com.android.chrome","action":"direct"},)"
            R"({"id":"c","enabled":false,"kind":"ip","value":"1.2.3.4","action":"direct"}],)"
            R"("bypass":["*.Example.com","<LOCAL>","10.1.0.0/16"]})",
            0,
            R"({"mode":"all","rules":[{"target":{"kind":"app","value":"Chrome","package":false},"action":"block"},)"
            R"({"target":{"kind":"app","value":"com.android.chrome","package":true},"action":"direct"}],)"
            R"("bypass":[{"kind":"domain","value":"example.com"},{"kind":"local"},)"
            R"({"kind":"ip","value":"10.1.0.0/16"}]})"
            "\n"},
        Golden{"routing_compile_error",
               {"routing-compile"},
               R"({"bypass":["a..b"]})",
               1,
               "danh sách bỏ qua, dòng 1: tên miền không hợp lệ (vd. example.com hoặc *.example.com)\n"},
        Golden{"rule_value_domain", {"rule-value", "domain", " *.Bücher.de "}, "", 0, "*.xn--bcher-kva.de\n"},
        Golden{"rule_value_ip", {"rule-value", "ip", "[2001:DB8::1]/64"}, "", 0, "2001:db8::/64\n"},
        Golden{"rule_value_app", {"rule-value", "app", "Chrome.EXE"}, "", 0, "chrome.exe\n"},
        Golden{"rule_value_bypass", {"rule-value", "bypass", "<Local>"}, "", 0, "<local>\n"},
        Golden{"rule_value_error",
               {"rule-value", "app", "/usr/bin/x"},
               "",
               1,
               "nhập tên tệp .exe (Windows) hoặc tên gói app (Android), không có đường dẫn (vd. chrome.exe, "
               "com.android.chrome)\n"},
        Golden{"rule_value_bad_kind",
               {"rule-value", "url", "x"},
               "",
               2,
               "usage: kavrel-dev rule-value app|domain|ip|bypass TEXT\n"},
        Golden{"rule_value_missing_text",
               {"rule-value", "ip"},
               "",
               2,
               "usage: kavrel-dev rule-value app|domain|ip|bypass TEXT\n"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kavrel::model
