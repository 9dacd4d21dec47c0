#include "kavrel/redact/redact.hpp"

#include <gtest/gtest.h>

#include "kavrel/testkit/spellings.hpp"

namespace kavrel::redact {
namespace {

namespace p = model::protocol;

struct SecretsCase {
    const char* name;
    model::Protocol protocol;
    std::vector<std::string> expected;
};

class SecretsTest : public testing::TestWithParam<SecretsCase> {};

TEST_P(SecretsTest, ListsTheSecretFieldsLongestFirst) {
    EXPECT_EQ(secrets(GetParam().protocol), GetParam().expected);
}

model::Tls tls_with_reality() {
    model::Tls tls;
    tls.server_name = "example.com";
    tls.reality = model::Reality{"PUBKEY-NOT-SECRET", "abcd"};
    return tls;
}

INSTANTIATE_TEST_SUITE_P(
    Protocols, SecretsTest,
    testing::Values(
        // "user:password" in Base64 too, as a client sends Basic credentials (padded and unpadded).
        SecretsCase{"http_both",
                    p::Http{"user", "password1", std::nullopt},
                    {"dXNlcjpwYXNzd29yZDE=", "dXNlcjpwYXNzd29yZDE", "password1", "user"}},
        SecretsCase{"http_none", p::Http{}, {}},
        SecretsCase{
            "http_same_user_and_password", p::Http{"same", "same", std::nullopt}, {"c2FtZTpzYW1l", "same"}},
        SecretsCase{"socks_user_only", p::Socks5{"alice", std::nullopt}, {"alice"}},
        SecretsCase{"socks_empty_password", p::Socks5{"bob", ""}, {"bob"}},
        SecretsCase{"shadowsocks",
                    p::Shadowsocks{"aes-256-gcm", "pw", "obfs", "obfs=http;host=x"},
                    {"obfs=http;host=x", "pw"}},
        SecretsCase{"vmess",
                    p::Vmess{"11111111-2222-3333-4444-555555555555", 0, "auto", {}, {}},
                    {"11111111-2222-3333-4444-555555555555"}},
        SecretsCase{
            "vless_reality_not_secret", p::Vless{"uuid-v", std::nullopt, {}, tls_with_reality()}, {"uuid-v"}},
        SecretsCase{"trojan", p::Trojan{"tpass", {}, {}}, {"tpass"}},
        SecretsCase{
            "hysteria2", p::Hysteria2{"hp", "salamander", "obfspass", {}, {}, {}}, {"obfspass", "hp"}},
        SecretsCase{"tuic_equal_length_keeps_order",
                    p::Tuic{"abcd", "wxyz", {}, {}, {}},
                    {"YWJjZDp3eHl6", "abcd", "wxyz"}},
        SecretsCase{"tuic_equal_length_not_text_order",
                    p::Tuic{"wxyz", "abcd", {}, {}, {}},
                    {"d3h5ejphYmNk", "wxyz", "abcd"}},
        SecretsCase{"wireguard",
                    p::WireGuard{"privkey=", "peer-public", "psk==", {"10.0.0.2/32"}, {}, {}},
                    {"privkey=", "psk=="}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Secrets, OnlyNeighboursAreDeduplicated) {
    // Equal texts that end up side by side after the sort fold into one.
    auto list = secrets(p::Shadowsocks{"m", "aaaa", std::nullopt, "aaaa"});
    EXPECT_EQ(list, (std::vector<std::string>{"aaaa"}));
    // Different texts of equal length keep their collection order.
    auto distinct = secrets(p::Hysteria2{"aaaa", std::nullopt, "bbbb", {}, {}, {}});
    EXPECT_EQ(distinct, (std::vector<std::string>{"aaaa", "bbbb"}));
}

TEST(Secrets, OfAProxyIgnoresNameAndServer) {
    model::Proxy proxy{"my name", "server.example", 443, p::Trojan{"secret-pass", {}, {}}};
    EXPECT_EQ(secrets(proxy), (std::vector<std::string>{"secret-pass"}));
}

struct RedactCase {
    const char* name;
    std::vector<std::string> secrets;
    std::string text;
    std::string expected;
};

class RedactTest : public testing::TestWithParam<RedactCase> {};

TEST_P(RedactTest, MasksEveryWrittenForm) {
    const auto& c = GetParam();
    EXPECT_EQ(redact(c.text, c.secrets), c.expected);
}

// A list prepared once masks each text it is used for as the list does.
TEST_P(RedactTest, PreparedOnceMasksAsTheList) {
    const auto& c = GetParam();
    const SecretMatcher prepared(c.secrets);
    for (int time = 0; time < 2; ++time) EXPECT_EQ(redact(c.text, prepared), c.expected) << time;
}

INSTANTIATE_TEST_SUITE_P(
    Forms, RedactTest,
    testing::Values(
        RedactCase{"plain", {"hunter2"}, "auth failed for hunter2 at x", "auth failed for *** at x"},
        RedactCase{"every_occurrence", {"abcdefgh"}, "abcdefgh-abcdefgh-aabcdefgh", "***-***-a***"},
        // "-" and "." join a word, as in a host's name.
        RedactCase{"short_only_alone", {"ab"}, "ab:ab/aab ab-c c.ab", "***:***/aab ab-c c.ab"},
        // Hits that overlap are one mask: nothing of the secret is left beside it.
        RedactCase{"overlapping_hits_one_mask", {"aaaaaaaa"}, "aaaaaaaaa", "***"},
        RedactCase{"percent_in_url", {"p w@x"}, "socks5://u:p%20w%40x@host:1080", "socks5://u:***@host:1080"},
        RedactCase{"percent_non_ascii_bytes", {"mậtkhẩu"}, "x=m%E1%BA%ADtkh%E1%BA%A9u", "x=***"},
        RedactCase{"json_escaped_quote", {"a\"b"}, R"({"password":"a\"b"})", R"({"password":"***"})"},
        RedactCase{"json_trailing_quote_with_its_escape", {"ab\""}, R"({"p":"ab\""})", R"({"p":"***"})"},
        RedactCase{"json_backslash", {"c:\\k"}, R"("c:\\k")", R"("***")"},
        RedactCase{"json_control_char", {"a\tb"}, R"("a\tb")", R"("***")"},
        RedactCase{"longer_first", {"pass-and-more", "pass"}, "pass-and-more pass", "*** ***"},
        RedactCase{"not_present", {"zzz"}, "nothing here", "nothing here"},
        RedactCase{"empty_list", {}, "text", "text"},
        RedactCase{"empty_secret_ignored", {""}, "text", "text"},
        RedactCase{"unicode_untouched_elsewhere", {"k"}, "lỗi k", "lỗi ***"},
        // The engine and the HTTP client write a password in Base64 too, in either alphabet, padded or not,
        // and escaped in JSON; a short one's Base64 is left, as the secret itself would be inside words.
        RedactCase{"base64", {"hunter2"}, "token aHVudGVyMg== refused", "token *** refused"},
        RedactCase{"base64_unpadded", {"hunter2"}, "token aHVudGVyMg refused", "token *** refused"},
        RedactCase{"base64_url", {"p>?>"}, "x cD4/Pg== y cD4_Pg z", "x *** y *** z"},
        RedactCase{"base64_json_escaped", {"p>?>"}, R"({"t":"cD4\/Pg=="})", R"({"t":"***"})"},
        // A short one's padded Base64 is a token no word spells; unpadded or inside a word it stays.
        RedactCase{"base64_short_padded", {"pw"}, "cHc= cHc xcHc= cHc=x", "*** cHc xcHc= cHc=x"},
        // After a lone ":" (Basic credentials with no user), and for a long secret inside a longer Base64
        // text at each offset into a group of three: the characters that share bits with the bytes around it
        // stay. A short one is a token of its own or nothing.
        RedactCase{"base64_after_colon", {"hunter2"}, "Basic Omh1bnRlcjI=", "Basic ***"},
        RedactCase{"base64_offset_0_inside",
                   {"hunter22"},
                   "a aHVudGVyMjIhPw== b aHVudGVyMjIhPw",
                   // "I" spells the secret's last bits and the zero bits after it as its own Base64 ends.
                   "a ***hPw== b ***hPw"},
        RedactCase{"base64_offset_1_inside",
                   {"hunter22"},
                   "x YWh1bnRlcjIyIT8= YWh1bnRlcjIyIT8",
                   "x YW***IT8= YW***IT8"},
        RedactCase{"base64_offset_2_inside",
                   {"hunter22"},
                   "x YWJodW50ZXIyMiE/ YWJodW50ZXIyMiE_",
                   "x YWJ***iE/ YWJ***iE_"},
        RedactCase{"base64_offset_1_at_end", {"hunter22"}, "Basic YWJjOmh1bnRlcjIy", "Basic YWJj***"},
        RedactCase{"base64_offset_2_at_end", {"hunter22"}, "Basic YTpodW50ZXIyMg==", "Basic YTp***"},
        RedactCase{"base64_fewest_bytes_inside", {"abcdefgh"}, "x eGFiY2RlZmdofg==", "x eG***fg=="},
        RedactCase{"base64_seven_inside_left", {"hunter2"}, "x YWh1bnRlcjJ+Pw==", "x YWh1bnRlcjJ+Pw=="},
        RedactCase{"base64_short_inside_left", {"abc"}, "x emFiYyEh", "x emFiYyEh"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Redact, TuicUuidContainingPasswordIsMaskedWhole) {
    model::Proxy proxy{"t", "h", 1, p::Tuic{"uuid-with-pw-inside", "pw", {}, {}, {}}};
    auto list = secrets(proxy);
    EXPECT_EQ(redact("a uuid-with-pw-inside b pw c", list), "a *** b *** c");
}

// Key bytes in the forms the engine's texts give them: WireGuard's device settings in hex, a key written
// again in another Base64 variant.
TEST(Redact, KeysAreMaskedInEveryEncodingOfTheirBytes) {
    // 32 bytes 0x00..0x1f; the pre-shared key is 32 bytes 0xfb 0xff ...
    const std::string priv = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";
    const std::string priv_hex = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";
    const std::string psk = "+/////////////////////////////////////////8=";
    model::Proxy wg{
        "w", "h", 1,
        p::WireGuard{priv, "xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg=", psk, {"10.0.0.2/32"}, {}, {}}};
    auto list = secrets(wg);
    struct Case {
        std::string text;
        std::string expected;
    };
    const Case cases[] = {
        {"private_key=" + priv_hex + "\npublic_key=c53201", "private_key=***\npublic_key=c53201"},
        {"KEY " + std::string("000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F"), "KEY ***"},
        {"preshared_key=fbffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff",
         "preshared_key=***"},
        {"url-safe -_________________________________________8 and unpadded " + priv.substr(0, 43),
         "url-safe *** and unpadded ***"},
    };
    for (const auto& c : cases) EXPECT_EQ(redact(c.text, list), c.expected);

    // Each key of a Shadowsocks 2022 password on its own and in hex; other methods' passwords are plain text.
    const std::string k1 = "MQvkJTDmWMVA+363rNWYUw==", k2 = "AAECAwQFBgcICQoLDA0ODw==";
    auto ss = secrets(p::Shadowsocks{"2022-blake3-aes-128-gcm", k1 + ":" + k2, {}, {}});
    EXPECT_EQ(redact("key " + k2 + " hex 310be42530e658c540fb7eb7acd59853 " + k1, ss), "key *** hex *** ***");
    auto plain = secrets(p::Shadowsocks{"aes-128-gcm", k1, {}, {}});
    EXPECT_EQ(plain, (std::vector<std::string>{k1}));
}

// However few its bytes, a key's other encodings are masked like the key itself: a pre-shared key of 8 or 15
// bytes is refused by the engine, which echoes it in hex.
TEST(Redact, KeysOfAnyLengthAreMaskedInEveryEncoding) {
    struct Case {
        const char* name;
        std::string key;
        std::string text;
        std::string expected;
    };
    const Case cases[] = {
        {"8 bytes", "EBESExQVFhc=", "preshared_key=1011121314151617 | url-safe EBESExQVFhc end",
         "preshared_key=*** | url-safe *** end"},
        {"15 bytes", "oKGio6SlpqeoqaqrrK2u",
         "preshared_key=a0a1a2a3a4a5a6a7a8a9aaabacadae; A0A1A2A3A4A5A6A7A8A9AAABACADAE",
         "preshared_key=***; ***"},
        // One byte: its hex is two characters, masked like a secret of two characters, where they stand
        // alone.
        {"1 byte", "Cg==", "psk=0a at 10a", "psk=*** at 10a"},
        // No bytes to read from a key that is not Base64: the hex of its text is masked, as any secret's is;
        // a key this short is a token of its own, so a part of its hex is not.
        {"not Base64", "short!", "key short! 73686f727421 73686f72, 73686f7",
         "key *** *** 73686f72, 73686f7"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        model::Proxy wg{"w", "h", 1, p::WireGuard{"not.base64", "peer", c.key, {"10.0.0.2/32"}, {}, {}}};
        EXPECT_EQ(redact(c.text, secrets(wg)), c.expected);
    }
}

// A text cut before it could be masked: what it holds of a secret at its end is masked too, in any of the
// secret's written forms.
TEST(Redact, TheHeadOfACutTextLosesASecretCutInTwo) {
    const std::vector<std::string> list = {"p w@x-long", "short"};
    struct Case {
        std::string text;
        std::string expected;
    };
    const Case cases[] = {
        {"auth p w@x-long and p w@x", "auth *** and ***"},
        {"auth p w@x-long and p", "auth *** and ***"},
        {"url u:p%20w%4", "url u:***"},
        {"sho", "***"},
        {"auth short, then x", "auth ***, then x"},
        {"nothing", "nothing"},
    };
    for (const auto& c : cases) EXPECT_EQ(redact_head(c.text, list), c.expected) << c.text;
    EXPECT_EQ(redact_head("anything", {}), "anything");
}

// The same prepared list for many texts, cut or whole: the starts of secrets at a cut, a "+" for a space.
TEST(Redact, OnePreparedListForManyTexts) {
    const SecretMatcher prepared({"p w@x-long", "short"});
    struct Case {
        std::string text;
        std::string expected;
    };
    const Case cases[] = {
        {"auth p w@x-long and p", "auth *** and ***"},
        {"url u:p%20w%4", "url u:***"},
        {"auth p+w@x-long", "auth ***"},
        {"sho", "***"},
        {"nothing", "nothing"},
    };
    for (const auto& c : cases) EXPECT_EQ(redact_head(c.text, prepared), c.expected) << c.text;
    EXPECT_EQ(redact("short p+w@x-long shorter", prepared), "*** *** shorter");
    EXPECT_EQ(redact_head("anything %4", SecretMatcher(std::vector<std::string>{})), "anything %4");
}

// The engine prints a password the ways a Go program writes it: percent-encoded in lower case, with "+" for
// a space, with some reserved characters left, JSON-escaped with "\u003c", "\u00e9" or "\/". Each spelling is
// masked whole with the escapes that make it, and where a cut text ends inside one, what it holds is masked.
TEST(Redact, EverySpellingOfASecret) {
    const std::string password = testkit::awkward_password(300);
    const std::vector<std::string> list = {password};
    for (const auto& spelling : testkit::spellings()) {
        SCOPED_TRACE(spelling.name);
        const std::string spelled = spelling.spell(password);
        ASSERT_NE(spelled, password);
        EXPECT_EQ(redact("auth " + spelled + " refused", list), "auth *** refused");
        EXPECT_EQ(redact(spelled + spelled + "|" + spelled, list), "******|***");
        EXPECT_EQ(redact_with_urls("x " + spelled + " y", list), "x *** y");
        for (std::size_t n : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{7},
                              spelled.size() / 2, spelled.size() - 2, spelled.size() - 1})
            EXPECT_EQ(redact_head("auth " + spelled.substr(0, n), list), "auth ***") << n;
    }
}

// A text, the secrets to mask in it and what is left.
struct TextCase {
    std::string text;
    std::vector<std::string> secrets;
    std::string expected;
};

// Escapes are read as they spell: those that spell no secret, broken ones and escaped backslashes stay.
TEST(Redact, EscapesAreReadAsTheySpell) {
    const TextCase cases[] = {
        {R"(path %2Fetc\u002f and 100% done)", {"hunter2"}, R"(path %2Fetc\u002f and 100% done)"},
        {R"(a \uD83D alone, \q, %zz, \u12)", {"hunter2"}, R"(a \uD83D alone, \q, %zz, \u12)"},
        {"hunter+2 hunter%202", {"hunter 2"}, "*** ***"},
        {"pass+word pass%2bword", {"pass word"}, "*** pass%2bword"},
        {R"(\\u0041bc)", {"Abc"}, R"(\\u0041bc)"},
        {R"(\ud83d\ude00!)", {"😀!"}, "***"},
        {"p%C3%A9%2f%2F", {"pé//"}, "***"},
    };
    for (const auto& c : cases) EXPECT_EQ(redact(c.text, c.secrets), c.expected) << c.text;
    // An escape the cut split at the end of a text is masked with the start of the secret before it.
    EXPECT_EQ(redact_head(R"(key p\u00)", {"pé-secret"}), "key ***");
    EXPECT_EQ(redact_head("key p%c", {"pé-secret"}), "key ***");
    EXPECT_EQ(redact_head("done", {"pé-secret"}), "done");
}

TEST(Redact, SeveralProxiesSecretsLongestFirst) {
    EXPECT_EQ(longest_first({"pw", "", "uuid-with-pw", "abcd", "wxyz", "abcd", "pw"}),
              (std::vector<std::string>{"uuid-with-pw", "abcd", "wxyz", "abcd", "pw"}));
    auto list = longest_first({"pw", "uuid-with-pw"});
    EXPECT_EQ(redact("a uuid-with-pw b", list), "a *** b");
}

// For the texts the GUI shows: the listed secrets in every form, then the user information of any URL.
TEST(Redact, WithUrlsAlsoMasksUrlCredentials) {
    const TextCase cases[] = {
        {"dial socks5://user:pa@ss@10.0.0.1:1080/x failed", {}, "dial socks5://***@10.0.0.1:1080/x failed"},
        {"a http://host/path@x b", {}, "a http://host/path@x b"},
        {"x://u@h y://v@w", {}, "x://***@h y://***@w"},
        {R"({"username":"alice.user","password":"p\"w/1+2 z"})",
         {"p\"w/1+2 z", "alice.user"},
         R"({"username":"***","password":"***"})"},
        {"pw ab and abcabc", {"abc", "ab"}, "pw *** and abcabc"},
        {"pw abcd and abcdabcd", {"abcd"}, "pw *** and abcdabcd"},
        {"no scheme user@host", {}, "no scheme user@host"},
    };
    for (const auto& c : cases) EXPECT_EQ(redact_with_urls(c.text, c.secrets), c.expected) << c.text;
}

// The checker's probes' texts take the same rule as the GUI's: URL user info up to the last "@" of an
// authority, then the listed secrets in every spelling, those of 3 characters or fewer only where they stand
// alone.
TEST(RedactProbe, UserInfoAndSecrets) {
    const TextCase cases[] = {
        {"socks5h://user:p@ss@host:1/x", {}, "socks5h://***@host:1/x"},
        {"(http://a:b@h) and http://h2/", {}, "(http://***@h) and http://h2/"},
        {"x://a@b)c@d", {}, "x://***@d"},
        {"proxy said p%40ss%2fword for alice", {"p@ss/word", "alice"}, "proxy said *** for ***"},
        {"bad reply P\\u0040ss/word", {"P@ss/word"}, "bad reply ***"},
        {"see \"http://u:v@h\" now", {}, "see \"http://***@h\" now"},
        {"no url a@b", {}, "no url a@b"},
        {"abc abcd abcdabcd", {"abc", "abcd"}, "*** *** abcdabcd"},
        {"mật khẩu mật", {"mật"}, "*** khẩu ***"},
        {"mậtkhẩu khẩumật", {"mật"}, "mậtkhẩu khẩumật"},
        {"mậtk mậtk", {"mậtk"}, "*** ***"},
        {"aaaaa", {"aaaa"}, "aaaaa"},
        {"aaaaaaaaa", {"aaaaaaaa"}, "***"},
        // Four bytes that are no UTF-8 are four characters (one U+FFFD each), so they are masked.
        {"k \x80\x80\x80\x80 k", {"\x80\x80\x80\x80"}, "k *** k"},
    };
    for (const auto& c : cases) EXPECT_EQ(redact_with_urls(c.text, c.secrets), c.expected) << c.text;
}

// One rule for the texts of the service, the checker and the GUI: a credential of a few characters, or a
// common word, goes where it stands alone and never takes a piece of another word with it; the product's own
// words before a cause stay readable whatever the secrets.
TEST(Redact, ShortAndCommonWordCredentialsLeaveTheWordsReadable) {
    enum Text { Service, Checker, Shown };
    // Texts the product formats, a cause after its words.
    constexpr std::string_view kFormats[] = {"Kiểm tra cấu hình thất bại: {}",
                                             "Không tìm được cổng trống: {}",
                                             "sing-box dừng ngay khi khởi động (mã {}): {}"};
    struct Row {
        Text text;
        std::vector<std::string> secrets;
        std::string before;
        std::string after;
    };
    const std::string refused =
        "Kiểm tra cấu hình thất bại: dial tcp 10.0.0.1:1080: connect: connection refused; "
        "outbound/socks[proxy-de]";
    const Row rows[] = {
        {Service, {"u", "e"}, refused, refused},
        {Service, {"u", "e"}, refused + " user u", refused + " user ***"},
        {Service,
         {"de"},
         "Không tìm được cổng trống: de1.example.com as de",
         "Không tìm được cổng trống: de1.example.com as ***"},
        {Service,
         {"1080"},
         refused,
         "Kiểm tra cấu hình thất bại: dial tcp 10.0.0.1:***: connect: connection refused; "
         "outbound/socks[proxy-de]"},
        // The engine's tag beside its kind, and inside a longer word, is its own.
        {Service, {"proxy"}, refused, refused},
        {Service, {"proxy"}, refused + " socks[proxy] proxy", refused + " socks[proxy] ***"},
        {Service,
         {"hình", "lệ"},
         "Kiểm tra cấu hình thất bại: auth hình lệ",
         "Kiểm tra cấu hình thất bại: auth *** ***"},
        {Service, {"bại"}, "Kiểm tra cấu hình thất bại: bại", "Kiểm tra cấu hình thất bại: ***"},
        {Checker,
         {"u", "e"},
         "Failure when receiving data from the peer: user u refused",
         "Failure when receiving data from the peer: user *** refused"},
        {Checker,
         {"pw", "admin"},
         "socks: admin/pw rejected by de.example",
         "socks: ***/*** rejected by de.example"},
        {Checker, {"test"}, "test failed: latest testing test", "*** failed: latest testing ***"},
        {Checker, {"info", "user"}, "INFO[0000] username user info.", "INFO[0000] username *** ***."},
        {Shown,
         {"e", "de"},
         "dial de1.example.com: connection reset by e",
         "dial de1.example.com: connection reset by ***"},
        {Shown, {"a"}, "socks5://a:b@h.example failed a", "socks5://***@h.example failed ***"},
        // A text that does not begin with the product's words is masked whole.
        {Service, {"cdn.secret.example"}, "obfs-host=cdn.secret.example: exit 1", "obfs-host=***: exit 1"},
        {Service,
         {"e", "sing"},
         "sing-box dừng ngay khi khởi động (mã 1): e sing refused",
         "sing-box dừng ngay khi khởi động (mã 1): *** *** refused"},
    };
    for (const auto& row : rows) {
        auto secrets = longest_first(row.secrets);
        std::string after = row.text == Service ? redact_after(row.before, kFormats, secrets)
                                                : redact_with_urls(row.before, secrets);
        EXPECT_EQ(after, row.after) << row.before;
    }
}

TEST(Redact, InputIsNotChanged) {
    const std::string text = "key=s3cret";
    auto out = redact(text, {"s3cret"});
    EXPECT_EQ(text, "key=s3cret");
    EXPECT_EQ(out, "key=***");
}

}  // namespace
}  // namespace kavrel::redact
