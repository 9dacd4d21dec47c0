/*
 * Checks the helpers that turn imported text into proxies or refusals, mostly by running tables of
 * input and expected result through one function. The early tests cover raw text: trimming,
 * cutting, percent and Base64 decoding, and splitting into lines. The later ones cover what is
 * built from it: a server, a host and port pair, a query value, a named proxy and the recorded
 * outcome. Failures are compared as ImportLineError values or by their Vietnamese text, so
 * rewording a message breaks tests here. The tests share no state; the last one fills a Recorder
 * of its own, where the order of the calls matters.
 */
#include <gtest/gtest.h>

#include <string>

#include "kavrel/import/common.hpp"
#include "kavrel/import/outcome.hpp"
#include "kavrel/import/text.hpp"
#include "kavrel/model/identity.hpp"

namespace kavrel::import {
namespace {

using K = ImportLineError::Kind;

// The kind given to vouch() decides whether a value is shown: the same "0" is named as a Port and
// masked as Text. A closing ellipsis stays outside the mask, so a reader can still tell that the
// value was cut.
TEST(ImportText, ErrorTextsOfEveryKind) {
    struct Case {
        ImportLineError e;
        std::string text;
    } cases[] = {
        {error(K::EmptyOrComment), "dòng trống hoặc chú thích"},
        {error(K::TooLong), "dòng quá dài"},
        {error(K::UnknownFormat), "không nhận ra định dạng"},
        {unsupported("ftp"), "chưa hỗ trợ: ftp"},
        {missing("cổng"), "thiếu cổng"},
        {bad_port(vouch(redact::Vouch::Port, "0")), "cổng không hợp lệ: 0"},
        {bad_port(vouch(redact::Vouch::Text, "0")), "cổng không hợp lệ: ***"},
        {bad_server(vouch(redact::Vouch::Text, "a b")), "máy chủ không hợp lệ: ***"},
        {bad_server(vouch(redact::Vouch::Text, "a b\u2026")), "máy chủ không hợp lệ: ***\u2026"},
        {bad_uuid(), "UUID không hợp lệ"},
        {bad_ss_method(vouch(redact::Vouch::Word, "AES-256-CFB8")),
         "phương thức Shadowsocks không hỗ trợ: AES-256-CFB8"},
        {bad_ss_method(vouch(redact::Vouch::Word, "x")), "phương thức Shadowsocks không hỗ trợ: ***"},
        {bad_wireguard_key("PrivateKey"), "khoá WireGuard PrivateKey không hợp lệ (cần base64 32 byte)"},
        {bad_base64(), "base64 không hợp lệ"},
        {other("JSON không hợp lệ"), "JSON không hợp lệ"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.e.text(), c.text);
    // Pins the number of the enum value, which the table above can't notice: a kind added or
    // removed before Other shifts it.
    EXPECT_EQ(static_cast<int>(K::Other), 11);
}

// The white space beyond ASCII takes two or three bytes in UTF-8, so trimming has to match whole
// characters, not single bytes.
TEST(ImportText, TrimUsesEveryUnicodeWhiteSpace) {
    EXPECT_EQ(trim("\t\n\v\f\r x \u0085\u00A0\u1680\u2000\u200A\u2028\u2029\u202F\u205F\u3000"), "x");
    EXPECT_EQ(trim("\u200Bx"), "\u200Bx");  // zero width space is not White_Space
    EXPECT_EQ(trim(" \u00A0 "), "");
    // A run of leading marks goes as a whole, while one after the text stays as content.
    EXPECT_EQ(strip_bom("\uFEFF\uFEFFa\uFEFF"), "a\uFEFF");
}

// The ellipsis counts toward the limit: four characters cut to 3 keep two and the mark. The "à"
// row is ten bytes but five characters, so a limit of 4 leaves three letters and the mark;
// counting bytes would split a letter.
TEST(ImportText, CutCountsCharacters) {
    EXPECT_EQ(cut_chars("abc", 3), "abc");
    EXPECT_EQ(cut_chars("abcd", 3), "ab\u2026");
    EXPECT_EQ(cut_chars("ààààà", 4), "ààà\u2026");
    EXPECT_EQ(cut_chars(std::string(121, 'x'), 120), std::string(119, 'x') + "\u2026");
}

// An escape without two hex digits stays as written, and "+" stays a plus instead of becoming a
// space as in form data.
TEST(ImportText, PercentDecoding) {
    EXPECT_EQ(percent_decode("a%3Ab%3a"), "a:b:");
    EXPECT_EQ(percent_decode("100%"), "100%");
    EXPECT_EQ(percent_decode("%zz+%2"), "%zz+%2");
    EXPECT_EQ(percent_decode("%E2%9C%93"), "\u2713");
    EXPECT_EQ(percent_decode("%FF"), "\uFFFD");
}

// Invalid bytes become U+FFFD, one for each longest start of a well-formed character, so a character cut
// off by a truncated link shows as one replacement, not one per byte.
TEST(ImportText, PercentDecodingReplacesEachBrokenSequenceOnce) {
    // Whether a byte continues a character depends on its lead. E2 9C is a sound start, so
    // "%E2%9Cx" gives one mark and then x. After E0 the second byte must be A0 or above, so in E0
    // 80 80 the lead stands alone and each 80 is broken by itself: three marks.
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"%E2%9C", "\uFFFD"},
        {"%F0%9F%98", "\uFFFD"},
        {"%F0%9F%98a", "\uFFFDa"},
        {"%E2%9Cx%E2%9C%93", "\uFFFDx\u2713"},
        {"%E2%9C%E2%9C%93", "\uFFFD\u2713"},
        {"%F0%9F%98%80", "\U0001F600"},
        {"%C3", "\uFFFD"},
        {"%C3%A9%C3", "\u00E9\uFFFD"},
        {"%80", "\uFFFD"},
        {"%80%80", "\uFFFD\uFFFD"},
        {"%FF%FE", "\uFFFD\uFFFD"},
        {"%C0%AF", "\uFFFD\uFFFD"},                    // overlong lead, then a lone continuation
        {"%E0%80%80", "\uFFFD\uFFFD\uFFFD"},           // overlong
        {"%ED%A0%80", "\uFFFD\uFFFD\uFFFD"},           // a surrogate
        {"%F4%90%80%80", "\uFFFD\uFFFD\uFFFD\uFFFD"},  // beyond U+10FFFF
        {"%F5%80", "\uFFFD\uFFFD"},
        {"%E1%80%41", "\uFFFDA"},
    };
    for (const auto& c : cases) EXPECT_EQ(percent_decode(c.in), c.out) << c.in;
}

// Both alphabets, blanks and missing or extra padding are accepted, but input that holds no data
// is an error, not an empty result. "-_8" is 62, 63, 60, whose first 16 bits are FB FF. "YR" is
// 24, 17: the first eight bits make "a" and the last four are dropped. A fifth character brings
// six bits, too few for a byte.
TEST(ImportText, LenientBase64) {
    struct Case {
        std::string in;
        std::optional<std::string> out;
    } cases[] = {
        {"YWJj", "abc"},
        {"YWJj\n", "abc"},
        {"YW Jj==", "abc"},
        {"-_8", std::string("\xfb\xff", 2)},
        {"YQ", "a"},
        {"YR", "a"},  // stray low bits ignored
        {"====", std::nullopt},
        {"", std::nullopt},
        {"YW*j", std::nullopt},
        {"YWJjZ", std::nullopt},  // one character left over
    };
    for (const auto& c : cases) {
        auto r = decode_base64(c.in);
        if (c.out) {
            ASSERT_TRUE(r) << c.in;
            EXPECT_EQ(*r, *c.out) << c.in;
        } else {
            ASSERT_FALSE(r) << c.in;
            EXPECT_EQ(r.error(), bad_base64());
        }
    }
}

// A final line end opens no further line, and "\r" is dropped only as part of "\r\n". nth_line
// counts from 1, takes 0 as the first line and gives an empty text past the end.
TEST(ImportText, LinesAndNthLine) {
    EXPECT_EQ(split_lines("a\r\nb\n\nc\n"), (std::vector<std::string_view>{"a", "b", "", "c"}));
    EXPECT_TRUE(split_lines("").empty());
    EXPECT_EQ(split_lines("a\r"), (std::vector<std::string_view>{"a\r"}));
    EXPECT_EQ(nth_line("one\ntwo\nthree", 5), "");
    EXPECT_EQ(nth_line("one\ntwo\nthree", 0), "one");
    EXPECT_EQ(nth_line("one\r\ntwo\nthree", 2), "two");
}

// The length limit is 253; a longer name is cut to 60 characters, mark included, before it goes
// into the error. Brackets come off before the test for emptiness, so "[]" is a missing server,
// not a bad one.
TEST(ImportText, ServerRule) {
    struct Case {
        std::string in;
        std::expected<std::string, ImportLineError> out;
    } cases[] = {
        {" example.com ", "example.com"},
        {"[2001:db8::1]", "2001:db8::1"},
        {"fe80::1%eth0", "fe80::1%eth0"},
        {"máy-chủ_1.vn", "máy-chủ_1.vn"},
        {std::string(253, 'a'), std::string(253, 'a')},
        {std::string(254, 'a'),
         std::unexpected(bad_server(vouch(redact::Vouch::Text, std::string(59, 'a') + "\u2026")))},
        {"", std::unexpected(missing("máy chủ"))},
        {"[]", std::unexpected(missing("máy chủ"))},
        {"2001:db8::1::2", std::unexpected(bad_server(vouch(redact::Vouch::Text, "2001:db8::1::2")))},
        {"a b", std::unexpected(bad_server(vouch(redact::Vouch::Text, "a b")))},
        {"a/b", std::unexpected(bad_server(vouch(redact::Vouch::Text, "a/b")))},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_server(c.in), c.out) << c.in;
}

// The host keeps its brackets and blanks, which parse_server removes. An IPv6 address without
// brackets is refused because its last group can't be told from a port: "2001:db8::1:443" is
// itself a whole address.
TEST(ImportText, SplitHostPort) {
    auto hp = split_host_port("[2001:db8::1]:443");
    ASSERT_TRUE(hp);
    EXPECT_EQ(hp->host, "[2001:db8::1]");
    EXPECT_EQ(hp->port, "443");
    EXPECT_FALSE(split_host_port("2001:db8::1:443"));
    EXPECT_FALSE(split_host_port("[::1]443"));
    EXPECT_FALSE(split_host_port("host"));
    hp = split_host_port(" h : 1 ");
    ASSERT_TRUE(hp);
    EXPECT_EQ(hp->host, " h ");
}

// A blank value counts as absent. The query has sni before peer, yet asking for peer and then sni
// gives "y", so the first filled pair of the query is not simply taken.
TEST(ImportText, QueryValueSkipsBlankValues) {
    QueryPairs q{{"SNI", ""}, {"sni", " x "}, {"peer", "y"}};
    EXPECT_EQ(query_value(q, {"sni"}), "x");
    EXPECT_EQ(query_value(q, {"peer", "sni"}), "y");
    EXPECT_EQ(query_value(q, {"servername"}), std::nullopt);
}

// Control characters are removed from inside the name too, and a long name ends at 128 characters,
// mark included. A blank or absent name falls back to the type and the endpoint, with an IPv6 host
// in brackets so that its port stays distinct.
TEST(ImportText, MakeProxyCleansTheName) {
    model::protocol::Socks5 s{};
    EXPECT_EQ(make_proxy("\u2713 My\x01Proxy\u0085 ", "h", 1, s).name, "\u2713 MyProxy");
    EXPECT_EQ(make_proxy(std::string(200, 'n'), "h", 1, s).name, std::string(127, 'n') + "\u2026");
    EXPECT_EQ(make_proxy("   ", "1.2.3.4", 1080, s).name, "socks5 1.2.3.4:1080");
    EXPECT_EQ(make_proxy(std::nullopt, "::1", 80, s).name, "socks5 [::1]:80");
}

TEST(ImportText, RecordDropsRepeatsAndCutsFailureText) {
    Recorder rec;
    model::protocol::Socks5 s{};
    record_line(rec, 1, "", make_proxy("a", "Host", 1, s));
    record_line(rec, 2, "", make_proxy("b", "host", 1, s));
    record_line(rec, 3, "", make_proxy("c", "host", 2, s));
    // The reader took the long host and the port beside it.
    const std::string source = "\uFEFF  " + std::string(130, 'h') + ".example:99999  ";
    std::string_view view = source;
    // The offsets are bytes in the raw source: three for the mark and two blanks put the host at
    // 5, its 138 bytes end at the colon at 143, and the port starts at 144. The recorded text
    // begins after the mark and blanks and keeps 120 characters before the ellipsis.
    record_line(rec, 4, source,
                with_taken(missing("cổng"), taken({}, view.substr(5, 138), view.substr(144, 5))));
    ASSERT_EQ(rec.outcome.proxies.size(), 2u);
    EXPECT_EQ(rec.outcome.proxies[0].name, "a");
    EXPECT_EQ(rec.outcome.duplicates, 1u);
    ASSERT_EQ(rec.outcome.failures.size(), 1u);
    EXPECT_EQ(rec.outcome.failures[0].line, 4u);
    EXPECT_EQ(rec.outcome.failures[0].text, std::string(120, 'h') + "\u2026");
    EXPECT_EQ(rec.outcome.failures[0].reason, "thiếu cổng");
}

}  // namespace
}  // namespace kavrel::import
