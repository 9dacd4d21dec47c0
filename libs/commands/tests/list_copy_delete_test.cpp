// copy_proxies read back from the clipboard port, the two delete commands with the proxy in use and the
// remembered last proxy, and a sweep of every list answer for secrets.
#include <gtest/gtest.h>

#include "kavrel/platform/read_file.hpp"
#include "kavrel/store/proxy_store.hpp"
#include "list_fixture.hpp"

namespace kavrel::commands::test {
namespace {

// An HTTPS proxy with REALITY settings has no share link.
std::int64_t add_unexportable(Harness& h, std::string server) {
    model::Tls tls;
    tls.reality = model::Reality{"pbk", std::nullopt};
    model::Proxy p{"R", std::move(server), 443, model::protocol::Http{std::nullopt, std::nullopt, tls}};
    auto guard = h.core().store.lock();
    auto id = guard->add(p, std::nullopt, std::nullopt);
    EXPECT_TRUE(id.has_value());
    return id ? *id : -1;
}

// A list of ids of any length is read from its text: delete takes every row the store holds and more, the
// two commands with a cap refuse past it in their own words, and nothing is written then.
TEST(IdLists, DeleteTakesAnyLengthAndTheCappedCommandsSayTheirCap) {
    auto clipboard = std::make_shared<FakeClipboard>();
    Harness h(platform_with_clipboard(clipboard));
    add_link(h, "socks5://u:p@10.0.0.1:1080#one");
    const std::string before = ok(h.call("list_proxies", R"({"filter":{}})"));
    auto ids = [](std::size_t n) {
        std::string out = "[1";
        out.reserve(n * 2 + 2);
        for (std::size_t i = 1; i < n; ++i) out += ",1";
        return out + "]";
    };
    const std::string just_over = ids(10'001), over = ids(store::kPlannedRows + 10),
                      far_over = ids(2'200'000);
    const std::string edit = R"("edit":{"port":8080,"rename":{"prefix":"x","start":1}})";
    const std::string capped = "Chọn tối đa 10000 proxy mỗi lần";
    struct Case {
        const char* command;
        std::string args;
    };
    const Case cases[] = {
        {"copy_proxies", R"({"ids":)" + just_over + "}"},
        {"copy_proxies", R"({"ids":)" + far_over + "}"},
        // The changes beside the ids are read as values, before or after them.
        {"bulk_edit_proxies", R"({"ids":)" + just_over + "," + edit + "}"},
        {"bulk_edit_proxies", "{" + edit + R"(,"ids":)" + over + "}"},
        {"bulk_edit_proxies", R"({"ids":)" + far_over + "," + edit + "}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        EXPECT_EQ(err(h.call(c.command, c.args)), capped);
    }
    EXPECT_EQ(ok(h.call("list_proxies", R"({"filter":{}})")), before);
    EXPECT_TRUE(clipboard->texts.empty());
    EXPECT_EQ(ok(h.call("delete_proxies", R"({"ids":)" + over + "}")), "1")
        << "every id read, the one row gone";
    EXPECT_EQ(ok(h.call("list_proxies", R"({"filter":{}})")), "[]");
}

TEST(CopyProxies, ClipboardTextAndFailures) {
    auto clipboard = std::make_shared<FakeClipboard>();
    Harness h(platform_with_clipboard(clipboard));
    add_link(h, "socks5://u:p@10.0.0.1:1080#one");
    add_link(h, "http://10.0.0.2:8080#two");
    auto bad = add_unexportable(h, "r.example");
    auto copy = [&](std::string_view ids) {
        return h.call("copy_proxies", fmt::format(R"({{"ids":{}}})", ids));
    };

    EXPECT_EQ(ok(copy("[2,1,2]")), "2");
    ASSERT_EQ(clipboard->texts.size(), 1u);
    EXPECT_EQ(clipboard->texts.back(), "http://10.0.0.2:8080#two\nsocks5://u:p@10.0.0.1:1080#one");
    EXPECT_EQ(ok(copy("[1]")), "1");
    EXPECT_EQ(clipboard->texts.back(), "socks5://u:p@10.0.0.1:1080#one");
    EXPECT_EQ(ok(copy(fmt::format("[{},9,2]", bad))), "1");
    EXPECT_EQ(clipboard->texts.back(), "http://10.0.0.2:8080#two");

    std::string many = "[1";
    for (int i = 0; i < 10000; ++i) many += ",1";
    many += "]";
    const std::pair<std::string, std::string> failures[] = {
        {"[]", "Chưa chọn proxy nào"},
        {many, "Chọn tối đa 10000 proxy mỗi lần"},
        {"[44]", "Không chép được proxy nào: Không tìm thấy proxy #44"},
        {fmt::format("[{},44]", bad),
         "Không chép được proxy nào: Không xuất được thành link: HTTPS có REALITY"},
        {fmt::format("[44,{}]", bad), "Không chép được proxy nào: Không tìm thấy proxy #44"},
    };
    for (const auto& [ids, want] : failures) EXPECT_EQ(err(copy(ids)), want) << ids;
    clipboard->fail = "bộ nhớ tạm đang bị app khác giữ (mã lỗi 5)";
    EXPECT_EQ(err(copy("[1]")), "Không chép được vào bộ nhớ tạm: bộ nhớ tạm đang bị app khác giữ (mã lỗi 5)");
    EXPECT_EQ(clipboard->texts.size(), 3u);
}

std::optional<std::int64_t> saved_last_proxy(Harness& h) {
    auto text = platform::read_file(h.core().paths.settings_file);
    if (!text) return std::nullopt;
    auto s = core::parse_settings(*text);
    return s ? s->last_proxy_id : std::nullopt;
}

void remember(Harness& h, std::int64_t id) {
    auto s = h.core().settings.lock();
    s->last_proxy_id = id;
    ASSERT_TRUE(s->save(h.core().paths.settings_file).has_value());
}

TEST(DeleteProxies, CountsAndLastProxy) {
    Harness h;
    for (int i = 1; i <= 5; ++i) add_link(h, fmt::format("http://10.0.0.{}:80", i));
    EXPECT_EQ(ok(h.call("delete_proxies", R"({"ids":[]})")), "0");
    // A repeated key never lets one of its values through.
    const std::pair<std::string, std::string> repeated[] = {
        {R"({"ids":[1],"ids":[]})", "16"},
        {R"({"ids":[],"ids":[1]})", "15"},
    };
    for (const auto& [args, column] : repeated)
        EXPECT_EQ(err(h.call("delete_proxies", args)),
                  "invalid args `ids` for command `delete_proxies`: duplicate field `ids` at line 1 column " +
                      column)
            << args;
    remember(h, 5);
    EXPECT_EQ(ok(h.call("delete_proxies", R"({"ids":[1,1,7]})")), "1");
    EXPECT_EQ(saved_last_proxy(h), 5);
    EXPECT_EQ(ok(h.call("delete_proxies", R"({"ids":[5,2]})")), "2");
    EXPECT_EQ(h.core().settings_snapshot().last_proxy_id, std::nullopt);
    EXPECT_EQ(saved_last_proxy(h), std::nullopt);
    // An id whose row is already gone still clears the remembered proxy.
    remember(h, 5);
    EXPECT_EQ(ok(h.call("delete_proxies", R"({"ids":[5]})")), "0");
    EXPECT_EQ(saved_last_proxy(h), std::nullopt);

    // The proxy in use may be deleted; the connection is left alone.
    {
        auto c = h.core().conn.lock();
        c->state = core::ConnState::Connected;
        c->proxy_id = 3;
    }
    EXPECT_EQ(ok(h.call("delete_proxies", R"({"ids":[3]})")), "1");
    EXPECT_EQ(h.core().conn.lock()->state, core::ConnState::Connected);

    // A database failure in the middle deletes nothing.
    {
        auto guard = h.core().store.lock();
        ASSERT_TRUE(
            guard->connection()
                .exec("CREATE TEMP TRIGGER boom BEFORE DELETE ON proxies WHEN OLD.id = 4 BEGIN SELECT "
                      "RAISE(ABORT, 'boom'); END")
                .has_value());
    }
    add_link(h, "http://10.0.0.9:80");
    EXPECT_EQ(err(h.call("delete_proxies", R"({"ids":[6,4]})")), "lỗi cơ sở dữ liệu: boom");
    EXPECT_EQ(parsed(h.call("list_proxies", R"({"filter":{}})")).array.size(), 2u);
}

TEST(DeleteDeadProxies, KeepsTheProxyInUse) {
    struct Case {
        core::ConnState state;
        std::optional<std::int64_t> in_use;
        std::string want;
        std::size_t left;
    };
    // Rows: 1 dead, 2 alive, 3 dead, 4 never checked.
    const Case cases[] = {
        {core::ConnState::Disconnected, 1, R"({"deleted":2,"keptInUse":false})", 2},
        {core::ConnState::Connected, 3, R"({"deleted":1,"keptInUse":true})", 3},
        {core::ConnState::Reconnecting, 2, R"({"deleted":2,"keptInUse":false})", 2},
        {core::ConnState::Connected, 4, R"({"deleted":2,"keptInUse":false})", 2},
        {core::ConnState::Error, 9, R"({"deleted":2,"keptInUse":false})", 2},
    };
    for (const auto& c : cases) {
        Harness h;
        for (int i = 1; i <= 4; ++i) add_link(h, fmt::format("http://10.0.0.{}:80", i));
        set_check(h, 1, false);
        set_check(h, 2, true);
        set_check(h, 3, false);
        {
            auto conn = h.core().conn.lock();
            conn->state = c.state;
            conn->proxy_id = c.in_use;
        }
        remember(h, 1);
        EXPECT_EQ(ok(h.call("delete_dead_proxies")), c.want);
        EXPECT_EQ(parsed(h.call("list_proxies", R"({"filter":{}})")).array.size(), c.left);
        EXPECT_EQ(saved_last_proxy(h), std::nullopt);
    }
}

// Every answer of every list command, over proxies carrying passwords, UUIDs, keys and IP-change links,
// holds none of them; parse_proxy_line's password is the one the dialog needs back.
TEST(ListSecrets, NoAnswerLeaksASecret) {
    auto clipboard = std::make_shared<FakeClipboard>();
    Harness h(platform_with_clipboard(clipboard));
    const std::vector<std::string> secrets = {
        "Pw0rdAlpha",
        "9f8e7d6c-1111-2222-3333-444455556666",
        "yAnz5TF+lXXJte14tji3zlMNq+hd2rYUIgJBgB3fBmk=",
        "TrojanSecret77",
        "LinkToken55",
        "LinkUser33",
    };
    std::vector<Answer> answers;
    auto call = [&](std::string name, std::string args) {
        answers.push_back(h.call(std::move(name), std::move(args)));
        return answers.back();
    };
    call("import_proxies",
         fmt::format(R"({{"text":{},"defaultPlain":"http"}})",
                     jstr("socks5://user:Pw0rdAlpha@10.0.0.1:1080#s\n"
                          "vless://9f8e7d6c-1111-2222-3333-444455556666@v.example:443?security=tls#v\n"
                          "trojan://TrojanSecret77@t.example:443#t\n"
                          "[Interface]\nPrivateKey = yAnz5TF+lXXJte14tji3zlMNq+hd2rYUIgJBgB3fBmk=\nAddress = "
                          "10.8.0.2/32\n[Peer]\nPublicKey = xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg=\n"
                          "Endpoint = wg.example:51820\n"
                          "vless://bad:Pw0rdAlpha@bad.example:1/?pbk=TrojanSecret77\n"
                          "10.0.0.9:70000:user:Pw0rdAlpha\n")));
    const std::string link = R"("http://LinkUser33:LinkToken55@c.example/x?token=LinkToken55")";
    for (int id = 1; id <= 4; ++id) {
        call("set_ip_change_link", fmt::format(R"({{"id":{},"link":{}}})", id, link));
        call("get_proxy_edit", fmt::format(R"({{"id":{}}})", id));
    }
    call("list_proxies", R"({"filter":{}})");
    call("list_proxies", R"({"filter":{"search":"Pw0rdAlpha"}})");
    call("groups", "{}");
    call("add_proxy", R"({"form":{"kind":"socks5","server":"10.0.0.1","port":1080,"username":"user",)"
                      R"("password":"Pw0rdAlpha"}})");
    call("add_proxy", R"({"form":{"kind":"http","server":"10.0.0.7","port":1,"username":"u",)"
                      R"("password":"Pw0rdAlpha","group":"g"}})");
    call("add_proxy_link", R"({"link":"trojan://TrojanSecret77@t.example:443#again"})");
    call("add_proxy_link", R"({"link":"trojan://TrojanSecret77@t2.example:443#new"})");
    call("add_proxy_link", R"({"link":"vless://x:Pw0rdAlpha@bad.example:1"})");
    call("edit_proxy",
         R"({"id":1,"form":{"kind":"socks5","server":"10.0.0.1","port":1081,"username":"user"}})");
    call("edit_proxy", R"({"id":3,"form":{"kind":"socks5","server":"10.0.0.1","port":1081}})");
    call("update_proxy", R"({"id":2,"name":"renamed"})");
    call("replace_proxy_link", R"({"id":2,"link":"trojan://TrojanSecret77@t.example:443"})");
    call("replace_proxy_link", R"({"id":3,"link":"trojan://TrojanSecret77@t3.example:443"})");
    call("bulk_edit_proxies",
         R"({"ids":[1,2,3,4,99],"edit":{"port":443,"ipChangeLink":{"value":)" + link + "}}}");
    call("bulk_edit_proxies",
         R"({"ids":[1],"edit":{"credentials":{"username":"u","password":"Pw0rdAlpha\t"}}})");
    call("copy_proxies", R"({"ids":[1,2,3,4]})");
    call("list_proxies", R"({"filter":{}})");
    call("delete_dead_proxies", "{}");
    call("delete_proxies", R"({"ids":[1]})");
    // The refused lines came back (masked), and the list holds the imported proxies.
    EXPECT_NE(ok(answers.front()).find(R"("added":4,"duplicates":0,"errors":[{"line":)"), std::string::npos);
    for (const auto& a : answers) {
        std::string text = a ? *a : a.error();
        for (const auto& s : secrets) EXPECT_EQ(text.find(s), std::string::npos) << s << " in " << text;
    }
    // The clipboard did get the links, secrets and all.
    ASSERT_FALSE(clipboard->texts.empty());
    EXPECT_NE(clipboard->texts.back().find("TrojanSecret77"), std::string::npos);
    EXPECT_NE(ok(h.call("parse_proxy_line",
                        R"({"line":"socks5://u:Pw0rdAlpha@h.example:1","defaultPlain":"http"})"))
                  .find("Pw0rdAlpha"),
              std::string::npos);
}

}  // namespace
}  // namespace kavrel::commands::test
