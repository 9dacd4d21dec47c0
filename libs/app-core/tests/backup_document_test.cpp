// The backup document: the checks of a read-back document and the exact text export writes.
#include "kavrel/core/backup/document.hpp"

#include <gtest/gtest.h>

#include "kavrel/import/link.hpp"
#include "kavrel/json/parse.hpp"
#include "kavrel/model/proxy_json.hpp"

namespace kavrel::core {
namespace {

std::string outcome(std::string_view text) {
    auto r = check_backup_json(text);
    if (!r) return backup_error_text(r.error());
    std::string s = "created=" + (r->created_at ? std::to_string(*r->created_at) : "none");
    s += " proxies=" + std::to_string(r->proxies.size());
    s += " settings=" + std::string(r->settings ? "yes" : "none");
    return s;
}

TEST(BackupDocument, ChecksComeInTheirOrder) {
    const std::string not_backup = "Không phải tệp sao lưu của ZEVRIN Kavrel";
    const std::string corrupt = "Tệp sao lưu hỏng, không đọc được";
    const std::string head = R"({"format":"zevrin-kavrel-backup","version":1)";
    struct Case {
        std::string text, want;
    };
    const Case cases[] = {
        {"", not_backup},
        {"[]", not_backup},
        {"x{}", not_backup},
        {"{}", not_backup},
        {"{", corrupt},
        {R"({"format":"Zevrin-kavrel-backup","version":1})", not_backup},
        {R"({"format":"zevrin-kavrel-backup"})", corrupt},
        {R"({"version":"x","format":1})", not_backup},
        {head + "}", "created=none proxies=0 settings=none"},
        {"\xEF\xBB\xBF\r\n\t " + head + "}", "created=none proxies=0 settings=none"},
        {R"({"format":"zevrin-kavrel-backup","version":0})", "created=none proxies=0 settings=none"},
        {R"({"format":"zevrin-kavrel-backup","version":2})",
         "Tệp sao lưu do bản app mới hơn tạo (định dạng 2): hãy cập nhật app"},
        {R"({"format":"zevrin-kavrel-backup","version":1099511627776})",
         "Tệp sao lưu do bản app mới hơn tạo (định dạng 4294967295): hãy cập nhật app"},
        // Any integer above the supported number is a newer format, however long it is.
        {R"({"format":"zevrin-kavrel-backup","version":18446744073709551615})",
         "Tệp sao lưu do bản app mới hơn tạo (định dạng 4294967295): hãy cập nhật app"},
        {R"({"format":"zevrin-kavrel-backup","version":18446744073709551616})",
         "Tệp sao lưu do bản app mới hơn tạo (định dạng 4294967295): hãy cập nhật app"},
        {R"({"format":"zevrin-kavrel-backup","version": )" + std::string(400, '9') + "}",
         "Tệp sao lưu do bản app mới hơn tạo (định dạng 4294967295): hãy cập nhật app"},
        {R"({"version":)" + std::string(400, '9') +
             R"(,"format":"zevrin-kavrel-backup","proxies":[1],"version":)" + std::string(30, '7') + "}",
         "Tệp sao lưu do bản app mới hơn tạo (định dạng 4294967295): hãy cập nhật app"},
        {R"({"version":)" + std::string(400, '9') + R"(,"format":"x"})", not_backup},
        {head + R"(,"createdAt":)" + std::string(400, '9') + "}", corrupt},
        {R"({"format":"zevrin-kavrel-backup","version":)" + std::string(400, '9') + ".5}", corrupt},
        {R"({"format":"zevrin-kavrel-backup","version":0)" + std::string(400, '9') + "}", corrupt},
        {R"({"format":"zevrin-kavrel-backup","version":-18446744073709551616})", corrupt},
        {R"({"format":"zevrin-kavrel-backup","version":2e3})", corrupt},
        {R"({"format":"zevrin-kavrel-backup","version":1.0})", corrupt},
        {R"({"format":"zevrin-kavrel-backup","version":-1})", corrupt},
        {R"({"format":"x","format":"zevrin-kavrel-backup","version":2,"version":1})",
         "created=none proxies=0 settings=none"},
        {head + R"(,"proxies":null})", corrupt},
        {head + R"(,"createdAt":-5})", corrupt},
        {head + R"(,"createdAt":null,"settings":null})", "created=none proxies=0 settings=none"},
        {head + R"(,"createdAt":17,"proxies":[1,{},"x"],"settings":5})", "created=17 proxies=3 settings=yes"},
        {head + "} x", corrupt},
        // The entries are found without reading them whole; every piece is still checked strictly.
        {head + R"(,"proxies":[1,2],"proxies":["]",{"a":"}"}]})", "created=none proxies=2 settings=none"},
        {head + R"(,"proxie\u0073":[1,2,3]})", "created=none proxies=3 settings=none"},
        {head + R"(,"proxies":[1,2],"proxies":5})", corrupt},
        {head + R"(,"proxies":5,"proxies":[ 1 , 2 ]})", "created=none proxies=2 settings=none"},
        {head + R"(,"proxies":[1,]})", corrupt},
        {head + R"(,"proxies":[01]})", corrupt},
        {head + R"(,"proxies":[{"a" 1}]})", corrupt},
        {head + R"(,"proxies":[tru]})", corrupt},
        {head + R"(,"proxies":[)" + std::string(127, '[') + std::string(127, ']') + "]}", corrupt},
        {head + R"(,"proxies":[)" + std::string(126, '[') + std::string(126, ']') + "]}",
         "created=none proxies=1 settings=none"},
        {head + R"(,"proxies":[1])", corrupt},
        // Every number of the entries is checked with the text, as reading them would.
        {head + R"(,"proxies":[1e999]})", corrupt},
        {head + R"(,"proxies":[ "a\"],[" , {"b":[1,{"c":"\\"}]},)" + "\n\t" + R"(3 ]})",
         "created=none proxies=3 settings=none"},
    };
    for (const auto& c : cases) EXPECT_EQ(outcome(c.text), c.want) << c.text;
}

TEST(BackupDocument, ExportWritesTheExactLayout) {
    auto proxy = model::parse_proxy(
        R"({"name":"Một","server":"h","port":1,"protocol":{"type":"socks5","username":"u","password":"p"}})");
    ASSERT_TRUE(proxy.has_value());
    std::vector<BackupProxy> entries = {
        {*proxy, "g", "a\x01\tb\x7f", {}, "http://x/"},
        {*proxy, std::nullopt, std::nullopt, {"t1", "t2"}, std::nullopt},
    };
    std::string doc = write_backup_document(entries, R"({"a":[],"b":{}})", "1.10.0", 42);
    EXPECT_EQ(doc, R"({
  "format": "zevrin-kavrel-backup",
  "version": 1,
  "createdAt": 42,
  "appVersion": "1.10.0",
  "proxies": [
    {
      "proxy": {
        "name": "Một",
        "server": "h",
        "port": 1,
        "protocol": {
          "type": "socks5",
          "username": "u",
          "password": "p"
        }
      },
      "group": "g",
      "note": "a\u0001\tb)"
                   "\x7f"
                   R"(",
      "tags": [],
      "ipChangeLink": "http://x/"
    },
    {
      "proxy": {
        "name": "Một",
        "server": "h",
        "port": 1,
        "protocol": {
          "type": "socks5",
          "username": "u",
          "password": "p"
        }
      },
      "group": null,
      "note": null,
      "tags": [
        "t1",
        "t2"
      ]
    }
  ],
  "settings": {
    "a": [],
    "b": {}
  }
})");
    auto back = check_backup_json(doc);
    ASSERT_TRUE(back.has_value());
    ASSERT_EQ(back->proxies.size(), 2u);
    EXPECT_EQ(read_backup_proxy(back->proxies[0]), entries[0]);
    EXPECT_EQ(read_backup_proxy(back->proxies[1]), entries[1]);
}

// Export writes entries as it reads the store and knows a document's size before building it: entries
// written in runs give the same text as the whole list, and the size counted from them is the document's to
// the byte, for every kind and every text that needs escaping.
TEST(BackupDocument, EntriesWrittenAheadAddUpToTheDocument) {
    const char* const kinds[] = {
        R"({"name":"Một \"a\"","server":"h","port":1,"protocol":{"type":"socks5","username":"u","password":null}})",
        R"({"name":"http","server":"h1.example","port":8080,"protocol":{"type":"http","username":"u","password":"p\\1","tls":{"server_name":"s","insecure":true,"alpn":["h2"],"fingerprint":null,"reality":null}}})",
        R"({"name":"ss","server":"ss.example","port":8388,"protocol":{"type":"shadowsocks","method":"aes-256-gcm","password":"p\u0001","plugin":null,"plugin_opts":null}})",
        R"({"name":"vmess","server":"vm.example","port":443,"protocol":{"type":"vmess","uuid":"11111111-1111-1111-1111-111111111111","alter_id":0,"security":"auto","transport":{"type":"grpc","service_name":"g"},"tls":null}})",
        R"({"name":"v","server":"2001:db8::1","port":443,"protocol":{"type":"vless","uuid":"11111111-1111-1111-1111-111111111111","flow":null,"transport":{"type":"ws","path":"/[x]","host":null},"tls":{"server_name":"s","insecure":false,"alpn":["h2","http/1.1"],"fingerprint":null,"reality":{"public_key":"jNXHt1yRo0vDuchQlIP6Z0ZvjT3KtzVI-T4E7RoLJS0","short_id":"ab"}}}})",
        R"({"name":"trojan","server":"tj.example","port":443,"protocol":{"type":"trojan","password":"p4","transport":{"type":"http_upgrade","path":"/","host":"h"},"tls":null}})",
        R"({"name":"hy2","server":"hy.example","port":443,"protocol":{"type":"hysteria2","password":"p5","obfs":null,"obfs_password":null,"up_mbps":10,"down_mbps":null,"tls":{"server_name":null,"insecure":false,"alpn":[],"fingerprint":null,"reality":null}}})",
        R"({"name":"tuic","server":"2001:db8::2","port":443,"protocol":{"type":"tuic","uuid":"33333333-3333-3333-3333-333333333333","password":"p6","congestion_control":"bbr","udp_relay_mode":null,"tls":{"server_name":null,"insecure":false,"alpn":[],"fingerprint":null,"reality":null}}})",
        R"({"name":"wg","server":"wg.example","port":51820,"protocol":{"type":"wire_guard","private_key":"yAnz5TF+lXXJte14tji3zlMNq+hd2rYUIgJBgB3fBmk=","peer_public_key":"xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg=","pre_shared_key":null,"local_address":["10.7.0.2/32","fd00::2/128"],"mtu":1420,"reserved":[1,2,3]}})",
    };
    std::vector<BackupProxy> entries;
    for (const char* text : kinds) {
        auto proxy = model::parse_proxy(text);
        ASSERT_TRUE(proxy.has_value()) << text;
        entries.push_back({*proxy, std::nullopt, std::nullopt, {}, std::nullopt});
    }
    // The entry's own members, with and without their texts.
    entries[0] = {entries[0].proxy, "g", "a\x01\tb,{}:[]\x7f", {}, "http://x/"};
    entries[1].tags = {"t1", "t,2", "nhãn \"3\""};
    entries[2] = {entries[2].proxy, "", "", {""}, ""};
    entries[4].group = "Nhóm 4";
    const std::string settings = R"({"a":[],"b":{"c":[1,{}]}})";

    // Every document of the first n entries.
    for (std::size_t n = 0; n <= entries.size(); ++n) {
        SCOPED_TRACE(n);
        const std::vector<BackupProxy> first(entries.begin(),
                                             entries.begin() + static_cast<std::ptrdiff_t>(n));
        const std::string whole = write_backup_document(first, settings, "1.10.0", 42);
        std::uint64_t sizes = 0;
        for (const auto& entry : first) {
            json::Writer w;
            write_backup_entry(w, entry);
            sizes += backup_entry_size(w.str());
        }
        const std::size_t none =
            write_backup_document(std::vector<BackupProxy>{}, settings, "1.10.0", 42).size();
        EXPECT_EQ(backup_document_size(none, n, sizes), whole.size());
    }

    // Entries 1 and 2 in one run, an empty run, entry 3 in a run of its own.
    json::Writer first, last;
    write_backup_entry(first, entries[0]);
    write_backup_entry(first, entries[1]);
    write_backup_entry(last, entries[2]);
    const std::vector<std::string> runs = {first.str(), "", last.str()};
    EXPECT_EQ(write_backup_document(runs, settings, "1.10.0", 42),
              write_backup_document(std::vector<BackupProxy>{entries[0], entries[1], entries[2]}, settings,
                                    "1.10.0", 42));

    // Laid out after what the buffer holds (a container's header room), each run let go once it is in.
    std::vector<std::string> taken = runs;
    std::string file = "room";
    append_backup_document(file, taken, settings, "1.10.0", 42);
    EXPECT_EQ(file, "room" + write_backup_document(runs, settings, "1.10.0", 42));
    for (const auto& run : taken) EXPECT_TRUE(run.empty());
}

// The file limit holds a backup of the largest list the store is built for, a million share-link proxies,
// more than twice over: the entry of each kind, with a group, two tags and a link, on average.
TEST(BackupDocument, TheFileLimitHoldsAMillionShareLinksTwice) {
    const char* const links[] = {
        "https://user:pass-123456@node-123456.example.net:443",
        "socks5://user123456:pass-123456@node-123456.example.net:1080",
        "ss://MjAyMi1ibGFrZTMtYWVzLTEyOC1nY206YzJoaFpHOTNjMjlqYTNNdGNHRnpjdz09@node-123456.example.net:8388",
        "vless://b831381d-6324-4d53-ad4f-8cda48b30811@node-123456.example.net:443?security=reality&sni=www."
        "example.com&fp=chrome&pbk=jNXHt1yRo0vDuchQlIP6Z0ZvjT3KtzVI-T4E7RoLJS0&sid=6ba85179&flow=xtls-rprx-"
        "vision#Proxy%20123456",
        "trojan://trojan-123456@node-123456.example.net:443?sni=cdn.example.com&type=grpc&serviceName=gun#P",
        "hysteria2://hy2-123456@node-123456.example.net:443?sni=cdn.example.com&alpn=h3#Proxy%20123456",
        "tuic://33333333-3333-3333-3333-333333333333:tuic-123456@node-123456.example.net:443?sni=cdn.example."
        "com&alpn=h3&congestion_control=bbr#Proxy%20123456",
    };
    std::uint64_t bytes = 0;
    for (const char* link : links) {
        auto proxy = import::parse_line(link, import::PlainKind::Socks5);
        ASSERT_TRUE(proxy.has_value()) << link;
        json::Writer w;
        write_backup_entry(w, BackupProxy{*proxy,
                                          "Nhóm 12",
                                          std::nullopt,
                                          {"vn", "fast"},
                                          "https://change.example.net/ip?token=123456"});
        bytes += backup_entry_size(w.str());
    }
    const std::uint64_t average = bytes / std::size(links);
    EXPECT_LE(2 * kBackupPlannedProxies * average, kBackupMaxBytes) << average;
}

TEST(BackupDocument, EntriesWithMembersOfTheWrongKindAreUnreadable) {
    const std::string proxy =
        R"("proxy":{"name":"n","server":"h","port":1,"protocol":{"type":"http","username":null,"password":null,"tls":null}})";
    const std::pair<std::string, bool> cases[] = {
        {"{" + proxy + "}", true},
        {"{" + proxy + R"(,"extra":1,"ipChangeLink":null})", true},
        {"{" + proxy + R"(,"group":1})", false},
        {"{" + proxy + R"(,"tags":null})", false},
        {"{" + proxy + R"(,"tags":[1]})", false},
        {"{" + proxy + R"(,"note":[]})", false},
        {R"({"group":"g"})", false},
        // A WireGuard pre-shared key of 8 bytes: a key import refuses is not taken either.
        {R"({"proxy":{"name":"n","server":"h","port":1,"protocol":{"type":"wire_guard",)"
         R"("private_key":"yAnz5TF+lXXJte14tji3zlMNq+hd2rYUIgJBgB3fBmk=",)"
         R"("peer_public_key":"yAnz5TF+lXXJte14tji3zlMNq+hd2rYUIgJBgB3fBmk=","pre_shared_key":"AAAAAAAAAAA=",)"
         R"("local_address":[]}}})",
         false},
        {"[]", false},
    };
    for (const auto& [text, readable] : cases)
        EXPECT_EQ(read_backup_proxy(text).has_value(), readable) << text;
}

}  // namespace
}  // namespace kavrel::core
