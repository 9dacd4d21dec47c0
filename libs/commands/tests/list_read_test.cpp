// list_proxies, groups and proxy_count through the real dispatcher, the row's shape, and the argument and
// lock rules shared by the list commands.
#include <gtest/gtest.h>

#include <set>

#include "kavrel/core/list/row.hpp"
#include "list_fixture.hpp"

namespace kavrel::commands::test {
namespace {

// Names of the rows of a list answer, in order.
std::vector<std::string> names_of(const Answer& a) {
    std::vector<std::string> out;
    for (const auto& row : parsed(a).array) out.push_back(row.find("name")->text);
    return out;
}

std::string list(Harness&, std::string_view filter) {
    return fmt::format(R"({{"filter":{}}})", filter);
}

TEST(ListProxies, FiltersAndOrder) {
    Harness h;
    EXPECT_EQ(ok(h.call("list_proxies", list(h, "{}"))), "[]");
    auto a = add_link(h, "socks5://10.0.0.1:1080#100% sure", R"(,"group":"Work")");
    auto b = add_link(h, "http://10.0.0.2:8080#a_b", R"(,"group":"work")");
    auto c = add_link(h, "http://Host.Example:3128#axb", R"(,"group":"Work")");
    auto d = add_link(h, "socks5://10.0.0.4:1080#1000 sure");
    set_check(h, a, true, "1.1.1.1", "VN");
    set_check(h, b, false, "2.2.2.2", "US");
    (void)c;
    (void)d;
    std::string long_search = "a_b" + std::string(197, 'z');
    struct Case {
        std::string filter;
        std::vector<std::string> want;
    };
    const Case cases[] = {
        {"{}", {"100% sure", "a_b", "axb", "1000 sure"}},
        {R"({"search":"0% "})", {"100% sure"}},
        {R"({"search":"a_b"})", {"a_b"}},
        {R"({"search":"   "})", {"100% sure", "a_b", "axb", "1000 sure"}},
        {R"({"search":"HOST.example"})", {"axb"}},
        {fmt::format(R"({{"search":"{}"}})", long_search), {}},
        {R"({"group":" Work "})", {"100% sure", "axb"}},
        {R"({"group":"work"})", {"a_b"}},
        {R"({"countryCode":" vn "})", {"100% sure"}},
        {R"({"alive":false})", {"a_b"}},
        {R"({"alive":true,"unknown":5})", {"100% sure"}},
        {R"({"alive":null,"search":null})", {"100% sure", "a_b", "axb", "1000 sure"}},
        {R"(["sure","Work"])", {"100% sure"}},
        {R"([null,null,false])", {"a_b"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(names_of(h.call("list_proxies", list(h, c.filter))), c.want) << c.filter;

    // 128 characters of the long search are kept: a_b + 125 z's would still not match, so cut it to 3.
    EXPECT_EQ(names_of(h.call("list_proxies",
                              list(h, fmt::format(R"({{"search":"{}"}})", std::string(200, ' ') + "a_b")))),
              std::vector<std::string>{"a_b"});
}

TEST(ListProxies, RowShapeKindsAndLinkHost) {
    Harness h;
    auto plain = add_link(h, "http://10.0.0.1:8080");
    add_link(h, "https://u:p@secure.example:443#tls");
    add_link(h, "vless://11111111-2222-3333-4444-555555555555@v.example:443?security=tls&sni=v.example#v");
    add_link(h, "socks5://10.0.0.9:1080#linked");
    std::string wg =
        "[Interface]\nPrivateKey = yAnz5TF+lXXJte14tji3zlMNq+hd2rYUIgJBgB3fBmk=\nAddress = "
        "10.8.0.2/32\n[Peer]\nPublicKey = xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg=\nEndpoint = "
        "wg.example:51820\n";
    add_link(h, wg, R"(,"name":"wg")");
    set_check(h, plain, true);

    auto set = [&](std::int64_t id, std::string_view link) {
        return h.call("set_ip_change_link", fmt::format(R"({{"id":{},"link":{}}})", id, jstr(link)));
    };
    ok(set(4, "http://user:pw@[2001:DB8::1]:8080/path?q=1#f"));
    auto rows = parsed(h.call("list_proxies", R"({"filter":{}})")).array;
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_EQ(
        json::dump(rows[0]),
        R"({"id":1,"name":"http 10.0.0.1:8080","kind":"http","server":"10.0.0.1","port":8080,"group":null,)"
        R"("note":null,"alive":true,"latencyMs":120,"exitIp":"1.2.3.4","countryCode":"VN",)"
        R"("checkedAt":1700000000,"hasIpChangeLink":false,"ipChangeHost":null})");
    EXPECT_EQ(rows[1].find("kind")->text, "https");
    EXPECT_EQ(rows[2].find("kind")->text, "vless");
    EXPECT_EQ(
        json::dump(rows[3]),
        R"({"id":4,"name":"linked","kind":"socks5","server":"10.0.0.9","port":1080,"group":null,)"
        R"("note":null,"alive":null,"latencyMs":null,"exitIp":null,"countryCode":null,"checkedAt":null,)"
        R"("hasIpChangeLink":true,"ipChangeHost":"2001:db8::1"})");
    EXPECT_EQ(rows[4].find("kind")->text, "wireguard");

    // A link stored by another way that is no URL still shows that there is one, without a host; an
    // upper-case host comes back in lower case.
    {
        auto guard = h.core().store.lock();
        ASSERT_TRUE(guard->set_ip_change_link({1}, std::string("http://[::1")).has_value());
        ASSERT_TRUE(guard->set_ip_change_link({2}, std::string("HTTPS://Change.EXAMPLE/x")).has_value());
    }
    rows = parsed(h.call("list_proxies", R"({"filter":{}})")).array;
    EXPECT_TRUE(rows[0].find("hasIpChangeLink")->boolean);
    EXPECT_TRUE(rows[0].find("ipChangeHost")->is_null());
    EXPECT_EQ(rows[1].find("ipChangeHost")->text, "change.example");
}

// A list longer than one chunk of rows comes back whole and in id order. It reads no secret: one row whose
// shown columns do not decode (a kind word no protocol has, a port out of range, a link that does not
// open), wherever it lies, fails the whole call with the store's text, while a row whose secret is damaged
// is listed as it stands and fails where the secret is read.
TEST(ListProxies, LongListInOrderAndOneDamagedRowFailsIt) {
    Harness h;
    std::vector<store::ProxyInsert> batch;
    for (int i = 0; i < 2500; ++i)
        batch.push_back({{"p" + std::to_string(i), "10.0.0.1", static_cast<std::uint16_t>(i + 1),
                          model::protocol::Socks5{"u", "secret-" + std::to_string(i)}},
                         {},
                         "g",
                         std::nullopt,
                         i % 7 == 0 ? std::optional<std::string>("http://Change.Example/" + std::to_string(i))
                                    : std::nullopt});
    auto ids = h.core().store.lock()->insert_batch(batch).value().ids;
    ASSERT_EQ(ids.size(), batch.size());

    const std::string answer = ok(h.call("list_proxies", R"({"filter":{}})"));
    EXPECT_EQ(answer.find("secret-"), std::string::npos);
    auto rows = parsed(answer).array;
    ASSERT_EQ(rows.size(), batch.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        ASSERT_EQ(static_cast<std::int64_t>(rows[i].find("id")->uinteger), ids[i]);
        ASSERT_EQ(rows[i].find("name")->text, batch[i].proxy.name);
        ASSERT_EQ(rows[i].find("hasIpChangeLink")->boolean, i % 7 == 0);
        if (i % 7 == 0) {
            ASSERT_EQ(rows[i].find("ipChangeHost")->text, "change.example");
        }
    }

    auto sql = [&](const std::string& statement) {
        ASSERT_TRUE(h.core().store.lock()->connection().exec(statement).has_value()) << statement;
    };
    auto row = [&](std::size_t i) { return " WHERE id = " + std::to_string(ids[i]); };
    auto damaged = [&](std::size_t i, std::string_view reason) {
        return "dữ liệu proxy #" + std::to_string(ids[i]) + " bị hỏng: " + std::string(reason);
    };
    struct Case {
        std::string damage, repair, error;
    };
    const Case cases[] = {
        {"UPDATE proxies SET kind = 'ftp'" + row(1700), "UPDATE proxies SET kind = 'socks5'" + row(1700),
         damaged(1700, "loại proxy không khớp")},
        {"PRAGMA ignore_check_constraints = 1; UPDATE proxies SET port = 70000" + row(900) +
             "; PRAGMA ignore_check_constraints = 0",
         "UPDATE proxies SET port = 901" + row(900), damaged(900, "cổng sai")},
        {"UPDATE proxies SET ip_change_link = x'0011223344556677889900112233445566778899001122334455'" +
             row(2100),
         "UPDATE proxies SET ip_change_link = NULL" + row(2100), "không giải mã được dữ liệu bí mật"},
    };
    for (const auto& c : cases) {
        sql(c.damage);
        std::string e = err(h.call("list_proxies", R"({"filter":{}})"));
        EXPECT_TRUE(e.starts_with(c.error)) << e;
        sql(c.repair);
    }
    const std::string repaired = ok(h.call("list_proxies", R"({"filter":{}})"));
    EXPECT_EQ(parsed(repaired).array.size(), batch.size());

    sql("UPDATE proxies SET secret = x'00'" + row(3));
    EXPECT_EQ(ok(h.call("list_proxies", R"({"filter":{}})")), repaired);
    EXPECT_TRUE(err(h.call("get_proxy_edit", fmt::format(R"({{"id":{}}})", ids[3])))
                    .starts_with("không giải mã được dữ liệu bí mật"));
}

// The list reads no secret, yet each row is the one the whole stored record gives: every kind, with and
// without group, note, check result and link.
TEST(ListProxies, RowsWithoutSecretsAreTheRowsOfTheWholeRecords) {
    Harness h;
    const char* const links[] = {
        "socks5://u:p@10.0.0.1:1080#plain",
        "http://h.example:8080#h",
        "https://u:p@h.example:443?sni=s.example#tls",
        "ss://"
        "YWVzLTI1Ni1nY206cHc="
        "@s.example:8388#ss",
        "vless://11111111-1111-1111-1111-111111111111@v.example:443?security=tls&type=ws&path=%2Fw#vl",
        "trojan://pw@t.example:443?sni=x.example#tr",
        "hy2://pw@hy.example:443#hy",
        "tuic://22222222-2222-2222-2222-222222222222:pw@[2001:db8::1]:443?alpn=h3#tu",
    };
    std::vector<std::int64_t> ids;
    for (std::size_t i = 0; i < std::size(links); ++i)
        ids.push_back(add_link(h, links[i], i % 2 ? R"(,"group":"Nhóm","note":"ghi \"chú\"")" : ""));
    {
        model::protocol::WireGuard wg{"yAnz5TF+lXXJte14tji3zlMNq+hd2rYUIgJBgB3fBmk=",
                                      "xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg=",
                                      {},
                                      {"10.7.0.2/32"},
                                      {},
                                      {}};
        auto id = h.core().store.lock()->add({"wg", "wg.example", 51820, wg}, std::nullopt, std::nullopt);
        ASSERT_TRUE(id.has_value());
        ids.push_back(*id);
        auto vm = h.core().store.lock()->add(
            {"vm", "vm.example", 443,
             model::protocol::Vmess{"33333333-3333-3333-3333-333333333333", 0, "auto", {}, {}}},
            std::string("G"), std::nullopt);
        ASSERT_TRUE(vm.has_value());
        ids.push_back(*vm);
    }
    ASSERT_EQ(ids.size(), 10u);
    set_check(h, ids[1], true);
    set_check(h, ids[2], false, "2001:db8::7", "US");
    {
        auto guard = h.core().store.lock();
        ASSERT_TRUE(guard->connection()
                        .exec("UPDATE proxies SET latency_ms = NULL WHERE id = " + std::to_string(ids[2]))
                        .has_value());
        const std::pair<std::size_t, const char*> with_links[] = {
            {0, "http://user:tok@[2001:DB8::9]:81/ip?key=x"},
            {3, "not a link"},
            {5, "HTTPS://Change.EXAMPLE/x"},
            {8, "http://change.example/"},
        };
        for (const auto& [i, link] : with_links)
            ASSERT_TRUE(guard->set_ip_change_link({ids[i]}, std::string(link)).has_value());
    }

    std::string want = "[";
    for (std::int64_t id : ids) {
        auto stored = h.core().store.lock()->get(id).value().value();
        if (want.size() > 1) want += ',';
        want += core::proxy_row_reply(core::build_proxy_row(stored));
    }
    want += ']';
    EXPECT_EQ(ok(h.call("list_proxies", R"({"filter":{}})")), want);
    const auto rows = parsed(want).array;
    std::set<std::string> kinds;
    for (const auto& r : rows) kinds.insert(r.find("kind")->text);
    EXPECT_EQ(kinds.size(), 10u) << want;
    EXPECT_EQ(rows[0].find("ipChangeHost")->text, "2001:db8::9");
    EXPECT_TRUE(rows[3].find("ipChangeHost")->is_null());
    EXPECT_TRUE(rows[2].find("latencyMs")->is_null());
    EXPECT_EQ(rows[2].find("exitIp")->text, "2001:db8::7");
}

TEST(Groups, CountsInByteOrder) {
    Harness h;
    EXPECT_EQ(ok(h.call("groups")), "[]");
    add_link(h, "http://10.0.0.1:1", R"(,"group":"b")");
    add_link(h, "http://10.0.0.2:1", R"(,"group":"Z")");
    add_link(h, "http://10.0.0.3:1", R"(,"group":"b")");
    add_link(h, "http://10.0.0.4:1");
    EXPECT_EQ(ok(h.call("groups")), R"([{"name":"Z","count":1},{"name":"b","count":2}])");
}

// The count the list shows before its rows are read: every stored row, those in no group too (which groups
// leaves out), after adds and a delete, and the same as the whole list's length.
TEST(ProxyCount, CountsEveryRowGroupedOrNot) {
    Harness h;
    EXPECT_EQ(ok(h.call("proxy_count")), "0");
    add_link(h, "http://10.0.0.1:1", R"(,"group":"b")");
    const auto ungrouped = add_link(h, "http://10.0.0.2:1");
    add_link(h, "http://10.0.0.3:1");
    EXPECT_EQ(ok(h.call("groups")), R"([{"name":"b","count":1}])");
    EXPECT_EQ(ok(h.call("proxy_count")), "3");
    ok(h.call("delete_proxies", fmt::format(R"({{"ids":[{}]}})", ungrouped)));
    EXPECT_EQ(ok(h.call("proxy_count")), "2");
    EXPECT_EQ(parsed(h.call("list_proxies", R"({"filter":{}})")).array.size(), 2u);
}

// Every list command reads its arguments first (even while locked), then refuses while locked.
TEST(ListCommands, ArgumentErrorsBeforeTheLock) {
    Harness h;
    struct Case {
        std::string name, args, want;
    };
    const Case cases[] = {
        {"list_proxies", "{}", "command list_proxies missing required key filter"},
        {"list_proxies", R"({"filter":null})",
         "invalid args `filter` for command `list_proxies`: invalid type: null, expected struct ProxyFilter "
         "at "
         "line 1 column 14"},
        {"list_proxies", R"({"filter":{"search":5}})",
         "invalid args `filter` for command `list_proxies`: invalid type: integer `5`, expected a string at "
         "line "
         "1 column 21"},
        {"list_proxies", R"({"filter":{"alive":"yes","alive":true}})",
         "invalid args `filter` for command `list_proxies`: invalid type: string \"***\", expected a boolean "
         "at "
         "line 1 column 24"},
        {"list_proxies", R"({"filter":{"group":"a","group":"b"}})",
         "invalid args `filter` for command `list_proxies`: duplicate field `group` at line 1 column 30"},
        {"list_proxies", R"({"filter":[null,null,null,null,null]})",
         "invalid args `filter` for command `list_proxies`: invalid length 5, expected 4 elements in "
         "sequence at line 1 column 36"},
        {"import_proxies", R"({"text":"x","defaultPlain":"https"})",
         "invalid args `defaultPlain` for command `import_proxies`: unknown variant `https`, expected `http` "
         "or "
         "`socks5` at line 1 column 34"},
        {"import_proxies", R"({"text":"x"})", "command import_proxies missing required key defaultPlain"},
        {"add_proxy", R"({"form":{"kind":"http","server":"a","port":1.5}})",
         "invalid args `form` for command `add_proxy`: invalid type: floating point `1.5`, expected i64 at "
         "line "
         "1 column 46"},
        {"add_proxy", R"({"form":{"kind":"ftp","server":"a","port":1}})",
         "invalid args `form` for command `add_proxy`: unknown variant `ftp`, expected one of `http`, "
         "`https`, "
         "`socks5` at line 1 column 21"},
        {"add_proxy", R"({"form":{"kind":"http","server":"a"}})",
         "invalid args `form` for command `add_proxy`: missing field `port` at line 1 column 36"},
        {"add_proxy", R"({"form":{"kind":"http","server":"a","port":1,"port":2}})",
         "invalid args `form` for command `add_proxy`: duplicate field `port` at line 1 column 51"},
        {"edit_proxy", R"({"id":9223372036854775808,"form":{}})",
         "invalid args `id` for command `edit_proxy`: invalid value: integer `9223372036854775808`, expected "
         "i64"},
        {"delete_proxies", R"({"ids":[1,"2"]})",
         "invalid args `ids` for command `delete_proxies`: invalid type: string \"***\", expected i64"},
        {"copy_proxies", "{}", "command copy_proxies missing required key ids"},
        {"bulk_edit_proxies", R"({"ids":[],"edit":{"rename":{"prefix":null}}})",
         "invalid args `edit` for command `bulk_edit_proxies`: invalid type: null, expected a string at line "
         "1 "
         "column 41"},
        {"bulk_edit_proxies", R"({"ids":[],"edit":{"rename":{"start":null}}})",
         "invalid args `edit` for command `bulk_edit_proxies`: invalid type: null, expected i64 at line 1 "
         "column 40"},
        {"bulk_edit_proxies", R"({"ids":[],"edit":{"port":1,"port":2}})",
         "invalid args `edit` for command `bulk_edit_proxies`: duplicate field `port` at line 1 column 33"},
        {"update_proxy", R"({"id":1})", "command update_proxy missing required key name"},
        {"set_ip_change_link", R"({"link":null})", "command set_ip_change_link missing required key id"},
        {"parse_proxy_line", R"({"line":"x"})", "command parse_proxy_line missing required key defaultPlain"},
        {"replace_proxy_link", R"({"id":1,"link":5})",
         "invalid args `link` for command `replace_proxy_link`: invalid type: integer `5`, expected a "
         "string"},
        {"get_proxy_edit", R"({"id":"1"})",
         "invalid args `id` for command `get_proxy_edit`: invalid type: string \"***\", expected i64"},
        {"add_proxy_link", R"({"link":"x","name":3})",
         "invalid args `name` for command `add_proxy_link`: invalid type: integer `3`, expected a string"},
    };
    h.core().lock.locked = true;
    for (const auto& c : cases) EXPECT_EQ(err(h.call(c.name, c.args)), c.want) << c.name << " " << c.args;

    // With good arguments every one of them is refused while locked, before any work.
    const std::pair<std::string, std::string> good[] = {
        {"list_proxies", R"({"filter":{}})"},
        {"groups", "{}"},
        {"proxy_count", "{}"},
        {"import_proxies",
         fmt::format(R"({{"text":"{}","defaultPlain":"http"}})", std::string(8 * 1024 * 1024 + 1, 'x'))},
        {"update_proxy", R"({"id":1,"name":"a"})"},
        {"get_proxy_edit", R"({"id":1})"},
        {"parse_proxy_line", R"({"line":"nonsense","defaultPlain":"http"})"},
        {"add_proxy", R"({"form":{"kind":"http","server":"a","port":1}})"},
        {"add_proxy_link", R"({"link":"bad link"})"},
        {"edit_proxy", R"({"id":1,"form":{"kind":"http","server":"a","port":1}})"},
        {"replace_proxy_link", R"({"id":1,"link":"x"})"},
        {"bulk_edit_proxies", R"({"ids":[1],"edit":{}})"},
        {"copy_proxies", R"({"ids":[1]})"},
        {"delete_proxies", R"({"ids":[1]})"},
        {"set_ip_change_link", R"({"id":1})"},
        {"delete_dead_proxies", "{}"},
    };
    for (const auto& [name, args] : good) EXPECT_EQ(err(h.call(name, args)), "App đang khoá") << name;
    h.core().lock.locked = false;
}

}  // namespace
}  // namespace kavrel::commands::test
