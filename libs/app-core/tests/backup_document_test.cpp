// The backup document: the checks of a read-back document and the exact text export writes.
#include "kavrel/core/backup/document.hpp"

#include <gtest/gtest.h>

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
// written in runs give the same text as the whole list, and their sizes add up to the document's.
TEST(BackupDocument, EntriesWrittenAheadAddUpToTheDocument) {
    auto socks = model::parse_proxy(
        R"({"name":"Một \"a\"","server":"h","port":1,"protocol":{"type":"socks5","username":"u","password":null}})");
    auto vless = model::parse_proxy(
        R"({"name":"v","server":"2001:db8::1","port":443,"protocol":{"type":"vless","uuid":"11111111-1111-1111-1111-111111111111","flow":null,"transport":{"type":"ws","path":"/[x]","host":null},"tls":{"server_name":"s","insecure":false,"alpn":["h2","http/1.1"],"fingerprint":null,"reality":null}}})");
    ASSERT_TRUE(socks && vless);
    const std::vector<BackupProxy> entries = {
        {*socks, "g", "a\x01\tb,{}:[]", {}, "http://x/"},
        {*vless, std::nullopt, std::nullopt, {"t1", "t,2"}, std::nullopt},
        {*socks, std::nullopt, "", {""}, ""},
    };
    const std::string settings = R"({"a":[],"b":{"c":[1,{}]}})";
    const std::string whole = write_backup_document(entries, settings, "1.10.0", 42);

    // Entries 1 and 2 in one run, an empty run, entry 3 in a run of its own.
    json::Writer first, last;
    write_backup_entry(first, entries[0]);
    write_backup_entry(first, entries[1]);
    write_backup_entry(last, entries[2]);
    const std::vector<std::string> runs = {first.str(), "", last.str()};
    EXPECT_EQ(write_backup_document(runs, settings, "1.10.0", 42), whole);

    std::size_t sizes = 0;
    for (const auto& entry : entries) {
        json::Writer w;
        write_backup_entry(w, entry);
        sizes += backup_entry_size(w.str());
    }
    const std::size_t none = write_backup_document(std::vector<BackupProxy>{}, settings, "1.10.0", 42).size();
    EXPECT_EQ(whole.size(), none + 2 + sizes);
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
