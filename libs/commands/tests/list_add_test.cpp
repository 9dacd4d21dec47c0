// add_proxy, add_proxy_link and parse_proxy_line: the form checks with their exact texts, one proxy per
// paste, duplicates, and the parsed line record.
#include <gtest/gtest.h>

#include "list_fixture.hpp"

namespace kavrel::commands::test {
namespace {

// A form of an HTTP proxy on 10.0.0.1:8080 with the given members put over it.
std::string form(std::string_view members) {
    std::string base = R"("x":0)";
    for (std::string_view d : {R"("kind":"http")", R"("server":"10.0.0.1")", R"("port":8080)"})
        if (members.find(d.substr(0, d.find(':') + 1)) == std::string_view::npos)
            base += "," + std::string(d);
    return fmt::format(R"({{"form":{{{}{}}}}})", base, members);
}

TEST(AddProxy, FormChecksInOrder) {
    Harness h;
    std::string viet128;
    for (int i = 0; i < 128; ++i) viet128 += "ệ";
    std::string viet90 = viet128.substr(0, 90 * 3);
    struct Case {
        std::string members, want;  // want: the error text, or the stored name when it starts with '='
    };
    const Case cases[] = {
        {R"(,"name":")" + std::string(129, 'n') + R"(")", "Tên dài quá 128 ký tự"},
        {R"(,"name":"a\tb")", "Tên có ký tự không hợp lệ"},
        {R"(,"group":")" + std::string(129, 'g') + R"(","name":"a\u0001")", "Tên có ký tự không hợp lệ"},
        {R"(,"group":")" + std::string(129, 'g') + R"(")", "Tên nhóm dài quá 128 ký tự"},
        {R"(,"note":"a\u007f")", "Ghi chú có ký tự không hợp lệ"},
        {R"(,"note":")" + std::string(2001, 'x') + R"(")", "Ghi chú dài quá 2000 ký tự"},
        {R"(,"username":")" + std::string(256, 'u') + R"(")", "Tên đăng nhập dài quá 255 byte"},
        {R"(,"username":")" + viet90 + R"(")", "Tên đăng nhập dài quá 255 byte"},
        {R"(,"username":"u","password":"p\tq")", "Mật khẩu có ký tự không hợp lệ"},
        {R"(,"password":" ")", "Có mật khẩu thì cần tên đăng nhập"},
        {R"(,"server":"[]")", "Thiếu máy chủ"},
        // A server the rule refuses may be credentials pasted with it: nothing of it is shown.
        {R"(,"server":"a b")", "Máy chủ không hợp lệ: ***"},
        {R"(,"server":")" + std::string(70, 'b') + R"( x")", "Máy chủ không hợp lệ: ***…"},
        {R"(,"server":"alice:hunter2@h.example")", "Máy chủ không hợp lệ: ***"},
        {R"(,"server":"socks5://alice:hunter2@h.example")", "Máy chủ không hợp lệ: ***"},
        {R"(,"server":"[S3cretPassw0rd]")", "Máy chủ không hợp lệ: ***"},
        {R"(,"server":"h.example:S3cretPassw0rd")", "Máy chủ không hợp lệ: ***"},
        {R"(,"port":0)", "Cổng phải từ 1 đến 65535"},
        {R"(,"port":-1)", "Cổng phải từ 1 đến 65535"},
        {R"(,"port":65536)", "Cổng phải từ 1 đến 65535"},
        // Accepted forms: the stored name tells which.
        {R"(,"name":")" + viet128 + R"(")", "=" + viet128},
        {R"(,"name":"  ","port":65535)", "=http 10.0.0.1:65535"},
        {R"(,"kind":"socks5","server":"10.0.0.1","port":1080)", "=socks5 10.0.0.1:1080"},
        {R"(,"server":"[fe80::1%eth0]","port":3)", "=http [fe80::1%eth0]:3"},
        {R"(,"server":"[10.0.0.2]","port":5)", "=http 10.0.0.2:5"},
        {R"(,"username":")" + std::string(255, 'u') + R"(","password":"","port":4)", "=http 10.0.0.1:4"},
    };
    for (const auto& c : cases) {
        auto a = h.call("add_proxy", form(c.members));
        if (c.want.starts_with('=')) {
            EXPECT_EQ(parsed(a).find("name")->text, c.want.substr(1)) << c.members;
        } else {
            EXPECT_EQ(err(a), c.want) << c.members;
        }
    }
}

TEST(AddProxy, StoresFormAndRefusesDuplicates) {
    Harness h;
    auto row = parsed(h.call(
        "add_proxy",
        R"({"form":{"name":" Home ","kind":"https","server":"[2001:db8::5]","port":443,"username":" me ",)"
        R"("password":" pw ","group":" G ","note":"line1\nline2\tx","extra":1}})"));
    EXPECT_EQ(json::dump(row),
              R"({"id":1,"name":"Home","kind":"https","server":"2001:db8::5","port":443,"group":"G",)"
              R"("note":"line1\nline2\tx","alive":null,"latencyMs":null,"exitIp":null,"countryCode":null,)"
              R"("checkedAt":null,"hasIpChangeLink":false,"ipChangeHost":null})");
    auto guard_check = [&] {
        auto g = h.core().store.lock();
        auto stored = g->get(1);
        const auto& http = std::get<model::protocol::Http>((*stored)->proxy.protocol);
        EXPECT_EQ(http.username, "me");
        EXPECT_EQ(http.password, " pw ");
        EXPECT_EQ(http.tls, model::Tls{});
    };
    guard_check();
    // The same endpoint and login under another name and letter case is the same proxy.
    EXPECT_EQ(
        err(h.call("add_proxy", R"({"form":{"name":"Other","kind":"https","server":"2001:DB8::5","port":443,)"
                                R"("username":"me","password":" pw "}})")),
        "Proxy này đã có trong danh sách (tên Home)");
    EXPECT_EQ(ok(h.call("list_proxies", R"({"filter":{}})")).find("Other"), std::string::npos);
}

TEST(AddProxyLink, NamesPastesAndDuplicates) {
    Harness h;
    struct Case {
        std::string args, want;  // want: error text, or "=" and the stored name and kind
    };
    const Case cases[] = {
        {R"({"link":"socks5://10.0.0.1:1080#Own","name":"  "})", "=Own socks5"},
        {R"({"link":"socks5://10.0.0.2:1080#Own","name":"Mine"})", "=Mine socks5"},
        {R"({"link":"10.0.0.3:3128"})", "=http 10.0.0.3:3128 http"},
        {R"({"link":"bad link","name":"a\u0000"})", "Tên có ký tự không hợp lệ"},
        {R"({"link":"x","note":")" + std::string(2001, 'n') + R"("})", "Ghi chú dài quá 2000 ký tự"},
        {R"({"link":"   \n "})", "Chưa dán proxy"},
        {R"({"link":"# only a comment"})", "Không đọc được proxy"},
        {R"({"link":"http://10.0.0.4:1\nhttp://10.0.0.5:1"})", "Chỉ dán một proxy (đang có 2)"},
        {R"({"link":"http://10.0.0.4:1\nhttp://10.0.0.4:1"})", "Chỉ dán một proxy (đang có 2)"},
        {R"({"link":"http://10.0.0.4:1\nnot a proxy"})", "Có khoảng trắng trong dòng"},
        {R"({"link":"socks5://10.0.0.1:1080#Again"})", "Proxy này đã có trong danh sách (tên Own)"},
        {R"({"link":")" + std::string(65537, ' ') + R"("})", "Nội dung quá dài"},
        {R"({"link":")" + std::string(65536 - 17, ' ') + R"(http://10.0.0.9:9"})", "=http 10.0.0.9:9 http"},
    };
    for (const auto& c : cases) {
        auto a = h.call("add_proxy_link", c.args);
        if (c.want.starts_with('=')) {
            auto row = parsed(a);
            EXPECT_EQ(row.find("name")->text + " " + row.find("kind")->text, c.want.substr(1))
                << c.args.substr(0, 80);
        } else {
            EXPECT_EQ(err(a), c.want) << c.args.substr(0, 80);
        }
    }
    EXPECT_EQ(parsed(h.call("list_proxies", R"({"filter":{}})")).array.size(), 4u);
}

TEST(ParseProxyLine, PastedRecord) {
    Harness h;
    struct Case {
        std::string line, plain, want;
    };
    const Case cases[] = {
        {"10.0.0.1:1080:user:pass", "socks5",
         R"({"kind":"socks5","server":"10.0.0.1","port":1080,"username":"user","password":"pass","name":null,)"
         R"("advanced":false})"},
        {"10.0.0.1:8080", "http",
         R"({"kind":"http","server":"10.0.0.1","port":8080,"username":null,"password":null,"name":null,)"
         R"("advanced":false})"},
        {"https://a:b@h.example:443#Named", "http",
         R"({"kind":"https","server":"h.example","port":443,"username":"a","password":"b","name":"Named",)"
         R"("advanced":false})"},
        {"trojan://secret@t.example:443#T", "http",
         R"({"kind":"trojan","server":"t.example","port":443,"username":null,"password":null,"name":"T",)"
         R"("advanced":true})"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ok(h.call("parse_proxy_line",
                            fmt::format(R"({{"line":{},"defaultPlain":"{}"}})", jstr(c.line), c.plain))),
                  c.want)
            << c.line;
    EXPECT_EQ(err(h.call("parse_proxy_line", R"({"line":"what","defaultPlain":"http"})")), "Thiếu cổng");
    // Nothing is stored.
    EXPECT_EQ(ok(h.call("list_proxies", R"({"filter":{}})")), "[]");
}

}  // namespace
}  // namespace kavrel::commands::test
