// Changing one stored proxy through the dispatcher: the edit record, the form save with its password rules,
// the name-group-note save, a new pasted link and the IP-change link.
#include <gtest/gtest.h>

#include "list_fixture.hpp"

namespace kavrel::commands::test {
namespace {

const char* const kVmess =
    "vmess://"
    "eyJhZGQiOiJ2LmV4YW1wbGUiLCJwb3J0Ijo0NDMsImlkIjoiMTExMTExMTEtMjIyMi0zMzMzLTQ0NDQtNTU1NTU1NTU1NTU1Iiwi"
    "YWlkIjowLCJwcyI6IlZNIn0=";

model::Proxy stored(Harness& h, std::int64_t id) {
    auto guard = h.core().store.lock();
    auto row = guard->get(id);
    EXPECT_TRUE(row && *row);
    return row && *row ? (*row)->proxy : model::Proxy{};
}

std::string edit(std::int64_t id, std::string_view form) {
    return fmt::format(R"({{"id":{},"form":{}}})", id, form);
}

TEST(GetProxyEdit, Records) {
    Harness h;
    auto http = add_link(h, "https://me:pw@h.example:443?sni=s.example#H", R"(,"group":"G","note":"N")");
    auto vm = add_link(h, kVmess);
    auto socks = add_link(h, "socks5://10.0.0.1:1080");
    ok(h.call("set_ip_change_link",
              fmt::format(R"({{"id":{},"link":"http://[2001:db8::9]:81/x?k=s"}})", socks)));
    EXPECT_EQ(ok(h.call("get_proxy_edit", fmt::format(R"({{"id":{}}})", http))),
              R"({"id":1,"name":"H","kind":"https","server":"h.example","port":443,"username":"me",)"
              R"("hasPassword":true,"group":"G","note":"N","advanced":false,"hasIpChangeLink":false,)"
              R"("ipChangeHost":null})");
    EXPECT_EQ(ok(h.call("get_proxy_edit", fmt::format(R"({{"id":{}}})", vm))),
              R"({"id":2,"name":"VM","kind":"vmess","server":"v.example","port":443,"username":null,)"
              R"("hasPassword":true,"group":null,"note":null,"advanced":true,"hasIpChangeLink":false,)"
              R"("ipChangeHost":null})");
    EXPECT_EQ(ok(h.call("get_proxy_edit", fmt::format(R"({{"id":{}}})", socks))),
              R"({"id":3,"name":"socks5 10.0.0.1:1080","kind":"socks5","server":"10.0.0.1","port":1080,)"
              R"("username":null,"hasPassword":false,"group":null,"note":null,"advanced":false,)"
              R"("hasIpChangeLink":true,"ipChangeHost":"2001:db8::9"})");
    EXPECT_EQ(err(h.call("get_proxy_edit", R"({"id":-4})")), "Không tìm thấy proxy #-4");
}

TEST(EditProxy, PasswordsKindsAndChecks) {
    Harness h;
    auto id = add_link(h, "https://me:old@h.example:443?sni=custom.example#H", R"(,"group":"G")");
    auto other = add_link(h, "socks5://u:p@10.0.0.2:1080#Other");
    auto trojan = add_link(h, "trojan://secret@t.example:443#T");
    set_check(h, id, true);

    struct Case {
        std::int64_t id;
        std::string form;
        std::string want;  // error text, or empty for success
        std::optional<std::string> user, pass;
        std::string kind;
        bool check_kept = false;
    };
    const std::string base = R"("server":"h.example","port":443)";
    const Case cases[] = {
        // Only the name changes: password kept, check results kept, custom TLS kept.
        {id, R"({"name":"H2","kind":"https","username":"me",)" + base + "}", "", "me", "old", "https", true},
        // Server letter case alone keeps the check results too.
        {id, R"({"name":"H2","kind":"https","username":"me","server":"H.Example","port":443})", "", "me",
         "old", "https", true},
        {id, R"({"kind":"https","username":"me","password":"new",)" + base + "}", "", "me", "new", "https"},
        {id, R"({"kind":"https","username":"me","password":"",)" + base + "}", "", "me", std::nullopt,
         "https"},
        {id, R"({"kind":"https","username":"me","password":"x",)" + base + "}", "", "me", "x", "https"},
        {id, R"({"kind":"https","username":" ",)" + base + "}", "", std::nullopt, std::nullopt, "https"},
        {id,
         R"({"kind":"https","password":"pw",)" + base + "}",
         "Có mật khẩu thì cần tên đăng nhập",
         {},
         {},
         ""},
        {id, R"({"kind":"http","username":"a","password":"b",)" + base + "}", "", "a", "b", "http"},
        {id, R"({"kind":"https","username":"a",)" + base + "}", "", "a", "b", "https"},
        {id,
         R"({"kind":"socks5","server":"10.0.0.2","port":1080,"username":"u","password":"p"})",
         "Proxy này đã có trong danh sách (tên Other)",
         {},
         {},
         ""},
        {trojan,
         R"({"kind":"http","server":"t.example","port":443})",
         "Proxy trojan không sửa thông số bằng tay được, hãy dán link mới để thay",
         {},
         {},
         ""},
        {99, R"({"kind":"http","server":"t.example","port":443})", "Không tìm thấy proxy #99", {}, {}, ""},
        // The row is looked at before a password without user name is refused.
        {99,
         R"({"kind":"http","server":"t.example","port":443,"password":"p"})",
         "Không tìm thấy proxy #99",
         {},
         {},
         ""},
        {trojan,
         R"({"kind":"http","server":"t.example","port":443,"password":"p"})",
         "Proxy trojan không sửa thông số bằng tay được, hãy dán link mới để thay",
         {},
         {},
         ""},
        {id,
         R"({"kind":"http","server":"t.example","port":443,"password":"p\t"})",
         "Mật khẩu có ký tự không hợp lệ",
         {},
         {},
         ""},
        {99, R"({"kind":"http","server":"t.example","port":0})", "Cổng phải từ 1 đến 65535", {}, {}, ""},
        {99,
         R"({"name":"a\nb","kind":"http","server":"t.example","port":1})",
         "Tên có ký tự không hợp lệ",
         {},
         {},
         ""},
    };
    for (const auto& c : cases) {
        auto a = h.call("edit_proxy", edit(c.id, c.form));
        if (!c.want.empty()) {
            EXPECT_EQ(err(a), c.want) << c.form;
            continue;
        }
        auto row = parsed(a);
        EXPECT_EQ(row.find("kind")->text, c.kind) << c.form;
        EXPECT_EQ(row.find("alive")->is_null(), !c.check_kept) << c.form;
        auto p = stored(h, c.id);
        auto* http = std::get_if<model::protocol::Http>(&p.protocol);
        ASSERT_NE(http, nullptr);
        EXPECT_EQ(http->username, c.user) << c.form;
        EXPECT_EQ(http->password, c.pass) << c.form;
    }
    // https → http → https leaves the default TLS settings, not the custom server name; the group was cleared
    // by forms without one; a blank name gives the default name.
    auto p = stored(h, id);
    EXPECT_EQ(std::get<model::protocol::Http>(p.protocol).tls, model::Tls{});
    EXPECT_EQ(p.name, "https h.example:443");
    EXPECT_EQ(parsed(h.call("get_proxy_edit", R"({"id":1})")).find("group")->is_null(), true);
    EXPECT_EQ(stored(h, other).name, "Other");
}

TEST(UpdateProxy, CutsAndKeeps) {
    Harness h;
    auto id = add_link(h, "socks5://u:p@10.0.0.1:1080#S", R"(,"group":"G","note":"N")");
    set_check(h, id, false);
    {
        auto guard = h.core().store.lock();
        ASSERT_TRUE(guard->connection().exec(
            R"(UPDATE proxies SET tags = '["a"," b ","","a","b","c"]' WHERE id = 1)"));
    }
    auto update = [&](std::string_view members) {
        return h.call("update_proxy", fmt::format(R"({{"id":{}{}}})", id, members));
    };
    EXPECT_EQ(err(update(R"(,"name":"   ")")), "Tên proxy không được để trống");
    EXPECT_EQ(err(h.call("update_proxy", R"({"id":77,"name":" "})")), "Tên proxy không được để trống");
    EXPECT_EQ(err(h.call("update_proxy", R"({"id":77,"name":"x"})")), "Không tìm thấy proxy #77");
    EXPECT_EQ(ok(update(fmt::format(R"(,"name":{},"group":"  ","note":"{}")",
                                    jstr(std::string(200, 'n') + "\t"), std::string(3000, 'x')))),
              "null");
    auto edit = parsed(h.call("get_proxy_edit", R"({"id":1})"));
    EXPECT_EQ(edit.find("name")->text, std::string(128, 'n'));
    EXPECT_TRUE(edit.find("group")->is_null());
    EXPECT_EQ(edit.find("note")->text, std::string(2000, 'x'));
    EXPECT_EQ(ok(update(R"(,"name":"a\tb","group":" New ")")), "null");
    auto row = parsed(h.call("list_proxies", R"({"filter":{}})")).array.at(0);
    EXPECT_EQ(row.find("name")->text, "a\tb");
    EXPECT_EQ(row.find("group")->text, "New");
    EXPECT_TRUE(row.find("note")->is_null());
    EXPECT_FALSE(row.find("alive")->boolean);  // check results stay
    auto guard = h.core().store.lock();
    EXPECT_EQ((*guard->get(1))->tags, (std::vector<std::string>{"a", "b", "c"}));
}

TEST(ReplaceProxyLink, NewParametersSameRow) {
    Harness h;
    auto vm = add_link(h, kVmess, R"(,"name":"Mine","group":"G","note":"N")");
    auto other = add_link(h, "trojan://pw@t.example:443#T");
    ok(h.call("set_ip_change_link", R"({"id":1,"link":"https://change.example/x"})"));
    set_check(h, vm, true);
    auto replace = [&](std::int64_t id, std::string_view link) {
        return h.call("replace_proxy_link", fmt::format(R"({{"id":{},"link":{}}})", id, jstr(link)));
    };
    std::string vless = "vless://11111111-2222-3333-4444-555555555555@l.example:8443?security=tls#Ignored";
    EXPECT_EQ(err(replace(vm, "http://10.0.0.1:1\nhttp://10.0.0.1:1")), "Chỉ dán một proxy (đang có 2)");
    EXPECT_EQ(err(replace(99, "nonsense")), "Thiếu cổng");
    EXPECT_EQ(err(replace(99, vless)), "Không tìm thấy proxy #99");
    EXPECT_EQ(err(replace(vm, "trojan://pw@t.example:443#X")), "Proxy này đã có trong danh sách (tên T)");
    // The same endpoint keeps the check results.
    EXPECT_EQ(parsed(replace(vm, kVmess)).find("alive")->boolean, true);
    auto row = parsed(replace(vm, vless));
    EXPECT_EQ(
        json::dump(row),
        R"({"id":1,"name":"Mine","kind":"vless","server":"l.example","port":8443,"group":"G","note":"N",)"
        R"("alive":null,"latencyMs":null,"exitIp":null,"countryCode":null,"checkedAt":null,)"
        R"("hasIpChangeLink":true,"ipChangeHost":"change.example"})");
    EXPECT_EQ(parsed(replace(other, "10.0.0.7:3128")).find("kind")->text, "http");
}

TEST(SetIpChangeLink, ChecksAndStores) {
    Harness h;
    auto id = add_link(h, "socks5://10.0.0.1:1080");
    auto set = [&](std::int64_t target, std::string_view link) {
        return h.call("set_ip_change_link", fmt::format(R"({{"id":{},"link":{}}})", target, link));
    };
    std::string long_ok = "http://h.example/" + std::string(2048 - 17, 'a');
    struct Case {
        std::string link, want;  // want: error text, or "=" and the host shown
    };
    const Case cases[] = {
        {R"("  http://Change.Example/x  ")", "=change.example"},
        {R"("HTTPS://c.example")", "=c.example"},
        {jstr(long_ok), "=h.example"},
        {jstr(long_ok + "a"), "Link đổi IP dài quá 2048 ký tự"},
        {R"("http://a b.example")", "Link đổi IP có ký tự không hợp lệ"},
        {R"("http://a.example/\u00a0x")", "Link đổi IP có ký tự không hợp lệ"},
        {R"("ftp://a.example")", "Link đổi IP phải bắt đầu bằng http:// hoặc https://"},
        {R"("https://")", "Link đổi IP không hợp lệ"},
        {R"("http://[::1")", "Link đổi IP không hợp lệ"},
    };
    for (const auto& c : cases) {
        auto a = set(id, c.link);
        if (c.want.starts_with('=')) {
            EXPECT_EQ(parsed(a).find("ipChangeHost")->text, c.want.substr(1)) << c.link;
        } else {
            EXPECT_EQ(err(a), c.want) << c.link;
        }
    }
    // The refused links left the last good one, stored trimmed and as typed.
    {
        auto guard = h.core().store.lock();
        EXPECT_EQ((*guard->get(id))->ip_change_link, long_ok);
    }
    for (std::string_view none : {"null", R"("")", R"("   ")"})
        EXPECT_FALSE(parsed(set(id, none)).find("hasIpChangeLink")->boolean) << none;
    EXPECT_FALSE(parsed(h.call("set_ip_change_link", R"({"id":1})")).find("hasIpChangeLink")->boolean);
    EXPECT_EQ(err(set(5, "null")), "Không tìm thấy proxy #5");
    EXPECT_EQ(err(set(5, R"("http://x.example")")), "Không tìm thấy proxy #5");
}

}  // namespace
}  // namespace kavrel::commands::test
