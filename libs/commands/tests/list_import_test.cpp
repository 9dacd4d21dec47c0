// import_proxies: counts, groups, the size limit, masked refusals, and a batch that fails part-way adding
// nothing.
#include <gtest/gtest.h>

#include <atomic>

#include "kavrel/core/list/import.hpp"
#include "list_fixture.hpp"

namespace kavrel::commands::test {
namespace {

std::string import_args(std::string_view text, std::string_view group = "null",
                        std::string_view plain = "http") {
    return fmt::format(R"({{"text":{},"group":{},"defaultPlain":"{}"}})", jstr(text), group, plain);
}

std::string rows(Harness& h) {
    return ok(h.call("list_proxies", R"({"filter":{}})"));
}

TEST(ImportProxies, CountsDuplicatesAndGroups) {
    Harness h;
    struct Case {
        std::string text, group, want;
    };
    const Case cases[] = {
        {"", "null", R"({"added":0,"duplicates":0,"errors":[]})"},
        {"# comment only\n\n", "null", R"({"added":0,"duplicates":0,"errors":[]})"},
        {"http://10.0.0.1:80#A\nhttp://10.0.0.1:80#B\nHTTP://Host.Example:81#C\nhttp://host.example:81#D",
         R"("  Team  ")", R"({"added":2,"duplicates":2,"errors":[]})"},
        {"http://10.0.0.1:80#A\nhttp://host.example:81#D", R"("Other")",
         R"({"added":0,"duplicates":2,"errors":[]})"},
        {"socks5://10.0.0.2:1080", R"("   ")", R"({"added":1,"duplicates":0,"errors":[]})"},
        {"socks5://10.0.0.3:1080", jstr(std::string(200, 'g')), R"({"added":1,"duplicates":0,"errors":[]})"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ok(h.call("import_proxies", import_args(c.text, c.group))), c.want) << c.text;
    auto list = parsed(h.call("list_proxies", R"({"filter":{}})")).array;
    ASSERT_EQ(list.size(), 4u);
    // The first line's name and server text are kept; duplicates keep their group.
    EXPECT_EQ(list[0].find("name")->text, "A");
    EXPECT_EQ(list[0].find("group")->text, "Team");
    EXPECT_EQ(list[1].find("name")->text, "C");
    EXPECT_EQ(list[1].find("server")->text, "Host.Example");
    EXPECT_TRUE(list[2].find("group")->is_null());
    EXPECT_EQ(list[3].find("group")->text, std::string(128, 'g'));

    // The same text twice: the second time everything is a duplicate.
    std::string text = "http://10.0.1.1:1\nhttp://10.0.1.2:1\nhttp://10.0.1.1:1";
    EXPECT_EQ(ok(h.call("import_proxies", import_args(text))), R"({"added":2,"duplicates":1,"errors":[]})");
    EXPECT_EQ(ok(h.call("import_proxies", import_args(text))), R"({"added":0,"duplicates":3,"errors":[]})");
    // Plain lines take the given kind.
    ok(h.call("import_proxies", import_args("10.0.2.1:1080", "null", "socks5")));
    EXPECT_NE(rows(h).find(R"("kind":"socks5","server":"10.0.2.1")"), std::string::npos);
}

TEST(ImportProxies, SizeLimit) {
    Harness h;
    std::string exact = "http://10.0.0.1:80" + std::string(8 * 1024 * 1024 - 18, '\n');
    EXPECT_EQ(ok(h.call("import_proxies", import_args(exact))), R"({"added":1,"duplicates":0,"errors":[]})");
    EXPECT_EQ(err(h.call("import_proxies", import_args(exact + "\n"))), "Nội dung quá lớn (tối đa 8 MB)");
}

// An entry of more values than a proxy can hold is refused alone, saying the limit, and nothing of it is
// stored; the entries beside it are.
TEST(ImportProxies, AnEntryOfMoreValuesThanAProxyHoldsIsRefusedAlone) {
    std::string many = "[0";
    for (int i = 0; i < 10'000; ++i) many += ",0";
    many += "]";
    struct Case {
        const char* name;
        std::string text;
        std::uint64_t line;
        std::string reason;
    };
    const std::string refused = "Mục proxy quá lớn (tối đa 10000 giá trị)";
    const Case cases[] = {
        {"yaml",
         "proxies:\n  - {type: socks5, server: 10.0.0.1, port: 1080}\n  - type: socks5\n"
         "    server: 10.0.0.2\n    port: 1080\n    password: hunter2secret\n    x: " +
             many + "\n",
         3, refused},
        {"json",
         R"({"outbounds":[{"type":"socks","server":"10.0.0.1","server_port":1080},)"
         R"({"type":"socks","server":"10.0.0.2","server_port":1080,"password":"hunter2secret","x":)" +
             many + "}]}",
         1, "mục 2: " + refused},  // the entries share one line: its place tells it
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        auto report = parsed(h.call("import_proxies", import_args(c.text)));
        EXPECT_EQ(report.find("added")->uinteger, 1u);
        const auto& errors = report.find("errors")->array;
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0].find("reason")->text, c.reason);
        EXPECT_EQ(errors[0].find("line")->uinteger, c.line);
        EXPECT_EQ(json::dump(errors[0]).find("hunter2secret"), std::string::npos);
        auto list = parsed(h.call("list_proxies", R"({"filter":{}})"));
        ASSERT_EQ(list.array.size(), 1u);
        EXPECT_EQ(list.array[0].find("server")->text, "10.0.0.1");
    }
}

TEST(ImportProxies, RefusedLinesMasked) {
    Harness h;
    auto report =
        parsed(h.call("import_proxies", import_args("vless://not-a-uuid:pw@h.example:443/p?q=1#n\n"
                                                    "10.0.0.1:99999:user:hunter2\n"
                                                    "{\"password\":\"hunter2\",\"plugin\":\"http://x\"}\n"
                                                    "http://10.0.0.5:80\n")));
    EXPECT_EQ(report.find("added")->uinteger, 1u);
    const auto& errors = report.find("errors")->array;
    ASSERT_EQ(errors.size(), 3u);
    EXPECT_EQ(errors[0].find("line")->uinteger, 1u);
    EXPECT_EQ(errors[0].find("text")->text, "vless://***@h.example:443");
    EXPECT_EQ(errors[1].find("text")->text, "10.0.0.1:99999:***");
    // A line of JSON is no link, whatever it holds.
    EXPECT_EQ(errors[2].find("text")->text, "***");
    EXPECT_EQ(ok(h.call("list_proxies", R"({"filter":{}})")).find("hunter2"), std::string::npos);
    for (const auto& e : errors) EXPECT_EQ(json::dump(e).find("hunter2"), std::string::npos);
}

// Lines with the address before the "@" and a password shaped as a port after it: neither the window's
// import nor the single-line add shows the password, where it is refused, and nothing is stored of it.
TEST(ImportProxies, SwappedLinesShowNoPassword) {
    Harness h;
    const std::string lines[] = {
        "socks5://proxy.example.com@alice:1234-5678-9012",
        "proxyhost:1080@alice:4821a",
        "proxyhost 1080@alice 2468-1357",
        "proxyhost;1080@alice;99999x",
        "proxyhost|1080@alice|0000",
        "proxyhost,1080@alice,4821a",
    };
    const std::string passwords[] = {"1234-5678-9012", "4821", "2468-1357", "99999x", "0000", "4821a"};
    std::string text;
    for (const auto& line : lines) text += line + "\n";
    auto report = parsed(h.call("import_proxies", import_args(text)));
    EXPECT_EQ(report.find("added")->uinteger, 0u);
    const auto& errors = report.find("errors")->array;
    EXPECT_EQ(errors.size(), std::size(lines));
    for (const auto& e : errors)
        for (const auto& pw : passwords)
            EXPECT_EQ(json::dump(e).find(pw), std::string::npos) << json::dump(e);
    for (const auto& line : lines) {
        SCOPED_TRACE(line);
        auto added = err(h.call("add_proxy_link", fmt::format(R"({{"link":{}}})", jstr(line))));
        auto pasted = err(
            h.call("parse_proxy_line", fmt::format(R"({{"line":{},"defaultPlain":"socks5"}})", jstr(line))));
        for (const auto& pw : passwords) {
            EXPECT_EQ(added.find(pw), std::string::npos) << added;
            EXPECT_EQ(pasted.find(pw), std::string::npos) << pasted;
        }
    }
    EXPECT_EQ(ok(h.call("list_proxies", R"({"filter":{}})")), "[]");
}

// A refused entry is masked whole, then cut to 120 characters: a long secret never hides the host after it,
// and a link whose "@" lies past the part of a very long line that is read never shows the first part of its
// user information.
TEST(ImportProxies, RefusedTextsAreMaskedThenCut) {
    const std::string long_password = "k" + std::string(200, 'z');
    const std::string endless = "correct!horse!battery!staple!";
    std::string endless_password;
    while (endless_password.size() < 20000) endless_password += endless;
    const std::pair<std::string, std::string> cases[] = {
        {"socks5://u:hunter2@host:99999/path?x#name", "socks5://***@host:99999"},
        {"ss://YWVzLTI1Ni1nY206cHc=", "ss://***"},
        {"PrivateKey = abc=", "PrivateKey = ***"},
        {"user:hunter2@10.0.0.1:99999", "***@10.0.0.1:99999"},
        {"trojan://" + long_password + "@h.example:99999", "trojan://***@h.example:99999"},
        // Too long for the reader to take anything from.
        {"trojan://" + endless_password + "@1.2.3.4:443", "***:***"},
        {"10.0.0.1:99999:user:" + endless_password, "***:***:***"},
        {std::string(130, 'x'), "***"},
        {"u:p@" + std::string(130, 'h') + ".example:99999", "***@" + std::string(116, 'h') + "…"},
    };
    Harness h;
    std::string text;
    for (const auto& c : cases) text += c.first + "\n";
    auto report = parsed(h.call("import_proxies", import_args(text)));
    const auto& errors = report.find("errors")->array;
    ASSERT_EQ(errors.size(), std::size(cases));
    for (std::size_t i = 0; i < errors.size(); ++i) {
        SCOPED_TRACE(cases[i].first.substr(0, 60));
        EXPECT_EQ(errors[i].find("text")->text, cases[i].second);
        for (const auto& secret :
             {std::string("hunter2"), long_password.substr(0, 20), endless.substr(0, 12)})
            EXPECT_EQ(json::dump(errors[i]).find(secret), std::string::npos);
    }
}

// Seals by copying, and fails at one chosen call.
class FailingSealer : public platform::SecretSealer {
  public:
    explicit FailingSealer(int fail_at) : fail_at_(fail_at) {}
    std::expected<platform::Bytes, platform::SealError> seal(
        std::span<const std::uint8_t> plain) const override {
        if (++calls_ == fail_at_) return std::unexpected(platform::SealError{"hỏng"});
        return platform::Bytes(plain.begin(), plain.end());
    }
    std::expected<platform::Bytes, platform::SealError> open(
        std::span<const std::uint8_t> sealed) const override {
        return platform::Bytes(sealed.begin(), sealed.end());
    }

  private:
    int fail_at_;
    mutable std::atomic<int> calls_{0};
};

TEST(ImportProxies, FailureInTheMiddleAddsNothing) {
    std::string text;
    for (int i = 1; i <= 50; ++i) text += fmt::format("http://10.0.3.{}:80#n{}\n", i, i);
    {
        Harness h;
        auto store = store::ProxyStore::open(h.dir / "sealed.db", std::make_unique<FailingSealer>(7));
        ASSERT_TRUE(store.has_value());
        *h.core().store.lock() = std::move(*store);
        EXPECT_EQ(err(h.call("import_proxies", import_args(text))), "không mã hoá được dữ liệu bí mật: hỏng");
        EXPECT_EQ(rows(h), "[]");
    }
    {
        Harness h;
        ok(h.call("import_proxies", import_args("http://10.0.9.9:80#before")));
        {
            auto guard = h.core().store.lock();
            ASSERT_TRUE(
                guard->connection()
                    .exec("CREATE TEMP TRIGGER boom BEFORE INSERT ON proxies WHEN NEW.name = 'n30' BEGIN "
                          "SELECT RAISE(ABORT, 'boom'); END")
                    .has_value());
        }
        EXPECT_EQ(err(h.call("import_proxies", import_args(text))), "lỗi cơ sở dữ liệu: boom");
        auto list = parsed(h.call("list_proxies", R"({"filter":{}})")).array;
        ASSERT_EQ(list.size(), 1u);
        EXPECT_EQ(list[0].find("name")->text, "before");
    }
}

}  // namespace
}  // namespace kavrel::commands::test
