// bulk_edit_proxies through the dispatcher: validation before the store, the walk with its counts, and the
// two store steps.
#include <gtest/gtest.h>

#include "list_fixture.hpp"

namespace kavrel::commands::test {
namespace {

std::string bulk(std::string_view ids, std::string_view edit) {
    return fmt::format(R"({{"ids":{},"edit":{}}})", ids, edit);
}

model::Proxy stored(Harness& h, std::int64_t id) {
    auto guard = h.core().store.lock();
    auto row = guard->get(id);
    return row && *row ? (*row)->proxy : model::Proxy{};
}

TEST(BulkEdit, ValidationTexts) {
    Harness h;
    std::string many = "[1";
    for (int i = 0; i < 10000; ++i) many += ",1";
    many += "]";
    std::string prefix100;
    for (int i = 0; i < 100; ++i) prefix100 += "ệ";
    struct Case {
        std::string ids, edit, want;
    };
    const Case cases[] = {
        {many, "{}", "Chọn tối đa 10000 proxy mỗi lần"},
        {"[]", "{}", "Chưa chọn mục nào để sửa"},
        {"[]",
         R"({"kind":null,"port":null,"credentials":null,"group":null,"rename":null,"ipChangeLink":null})",
         "Chưa chọn mục nào để sửa"},
        {"[]", R"({"credentials":{"password":"p"}})", "Có mật khẩu thì cần tên đăng nhập"},
        {"[]", R"({"credentials":{"username":"u\tx"}})", "Tên đăng nhập có ký tự không hợp lệ"},
        {"[]", R"({"rename":{"prefix":"a\tb"},"port":0})", "Tiền tố tên có ký tự không hợp lệ"},
        {"[]", fmt::format(R"({{"rename":{{"prefix":"{}x"}}}})", prefix100), "Tiền tố tên dài quá 100 ký tự"},
        {"[]", R"({"rename":{"start":1000000001}})", "Số bắt đầu phải từ 0 đến 1000000000"},
        {"[]", R"({"rename":{"start":-1}})", "Số bắt đầu phải từ 0 đến 1000000000"},
        {"[]", R"({"port":65536})", "Cổng phải từ 1 đến 65535"},
        {"[]", R"({"port":-1})", "Cổng phải từ 1 đến 65535"},
        {"[]", R"({"group":{"value":"a\u0001"}})", "Tên nhóm có ký tự không hợp lệ"},
        {"[]", R"({"ipChangeLink":{"value":"ftp://x"}})",
         "Link đổi IP phải bắt đầu bằng http:// hoặc https://"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(err(h.call("bulk_edit_proxies", bulk(c.ids, c.edit))), c.want) << c.edit;
    const std::string accepted[] = {
        fmt::format(R"({{"rename":{{"prefix":"{}","start":1000000000}}}})", prefix100),
        R"({"port":65535})",
        R"({"group":{}})",
        R"({"credentials":{"username":null,"password":null}})",
    };
    for (const auto& e : accepted)
        EXPECT_EQ(ok(h.call("bulk_edit_proxies", bulk("[]", e))),
                  R"({"changed":0,"skipped":0,"duplicates":0,"errors":[]})")
            << e;
}

TEST(BulkEdit, RenameGroupsAndMissingRows) {
    Harness h;
    add_link(h, "http://10.0.0.1:1#a", R"(,"group":"Old")");
    add_link(h, "http://10.0.0.2:1#b", R"(,"group":"Old")");
    add_link(h, "http://10.0.0.3:1#c", R"(,"group":"Old")");
    set_check(h, 1, true);
    EXPECT_EQ(ok(h.call("bulk_edit_proxies", bulk("[1,2,1,3]", R"({"rename":{"prefix":"P"},"unknown":1})"))),
              R"({"changed":3,"skipped":0,"duplicates":0,"errors":[]})");
    EXPECT_EQ(stored(h, 3).name, "P2");
    ok(h.call("delete_proxies", R"({"ids":[2]})"));
    EXPECT_EQ(
        ok(h.call("bulk_edit_proxies",
                  bulk("[1,2,3]", R"({"rename":{"prefix":"A ","start":0},"group":{"value":"  "}})"))),
        R"({"changed":2,"skipped":0,"duplicates":0,"errors":[{"id":2,"reason":"Không tìm thấy proxy"}]})");
    auto rows = parsed(h.call("list_proxies", R"({"filter":{}})")).array;
    EXPECT_EQ(rows[0].find("name")->text, "A 0");
    EXPECT_EQ(rows[1].find("name")->text, "A 2");
    EXPECT_TRUE(rows[1].find("group")->is_null());
    // A name change keeps the check results.
    EXPECT_TRUE(rows[0].find("alive")->boolean);
}

TEST(BulkEdit, KindsLoginsPortsAndDuplicates) {
    Harness h;
    add_link(h, "https://u:p@h.example:443?sni=s.example&alpn=h2#https");
    add_link(h, "http://10.0.0.1:80#http");
    add_link(h, "socks5://me:pw@10.0.0.5:1080#s1");
    add_link(h, "socks5://me:pw@10.0.0.5:1081#s2");
    add_link(h, "trojan://pw@t.example:443#t");
    set_check(h, 2, true);

    // Only the kind: link kinds are skipped, plain kinds are changed even when nothing ends up different.
    EXPECT_EQ(ok(h.call("bulk_edit_proxies", bulk("[5]", R"({"kind":"http"})"))),
              R"({"changed":0,"skipped":1,"duplicates":0,"errors":[]})");
    EXPECT_EQ(ok(h.call("bulk_edit_proxies", bulk("[1,2]", R"({"kind":"https"})"))),
              R"({"changed":2,"skipped":0,"duplicates":0,"errors":[]})");
    auto https = std::get<model::protocol::Http>(stored(h, 1).protocol);
    ASSERT_TRUE(https.tls.has_value());
    EXPECT_EQ(https.tls->server_name, "s.example");
    EXPECT_EQ(std::get<model::protocol::Http>(stored(h, 2).protocol).tls, model::Tls{});
    EXPECT_TRUE(parsed(h.call("list_proxies", R"({"filter":{}})")).array[1].find("alive")->is_null());

    // socks5 drops TLS and keeps the login.
    ok(h.call("bulk_edit_proxies", bulk("[1]", R"({"kind":"socks5"})")));
    EXPECT_EQ(stored(h, 1).protocol, model::Protocol(model::protocol::Socks5{"u", "p"}));

    // The login: a trimmed user name, the password as given; both none clears.
    ok(h.call("bulk_edit_proxies", bulk("[2]", R"({"credentials":{"username":" a ","password":" b "}})")));
    auto login = std::get<model::protocol::Http>(stored(h, 2).protocol);
    EXPECT_EQ(login.username, "a");
    EXPECT_EQ(login.password, " b ");
    ok(h.call("bulk_edit_proxies", bulk("[2]", R"({"credentials":{}})")));
    EXPECT_EQ(std::get<model::protocol::Http>(stored(h, 2).protocol).username, std::nullopt);

    // One port for two rows that then collide: the first is changed, the second is a duplicate and keeps its
    // port; a link kind gets the port too.
    EXPECT_EQ(ok(h.call("bulk_edit_proxies", bulk("[3,4,5]", R"({"port":2000})"))),
              R"({"changed":2,"skipped":0,"duplicates":1,"errors":[]})");
    EXPECT_EQ(stored(h, 3).port, 2000);
    EXPECT_EQ(stored(h, 4).port, 1081);
    EXPECT_EQ(stored(h, 5).port, 2000);
}

TEST(BulkEdit, IpChangeLinksAfterTheUpdate) {
    Harness h;
    add_link(h, "socks5://10.0.0.1:1000#a");
    add_link(h, "socks5://10.0.0.1:1001#b");
    add_link(h, "socks5://10.0.0.2:1000#c");
    // Only the link: every loaded row is changed and gets it.
    EXPECT_EQ(ok(h.call("bulk_edit_proxies",
                        bulk("[1,2,3]", R"({"ipChangeLink":{"value":" http://x.example "}})"))),
              R"({"changed":3,"skipped":0,"duplicates":0,"errors":[]})");
    // A duplicate keeps its link while the others lose theirs.
    EXPECT_EQ(ok(h.call("bulk_edit_proxies", bulk("[1,2]", R"({"port":1002,"ipChangeLink":{"value":""}})"))),
              R"({"changed":1,"skipped":0,"duplicates":1,"errors":[]})");
    auto rows = parsed(h.call("list_proxies", R"({"filter":{}})")).array;
    EXPECT_FALSE(rows[0].find("hasIpChangeLink")->boolean);
    EXPECT_EQ(rows[1].find("ipChangeHost")->text, "x.example");
    EXPECT_TRUE(rows[2].find("hasIpChangeLink")->boolean);

    // A failure while the links are written leaves the field changes in place.
    {
        auto guard = h.core().store.lock();
        ASSERT_TRUE(
            guard->connection()
                .exec("CREATE TEMP TRIGGER boom BEFORE UPDATE OF ip_change_link ON proxies BEGIN SELECT "
                      "RAISE(ABORT, 'boom'); END")
                .has_value());
    }
    EXPECT_EQ(
        err(h.call("bulk_edit_proxies",
                   bulk("[3]", R"({"rename":{"prefix":"N"},"ipChangeLink":{"value":"http://y.example"}})"))),
        "lỗi cơ sở dữ liệu: boom");
    EXPECT_EQ(stored(h, 3).name, "N0");
    EXPECT_EQ(parsed(h.call("list_proxies", R"({"filter":{}})")).array[2].find("ipChangeHost")->text,
              "x.example");
}

}  // namespace
}  // namespace kavrel::commands::test
