// Row decoding: kind words, the dedupe hash, and every reason a stored row is refused.
#include <fstream>
#include <functional>
#include <iterator>
#include "kavrel/model/proxy_json.hpp"
#include "kavrel/store/tags.hpp"
#include "store_fixture.hpp"

namespace kavrel::store::test {
namespace {

using namespace model::protocol;

TEST(ProxyKind, OneWordPerProtocol) {
    model::Tls tls;
    // Pairs each protocol alternative with the word the kind column uses for it. Http appears
    // twice because its word depends on its third member: without a Tls value it is "http", with
    // one it is "https". A new alternative needs an entry here to be covered.
    const std::pair<model::Protocol, std::string_view> cases[] = {
        {Http{}, "http"},
        {Http{std::nullopt, std::nullopt, tls}, "https"},
        {Socks5{}, "socks5"},
        {Shadowsocks{"aes-128-gcm", "p", {}, {}}, "shadowsocks"},
        {Vmess{"u", 0, "auto", {}, {}}, "vmess"},
        {Vless{"u", {}, {}, {}}, "vless"},
        {Trojan{"p", {}, {}}, "trojan"},
        {Hysteria2{"p", {}, {}, {}, {}, tls}, "hysteria2"},
        {Tuic{"u", "p", {}, {}, tls}, "tuic"},
        {WireGuard{"k", "k", {}, {"10.0.0.2/32"}, {}, {}}, "wireguard"},
    };
    // The streamed word names the failing pair, since the loop would otherwise report the same
    // line for each.
    for (const auto& [protocol, word] : cases) EXPECT_EQ(proxy_kind(protocol), word) << word;
}

TEST(DedupeHash, FollowsTheEndpointNotTheName) {
    // The mixed-case server matters: the hash taken from "Example.COM" is compared below with one
    // taken from "example.com" under another name, so both the case folding and the name's absence
    // from the hash are checked by a single equality.
    auto base = socks("a", "Example.COM", 1080);
    std::string h = proxy_dedupe_hash(base);
    // 64 lower-case hex digits stand for 32 bytes at two digits each. The pinned hashes further
    // down are compared as text, so upper-case digits would break them too.
    EXPECT_EQ(h.size(), 64u);
    EXPECT_EQ(h.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(proxy_dedupe_hash(socks("other name", "example.com", 1080)), h);
    EXPECT_NE(proxy_dedupe_hash(socks("a", "example.com", 1081)), h);
    // Credentials count as part of the endpoint: the same server and port with another password
    // must give another hash, so two accounts on one host stay two proxies.
    EXPECT_NE(proxy_dedupe_hash(socks("a", "example.com", 1080, "pw2")), h);
    // The form that reuses a row's JSON gives the very same hash.
    for (const auto& p : {base, socks("b", "ÄÖ.Example.COM", 0), https("c", "2001:DB8::1", 65535),
                          model::Proxy{"d", "h|x", 7, Shadowsocks{"m", "p|q", {}, {}}}})
        EXPECT_EQ(proxy_dedupe_hash(p, model::to_json(p.protocol)), proxy_dedupe_hash(p)) << p.server;
}

// Stored rows hold these hashes: only ASCII letters of the server are lowered, so a server with capitals
// beyond ASCII keeps its bytes (full lower-casing would give other hashes and make stored proxies look new).
TEST(DedupeHash, IsPinnedForStoredRows) {
    // One stored hash with the server and port that produced it. The proxy's name is left out
    // because it has no influence on the hash.
    struct Case {
        const char* server;
        std::uint16_t port;
        const char* hash;
    };
    const Case cases[] = {
        {"Example.COM", 1080, "567dfbc390b5f2b8541a6c0ffe5c720cf9f6c26ffdbdbc891c4ef510feaf31cc"},
        {"ÄÖ.Example.COM", 0, "72464849cd3c6c91bcb2fc066d49b9de670ac99ea356b159420b52fbb7bb9fe7"},
        {"İX.EXAMPLE.com", 7, "1552c74141cd02f724265bb7629860ccbd2415a61b099ad571fb550a65045723"},
        {"2001:DB8::1", 65535, "f40a92372017233d49aec35462d8b8e81d1190db096fac21215d004b002949f3"},
    };
    // Both forms of the hash are held to the same constant. Comparing them only with each other
    // would miss a change that altered both in the same way.
    for (const auto& c : cases) {
        auto p = socks("any name", c.server, c.port);
        EXPECT_EQ(proxy_dedupe_hash(p), c.hash) << c.server;
        EXPECT_EQ(proxy_dedupe_hash(p, model::to_json(p.protocol)), c.hash) << c.server;
    }
}

// Kept rows outlive the texts they were read from, short values sharing blocks and a long one in its own.
TEST(KeptRows, CopiesEveryValueOfEveryRow) {
    KeptRows kept;
    // The order is deliberate: the 70000-byte name comes third and a short one follows it, so the
    // test also covers going back to short values after a long one.
    std::vector<std::string> names = {"", "short", std::string(70000, 'n'), "after the long one"};
    for (std::size_t i = 0; i < names.size(); ++i) {
        std::string name = names[i];
        std::string group = "g" + std::to_string(i);
        std::vector<std::uint8_t> secret(40, static_cast<std::uint8_t>(i));
        // The row only borrows its values: the texts and the secret are views into locals of this
        // loop pass. They are gone when the pass ends, so keep() has to copy the bytes, not the
        // views.
        RawRow row;
        row.id = static_cast<std::int64_t>(i);
        row.name = name;
        row.kind = "socks5";
        row.group_name = group;
        row.secret = secret;
        // Only row 2 gets a link, the first three bytes of its secret. The other rows leave it
        // unset, which lets the checks below see that an absent value stays absent and does not
        // come back as an empty one.
        if (i == 2) row.ip_change_link = std::span<const std::uint8_t>(secret.data(), 3);
        kept.keep(row);
        // The sources are overwritten after keep(). If a kept row still pointed at them, the later
        // comparison would find 'x' or 0xFF in place of the original bytes.
        std::fill(name.begin(), name.end(), 'x');
        std::fill(secret.begin(), secret.end(), 0xFF);
    }
    ASSERT_EQ(kept.size(), names.size());
    // Reading back starts only after the last keep(), so it also shows that keeping later rows
    // leaves the values of earlier ones intact.
    for (std::size_t i = 0; i < names.size(); ++i) {
        const RawRow& row = kept.rows()[i];
        EXPECT_EQ(row.id, static_cast<std::int64_t>(i));
        EXPECT_EQ(row.name, names[i]);
        EXPECT_EQ(row.kind, "socks5");
        EXPECT_EQ(row.group_name, "g" + std::to_string(i));
        EXPECT_FALSE(row.note);
        EXPECT_EQ(std::vector<std::uint8_t>(row.secret.begin(), row.secret.end()),
                  std::vector<std::uint8_t>(40, static_cast<std::uint8_t>(i)));
        EXPECT_EQ(row.ip_change_link.has_value(), i == 2);
    }
    EXPECT_EQ(kept.rows()[2].ip_change_link->size(), 3u);
}

TEST(Tags, NormaliseAndWrite) {
    // Each tag is trimmed first, then empty ones and repeats are dropped, and the first appearance
    // sets the order. " a " becomes "a" and is a repeat; the last entry loses an ideographic space
    // in front and a no-break space behind and repeats "b". Trimming only ASCII blanks would leave
    // three tags.
    EXPECT_EQ(normalize_tags({"a", " a ", "", "b", "a", "\u3000b\u00a0"}),
              (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(tags_to_json({"a", "b"}), R"(["a","b"])");
    EXPECT_EQ(tags_to_json({}), "[]");
    EXPECT_EQ(tags_to_json({"q\"\\\n", "việt"}), R"(["q\"\\\n","việt"])");
}

// Rows written straight into the table, as a damaged or foreign file could hold them.
class RowTest : public StoreTest {
  protected:
    // The defaults describe a row the store accepts, so a test that changes one field knows that
    // field caused the refusal. Designated initialisers must follow the order of declaration, so
    // moving a field here can stop the cases below from compiling.
    struct Row {
        std::string kind = "socks5";
        std::int64_t port = 1080;
        std::string tags = "[]";
        std::string protocol_json = R"({"type":"socks5","username":"u","password":"p"})";
        std::optional<std::int64_t> alive = {};
        std::optional<std::int64_t> latency = {};
        std::optional<std::int64_t> checked_at = {};
        std::optional<std::string> link = {};
        std::optional<std::string> raw_link = {};  // stored unsealed: cannot be opened
    };

    // Writes the row through a separate connection, past the store's own checks, and returns its
    // id. The secret is sealed with the fixture's key file so that a store using the same key can
    // open it. The table must already exist, which is why the tests open a store first.
    std::int64_t insert(const Row& r) {
        platform::SodiumSealer s(key);
        auto secret = s.seal(bytes_of(r.protocol_json));
        EXPECT_TRUE(secret);
        auto db = raw();
        // Checks off: a file written without them.
        EXPECT_TRUE(db.exec("PRAGMA ignore_check_constraints = 1"));
        // exit_ip and country_code are filled in even when checked_at is null. That lets the
        // edge-value test show that checked_at alone decides whether a row has a check result.
        auto st = db.prepare(
            "INSERT INTO proxies (name, kind, server, port, tags, secret, dedupe_hash, created_at, "
            "updated_at, "
            "alive, latency_ms, checked_at, ip_change_link, exit_ip, country_code) "
            "VALUES ('n', ?1, 'srv', ?2, ?3, ?4, ?5, 1, 2, ?6, ?7, ?8, ?9, '1.2.3.4', 'VN')");
        EXPECT_TRUE(st);
        (void)st->bind(1, std::string_view(r.kind));
        (void)st->bind(2, r.port);
        (void)st->bind(3, std::string_view(r.tags));
        (void)st->bind_blob(4, *secret);
        (void)st->bind(5, std::string_view("hash" + std::to_string(counter_++)));
        // An unset optional is bound as NULL and not as 0, because a missing value and a zero are
        // different input for the decoder. The casts to void give both branches the same type.
        r.alive ? (void)st->bind(6, *r.alive) : (void)st->bind_null(6);
        r.latency ? (void)st->bind(7, *r.latency) : (void)st->bind_null(7);
        r.checked_at ? (void)st->bind(8, *r.checked_at) : (void)st->bind_null(8);
        // link is sealed like the secret, so the store can open it and then judges its text.
        // raw_link goes in as plain bytes, so opening it is what fails. If both are set, link
        // wins.
        if (r.link) {
            (void)st->bind_blob(9, *s.seal(bytes_of(*r.link)));
        } else if (r.raw_link) {
            (void)st->bind_blob(9, bytes_of(*r.raw_link));
        } else {
            (void)st->bind_null(9);
        }
        EXPECT_TRUE(st->step());
        return db.last_insert_rowid();
    }
    // Gives each row of a test its own dedupe_hash: "hash0", "hash1" and so on.
    int counter_ = 0;
};

// A row as the list shows it, copied out of the view the store hands over.
struct Shown {
    std::int64_t id = 0;
    std::string name, kind, server;
    std::uint16_t port = 0;
    std::optional<std::string> group, note;
    std::optional<StoredCheck> check;
    std::optional<std::string> ip_change_link;
    // Compares member by member, so a field added to the struct is compared without further work,
    // provided both functions below fill it in.
    bool operator==(const Shown&) const = default;
};

// The values must stand in the order Shown declares them: name, kind and server are all strings,
// so a swap would still compile. The kind is worked out from the decoded protocol here, while
// list_shown copies the one the shown row carries, so comparing the two results also checks that
// they agree.
Shown shown_of(const StoredProxy& p) {
    return {p.id,           p.proxy.name, std::string(proxy_kind(p.proxy.protocol)),
            p.proxy.server, p.proxy.port, p.group,
            p.note,         p.check,      p.ip_change_link};
}

// Collects the shown rows into one vector, or passes on the error. The read yields one vector per
// chunk, and these are joined in the order they are returned, which keeps the row order.
std::expected<std::vector<Shown>, StoreError> list_shown(ProxyStore& store) {
    auto chunks = store.list_shown<std::vector<Shown>>({}, [](std::vector<Shown>& out, ShownProxy&& p) {
        // Turns an optional view into an optional string of its own, keeping "no value" apart from
        // an empty text.
        auto text = [](const std::optional<std::string_view>& v) {
            return v ? std::optional<std::string>(*v) : std::nullopt;
        };
        out.push_back({p.id, std::string(p.name), std::string(p.kind), std::string(p.server), p.port,
                       text(p.group), text(p.note), p.check, p.ip_change_link});
    });
    if (!chunks) return std::unexpected(chunks.error());
    std::vector<Shown> all;
    for (auto& c : *chunks) all.insert(all.end(), c.begin(), c.end());
    return all;
}

TEST_F(RowTest, DamagedRowsNameTheirIdAndReason) {
    auto store = open_store();
    // An Http value with Tls has the kind word "https", so the stored "http" contradicts it. Only
    // the sealed protocol reveals this, hence the shown list accepts the row.
    Row tls_as_http;
    tls_as_http.kind = "http";
    tls_as_http.protocol_json =
        model::to_json(model::Protocol{Http{std::nullopt, std::nullopt, model::Tls{}}});
    // The kind word for this protocol is "wireguard". With the underscore it is no known kind at
    // all, so here the shown list can refuse the row without opening the secret.
    Row wire_guard_tag;
    wire_guard_tag.kind = "wire_guard";
    wire_guard_tag.protocol_json =
        model::to_json(model::Protocol{WireGuard{"a", "b", {}, {"10.0.0.2/32"}, {}, {}}});
    // shown: the list of shown rows, which reads neither the secret nor the tags, refuses the row too.
    struct Case {
        std::string name;
        Row row;
        std::string reason;
        bool shown;
    };
    std::vector<Case> cases = {
        {"protocol not JSON", Row{.protocol_json = "{nope"}, "không đọc được thông số proxy", false},
        {"text after the protocol",
         Row{.protocol_json = R"({"type":"socks5","username":null,"password":null} x)"},
         "không đọc được thông số proxy", false},
        {"unknown protocol", Row{.protocol_json = R"({"type":"ftp"})"}, "không đọc được thông số proxy",
         false},
        {"kind differs", Row{.kind = "http"}, "loại proxy không khớp", false},
        {"http kind with tls", tls_as_http, "loại proxy không khớp", false},
        {"wire_guard tag as kind", wire_guard_tag, "loại proxy không khớp", true},
        {"no such kind", Row{.kind = "ftp"}, "loại proxy không khớp", true},
        {"port 65536", Row{.port = 65536}, "cổng sai", true},
        {"port -1", Row{.port = -1}, "cổng sai", true},
        {"tags empty text", Row{.tags = ""}, "nhãn sai", false},
        {"tags object", Row{.tags = "{}"}, "nhãn sai", false},
        {"tags numbers", Row{.tags = "[1,2]"}, "nhãn sai", false},
        {"link not UTF-8", Row{.link = std::string("http://x/\xff")}, "link đổi IP sai", true},
    };
    for (const auto& c : cases) {
        std::int64_t id = insert(c.row);
        auto got = store.get(id);
        ASSERT_FALSE(got) << c.name;
        // The whole error value is compared, so the id and the reason both have to match, not just
        // the error's type.
        EXPECT_EQ(got.error(), (StoreError{store_error::Damaged{id, c.reason}})) << c.name;
        EXPECT_EQ(to_text(got.error()), "dữ liệu proxy #" + std::to_string(id) + " bị hỏng: " + c.reason);
        // A list that meets it fails whole, naming the same row.
        auto listed = store.list({});
        ASSERT_FALSE(listed) << c.name;
        EXPECT_EQ(listed.error(), got.error()) << c.name;
        auto shown = list_shown(store);
        // Works in both directions: a row marked false must be listed without error, so the shown
        // list may not start depending on the secret or the tags unnoticed.
        EXPECT_EQ(shown.has_value(), !c.shown) << c.name;
        if (c.shown && !shown) {
            EXPECT_EQ(shown.error(), got.error()) << c.name;
        }
        auto db = raw();
        // Empties the table so that the next case's lists meet only their own damaged row. With
        // this row left in place, they would go on reporting it.
        ASSERT_TRUE(db.exec("DELETE FROM proxies"));
    }
}

TEST_F(RowTest, ALinkThatCannotBeOpenedIsAnUnsealError) {
    auto store = open_store();
    // These 60 bytes were not produced by the sealer, so opening them fails before there is any
    // text to judge. This differs from the "link not UTF-8" case, where the link opens properly
    // and its content is reported as Damaged.
    std::int64_t id = insert(Row{.raw_link = std::string(60, 'x')});
    auto got = store.get(id);
    ASSERT_FALSE(got);
    EXPECT_TRUE(std::holds_alternative<store_error::Unseal>(got.error()));
    // The shown list leaves the secret alone but does open the link, so it must fail with the same
    // error as get().
    auto shown = list_shown(store);
    ASSERT_FALSE(shown);
    EXPECT_EQ(shown.error(), got.error());
}

TEST_F(RowTest, AcceptedEdgeValues) {
    auto store = open_store();
    struct Case {
        std::string name;
        Row row;
        std::function<void(const StoredProxy&)> check;
    };
    // Values at or past a limit that must not make the row unreadable. A latency that does not fit
    // 32 unsigned bits is dropped while the rest of the check stays: 4294967295 is kept,
    // 4294967296 and -5 become "no latency". Ports 0 and 65535 are the two ends of the accepted
    // range.
    std::vector<Case> cases = {
        {"port 0", Row{.port = 0}, [](const StoredProxy& p) { EXPECT_EQ(p.proxy.port, 0); }},
        {"port 65535", Row{.port = 65535}, [](const StoredProxy& p) { EXPECT_EQ(p.proxy.port, 65535); }},
        {"white space after the protocol",
         Row{.protocol_json = std::string(R"({"type":"socks5","username":"u","password":"p"})") + " \t\r\n"},
         [](const StoredProxy& p) { EXPECT_TRUE(std::holds_alternative<Socks5>(p.proxy.protocol)); }},
        {"tags with white space around", Row{.tags = " [\"a\"]\n"},
         [](const StoredProxy& p) { EXPECT_EQ(p.tags, std::vector<std::string>{"a"}); }},
        {"unchecked row with alive set", Row{.alive = 1},
         [](const StoredProxy& p) { EXPECT_FALSE(p.check.has_value()); }},
        {"checked row without alive", Row{.checked_at = 9},
         [](const StoredProxy& p) {
             // A null alive reads as "not alive" once checked_at is set. The address and country
             // are the fixed values insert() writes into each row.
             ASSERT_TRUE(p.check);
             EXPECT_FALSE(p.check->alive);
             EXPECT_EQ(p.check->checked_at, 9);
             EXPECT_EQ(p.check->exit_ip, "1.2.3.4");
             EXPECT_EQ(p.check->country_code, "VN");
         }},
        {"negative latency", Row{.alive = 1, .latency = -5, .checked_at = 9},
         [](const StoredProxy& p) {
             ASSERT_TRUE(p.check);
             EXPECT_TRUE(p.check->alive);
             EXPECT_FALSE(p.check->latency_ms);
         }},
        {"latency above 32 bits", Row{.alive = 1, .latency = 4294967296LL, .checked_at = 9},
         [](const StoredProxy& p) { EXPECT_FALSE(p.check->latency_ms); }},
        {"latency at the 32-bit top", Row{.alive = 1, .latency = 4294967295LL, .checked_at = 9},
         [](const StoredProxy& p) { EXPECT_EQ(p.check->latency_ms, 4294967295u); }},
        {"empty link", Row{.link = ""}, [](const StoredProxy& p) { EXPECT_EQ(p.ip_change_link, ""); }},
    };
    for (const auto& c : cases) {
        std::int64_t id = insert(c.row);
        auto got = store.get(id);
        // Two layers are tested: got says whether the read worked, *got whether a row with this id
        // was found. Both must hold before **got may be used.
        ASSERT_TRUE(got && *got) << c.name << ": " << (got ? "" : to_text(got.error()));
        c.check(**got);
        // The row as the list shows it holds the same values, read without the secret.
        auto shown = list_shown(store);
        ASSERT_TRUE(shown) << c.name;
        // Rows pile up here, as nothing is deleted between cases, so the newest one is expected at
        // the end of the list.
        ASSERT_EQ(shown->back(), shown_of(**got)) << c.name;
    }
}

TEST_F(RowTest, WrongColumnTypeIsADatabaseError) {
    auto store = open_store();
    // The connection is kept in a variable because last_insert_rowid() belongs to the connection
    // that did the insert.
    auto db = raw();
    // SQLite lets a text value stand in a blob column, so this insert succeeds. The wrong type
    // only shows when the store reads the column, and it counts as a database error, not as a
    // damaged row.
    ASSERT_TRUE(
        db.exec("INSERT INTO proxies (name, kind, server, port, secret, dedupe_hash, created_at, "
                "updated_at) VALUES ('n', 'socks5', 's', 1, 'text not blob', 'h', 0, 0)"));
    auto got = store.get(db.last_insert_rowid());
    ASSERT_FALSE(got);
    EXPECT_TRUE(std::holds_alternative<store_error::Database>(got.error()));
}

TEST_F(RowTest, ASecretSealedUnderAnotherKeyCannotBeRead) {
    { auto first = open_store(); }
    // Sealed with the fixture's first key, so it has to happen before that key file is removed.
    std::int64_t id = insert(Row{});
    std::filesystem::remove(key);  // another user: a new key
    auto store = ProxyStore::open(db_path, std::make_unique<platform::SodiumSealer>(dir / "other.key"));
    ASSERT_TRUE(store);
    // The store works normally with its new key: it can add rows of its own, and only reading the
    // older row fails.
    ASSERT_TRUE(store->add(socks("mine", "h", 1), {}, {}));
    auto got = store->get(id);
    ASSERT_FALSE(got);
    EXPECT_TRUE(std::holds_alternative<store_error::Unseal>(got.error()));
}

TEST_F(StoreTest, NoSecretIsStoredInTheClear) {
    auto store = open_store();
    auto p = socks("visible-name", "host.example", 1080, "hunter2-secret");
    ASSERT_TRUE(store.add(p, {}, {}));
    // Relies on the first row of a fresh database having id 1.
    ASSERT_TRUE(store.set_ip_change_link({1}, "https://change.example/?token=tok-secret"));
    auto db = raw();
    // Moves what is still in the write-ahead log into the main database file. Without it, the file
    // read below might lack the new row, and the searches for the secrets would find nothing for
    // the wrong reason.
    ASSERT_TRUE(db.exec("PRAGMA wal_checkpoint(TRUNCATE)"));
    std::ifstream f(db_path, std::ios::binary);
    std::string content(std::istreambuf_iterator<char>(f), {});
    // The control for the two checks after it: finding the name proves that the row's bytes really
    // are in the text being searched.
    EXPECT_NE(content.find("visible-name"), std::string::npos);
    EXPECT_EQ(content.find("hunter2-secret"), std::string::npos);
    EXPECT_EQ(content.find("tok-secret"), std::string::npos);
}

}  // namespace
}  // namespace kavrel::store::test

namespace kavrel::store::test {
namespace {

// Long lists are decoded on several threads; the answer must be the one a row-by-row read gives.
TEST_F(StoreTest, ALongListKeepsRowOrderAndReportsTheFirstFailure) {
    auto store = open_store();
    std::vector<ProxyInsert> batch;
    // Ports run from 1 to 5000 and differ from row to row, while the tags cycle through t0, t1 and
    // t2, so a row returned in the wrong place is noticed.
    for (int i = 0; i < 5000; ++i)
        batch.push_back(ProxyInsert{socks("p" + std::to_string(i), "h", static_cast<std::uint16_t>(i + 1)),
                                    {"t" + std::to_string(i % 3)},
                                    std::nullopt,
                                    std::nullopt,
                                    std::nullopt});
    auto report = store.insert_batch(batch);
    ASSERT_TRUE(report);
    auto all = store.list({});
    ASSERT_TRUE(all);
    ASSERT_EQ(all->size(), batch.size());
    for (std::size_t i = 0; i < all->size(); ++i) {
        // Ids, proxies and tags are all matched by position, which holds only if the chunks
        // decoded in parallel are put back in row order.
        ASSERT_EQ((*all)[i].id, report->ids[i]);
        ASSERT_EQ((*all)[i].proxy, batch[i].proxy);
        ASSERT_EQ((*all)[i].tags, batch[i].tags);
    }

    auto db = raw();
    ASSERT_TRUE(db.exec("UPDATE proxies SET kind = 'http' WHERE id = " + std::to_string(report->ids[4000])));
    // The new secret is still a blob, 37 bytes long, so it passes as a column type and fails only
    // when it is opened. That makes row 3000 an Unseal error, between a tag error at 1500 and a
    // kind error at 4000.
    ASSERT_TRUE(db.exec(
        "UPDATE proxies SET secret = x'00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff"
        "0011223344' WHERE id = " +
        std::to_string(report->ids[3000])));
    ASSERT_TRUE(db.exec("UPDATE proxies SET tags = '{}' WHERE id = " + std::to_string(report->ids[1500])));
    struct Step {
        std::string name;
        std::string repair;  // SQL run before the list
        std::function<void(const StoreError&)> check;
    };
    const Step steps[] = {
        {"three damaged rows", "",
         [&](const StoreError& e) {
             EXPECT_EQ(e, (StoreError{store_error::Damaged{report->ids[1500], "nhãn sai"}}));
         }},
        {"first repaired", "UPDATE proxies SET tags = '[]' WHERE id = " + std::to_string(report->ids[1500]),
         [&](const StoreError& e) { EXPECT_TRUE(std::holds_alternative<store_error::Unseal>(e)); }},
        {"second removed", "DELETE FROM proxies WHERE id = " + std::to_string(report->ids[3000]),
         [&](const StoreError& e) {
             EXPECT_EQ(e, (StoreError{store_error::Damaged{report->ids[4000], "loại proxy không khớp"}}));
         }},
        {"an unreadable row before it",
         "UPDATE proxies SET secret = 'text' WHERE id = " + std::to_string(report->ids[2500]),
         [&](const StoreError& e) { EXPECT_TRUE(std::holds_alternative<store_error::Database>(e)); }},
    };
    // Repairs add up from step to step, and each list must report the earliest bad row left,
    // whichever thread meets its failure first: index 1500, then 3000, then 4000. The last step
    // damages index 2500, so the reported failure moves back in front of 4000, which is still bad.
    for (const auto& step : steps) {
        if (!step.repair.empty()) {
            ASSERT_TRUE(db.exec(step.repair)) << step.name;
        }
        auto r = store.list({});
        ASSERT_FALSE(r) << step.name;
        step.check(r.error());
    }
}

// A fold may stop a long read: the rows after that are neither read nor decoded, and no failure further on is
// reported.
TEST_F(StoreTest, AFoldCanStopALongRead) {
    auto store = open_store();
    std::vector<ProxyInsert> batch;
    // The remainder keeps the port within 1 to 60000 whatever the row count; with 20000 rows it
    // does not wrap yet.
    for (int i = 0; i < 20000; ++i)
        batch.push_back(
            ProxyInsert{socks("p" + std::to_string(i), "h", static_cast<std::uint16_t>(i % 60000 + 1),
                              "pw" + std::to_string(i)),
                        {},
                        std::nullopt,
                        std::nullopt,
                        std::nullopt});
    ASSERT_TRUE(store.insert_batch(batch));
    // Ids start at 1 in a fresh database, so this is the 19000th row, far beyond the point where
    // the fold asks to stop.
    ASSERT_TRUE(raw().exec("UPDATE proxies SET tags = '{}' WHERE id = 19000"));
    // Atomic because the fold may run on several threads at once. The int passed to the fold needs
    // no such care, as it belongs to a single chunk.
    std::atomic<int> folded = 0;
    std::atomic<bool> stop = false;
    auto chunks = store.list_folded<int>(
        {},
        [&](int& n, StoredProxy&&) {
            ++n;
            // Stopping is a request, not a cut at exactly 1500: other threads may still fold rows
            // they have in hand. This is why the checks below set an upper bound and no exact
            // count.
            if (++folded >= 1500) stop = true;
        },
        {}, &stop);
    ASSERT_TRUE(chunks) << to_text(chunks.error());
    EXPECT_TRUE(stop);
    // Fewer than 19000 folded rows, together with a successful result, means the read ended
    // without reporting the damaged row.
    EXPECT_LT(folded, 19000);
    int counted = 0;
    for (int n : *chunks) counted += n;
    // The per-chunk counts must add up to the shared count, so no chunk that was folded is lost or
    // returned twice when the read is stopped.
    EXPECT_EQ(counted, folded);
    // Without a stop the damaged row fails the read.
    EXPECT_FALSE(store.list_folded<int>({}, [](int&, StoredProxy&&) {}));
}

}  // namespace
}  // namespace kavrel::store::test
