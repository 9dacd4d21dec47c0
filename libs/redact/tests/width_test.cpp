// How wide a mask is, judged both ways: engine lines × secrets of every length (ASCII and beyond) × the
// spellings a Go program prints them in × whole or cut over lines. No spelling of a secret shows (a long
// one: no run of eight of its bytes in any case; a short one: not as a token of its own, in its own case),
// and the engine's own words around it stay as they were, whole characters only.
#include <gtest/gtest.h>

#include "../src/spellings.hpp"
#include "kavrel/redact/mask.hpp"
#include "kavrel/redact/matcher.hpp"
#include "kavrel/testkit/spellings.hpp"
#include "kavrel/text/ascii.hpp"
#include "kavrel/text/base64.hpp"
#include "kavrel/text/chars.hpp"
#include "kavrel/text/hex.hpp"
#include "kavrel/text/utf8.hpp"

namespace kavrel::redact {
namespace {

// Lines the engine prints, holding words a short secret could be taken out of: its level in upper case, the
// outbound's tag beside its kind, words that hold a secret's letters, a number that is the hex of "a".
const std::string kEngineLines[] = {
    "INFO[0000] outbound/socks[proxy]: dial tcp 10.0.0.1:1080: connect: connection refused",
    "ERROR[0042] inbound/mixed[mixed-in]: username from latest testing: INFO PROXY k9zk [proxy-de] 61 ms",
    "WARN[0001] router: sniffed protocol: tls, domain: de1.example.com, fe80::1",
};

struct Secret {
    std::string text;
    std::string upper;  // its letters upper-cased, for a long one
};

const Secret kSecrets[] = {
    {"a", ""},
    {"ab", ""},
    {"k9z", ""},
    {"mật", ""},
    {"info", ""},
    {"proxy", ""},
    {"hầm-bí7", ""},
    {"S3cretPassw0rd-xyz", "S3CRETPASSW0RD-XYZ"},
    {"pässwörd-ünï", "PÄSSWÖRD-ÜNÏ"},
};

struct Spelled {
    std::string name, text;
    bool escaped = false;  // the secret's characters escaped: its runs are runs of the text it reads as
};

// The spellings the rule takes for the secret: a short one's byte forms from two bytes, its Base64 and
// Base32 padded always and unpadded from three characters; its escapes always.
std::vector<Spelled> spelled(const Secret& secret) {
    const std::string& s = secret.text;
    const bool is_long = !is_short(s);
    std::vector<Spelled> out = {{"as written", s}};
    if (!secret.upper.empty()) {
        out.push_back({"upper case", secret.upper});
        out.push_back({"lower case", text::ascii_lower(s)});
    }
    for (const auto& spelling : testkit::spellings())
        if (auto t = spelling.spell(s); t != s) out.push_back({spelling.name, t, true});
    if (s.size() >= 2) {
        out.push_back({"hex", text::to_hex(s)});
        out.push_back({"HEX", text::to_hex(s, text::HexCase::upper)});
        out.push_back({"hex with blanks", testkit::byte_list(s, "", " ", false)});
        out.push_back({"[]byte %v", "[" + testkit::byte_list(s, "", " ", true) + "]"});
        out.push_back({"[]byte with commas", "[" + testkit::byte_list(s, "", ", ", true) + "]"});
        out.push_back({"colon hex", testkit::byte_list(s, "", ":", false)});
        out.push_back({"colon HEX", testkit::byte_list(s, "", ":", false, true)});
        out.push_back({"comma hex", testkit::byte_list(s, "", ",", false)});
        out.push_back({"0x list", testkit::byte_list(s, "0x", ",", false)});
        out.push_back({"0x list with blanks", testkit::byte_list(s, "0x", ", ", false)});
    }
    // Below three characters only padded: "YQ==" is a token no word spells, "YQ" is two letters.
    out.push_back({"Base32", testkit::base32(s, true)});
    out.push_back({"Base64", text::encode_base64(s)});
    out.push_back({"Basic with no user", text::encode_base64(":" + s)});
    if (is_long || text::take_chars(s, 2).size() < s.size()) {
        out.push_back({"Base32 unpadded", testkit::base32(s, false)});
        out.push_back({"base32 lower case", text::ascii_lower(testkit::base32(s, true))});
        out.push_back({"Base64 URL unpadded", text::encode_base64(s, text::kBase64UrlUnpadded)});
    }
    return out;
}

std::string compact_lower(std::string_view s) {
    std::string out;
    for (char c : s)
        if (c != ' ' && c != '\n' && c != '\r' && c != '\t') out.push_back(text::ascii_lower(c));
    return out;
}

// What of the spelling the shown text gives away: a run of eight bytes of a long one (ASCII case and blanks
// aside; the upper-cased forms are judged as printed), or a short one whole as a token.
std::optional<std::string> shown(std::string_view text, std::string_view spelling, bool is_long) {
    if (is_long) {
        auto t = compact_lower(text), p = compact_lower(spelling);
        for (std::size_t i = 0; i + kWindow <= p.size(); ++i)
            if (t.find(p.substr(i, kWindow)) != std::string::npos) return p.substr(i, kWindow);
        return std::nullopt;
    }
    for (auto at = text.find(spelling); at != std::string_view::npos; at = text.find(spelling, at + 1))
        if (stands_alone(text, at, spelling.size())) return std::string(spelling);
    return std::nullopt;
}

// How a spelling is cut over lines: in two, three or seven parts, the first cut at every place and the rest
// even; 0 for a character a line.
const std::size_t kWays[] = {2, 3, 7, 0};

// Where to cut the spelling into `ways` lines, the first cut at `first`: each cut moved on to where a
// character starts and no escape is open (a program breaks a line between escapes, never inside one). None
// where the parts would not be as many, none of them empty.
std::vector<std::size_t> cuts_of(std::string_view s, std::size_t ways, std::size_t first) {
    auto can_cut = [&](std::size_t at) {
        if ((static_cast<unsigned char>(s[at]) & 0xC0) == 0x80) return false;
        auto none = [](std::string_view, std::size_t, std::size_t) {};
        return detail::read_escapes(s.substr(0, at), false, none) == std::string::npos;
    };
    std::vector<std::size_t> out;
    if (ways == 0) {
        for (std::size_t at = 1; at < s.size(); ++at)
            if (can_cut(at)) out.push_back(at);
        return out;
    }
    if (!can_cut(first)) return {};
    out.push_back(first);
    for (std::size_t i = 1; i + 1 < ways; ++i) {
        std::size_t at = first + (s.size() - first) * i / (ways - 1);
        while (at < s.size() && !can_cut(at)) ++at;
        if (at <= out.back() || at >= s.size()) return {};
        out.push_back(at);
    }
    return out;
}

// One secret printed in each spelling after each engine line, whole on one line and cut over two, three,
// seven lines or a character a line, read line by line as the runner reads the engine: the lines joined for
// the user show nothing of it, and the engine's words before and after it are whole.
TEST(MaskWidth, EngineLinesBySecretsBySpellingsByCuts) {
    for (const auto& secret : kSecrets) {
        const bool is_long = !is_short(secret.text);
        const SecretMatcher matcher({secret.text});
        for (const auto& spelling : spelled(secret)) {
            for (const auto& engine : kEngineLines) {
                SCOPED_TRACE(secret.text + " | " + spelling.name + ": " + spelling.text);
                const std::string before = engine + " auth ", after = " refused";
                // Whole.
                auto whole = matcher.mask(before + spelling.text + after);
                EXPECT_EQ(shown(whole, spelling.text, is_long), std::nullopt) << whole;
                EXPECT_TRUE(whole.starts_with(before + "***") && whole.ends_with("***" + after)) << whole;
                EXPECT_TRUE(text::valid_utf8(whole)) << whole;
                for (std::size_t ways : kWays) {
                    for (std::size_t first = 1; first < spelling.text.size(); ++first) {
                        if (ways == 0 && first > 1) break;
                        const auto cuts = cuts_of(spelling.text, ways, first);
                        if (cuts.empty()) continue;
                        SCOPED_TRACE(::testing::Message() << ways << " ways from " << first);
                        std::vector<std::string> parts;
                        std::size_t from = 0;
                        for (auto at : cuts) {
                            parts.push_back(spelling.text.substr(from, at - from));
                            from = at;
                        }
                        parts.push_back(spelling.text.substr(from));
                        parts.front() = before + parts.front();
                        parts.back() += after;
                        // Read as the runner reads the engine; each mask a later line finds put in its place.
                        LineJoin join;
                        std::vector<std::string> got;
                        for (const auto& part : parts) {
                            auto line = matcher.mask_line(part, join);
                            for (auto [back, bytes] : join.previous_parts)
                                mask_end(got[got.size() - back], bytes);
                            got.push_back(std::move(line));
                        }
                        std::string joined, lines;
                        for (const auto& line : got) {
                            joined += line;
                            lines += (lines.empty() ? "" : " | ") + line;
                        }
                        // Read as the user reads it, the parts side by side: up to seven bytes of a long one
                        // may stay before the break, none of its runs.
                        if (is_long && spelling.escaped)
                            EXPECT_EQ(shown(detail::unescape(joined, false).text, secret.text, true),
                                      std::nullopt)
                                << lines;
                        else
                            EXPECT_EQ(shown(joined, spelling.text, is_long), std::nullopt) << lines;
                        EXPECT_TRUE(got.front().starts_with(before)) << lines;
                        EXPECT_TRUE(got.back().ends_with(after)) << lines;
                        EXPECT_TRUE(text::valid_utf8(lines)) << lines;
                        // A short one is masked on each line it is on, and nothing else is.
                        if (!is_long) {
                            std::vector<std::string> expected(got.size(), std::string(kMask));
                            expected.front() = before + std::string(kMask);
                            expected.back() = std::string(kMask) + after;
                            EXPECT_EQ(got, expected) << lines;
                        }
                    }
                }
            }
        }
        // With no secret printed, each engine line stays as it is.
        for (const auto& engine : kEngineLines) EXPECT_EQ(matcher.mask(engine), engine) << secret.text;
    }
}

// Secrets of signs or blanks only are tokens where a value is framed (quotes, "=", a blank beside a sign);
// a short secret is the whole token or nothing, in its own case.
TEST(MaskWidth, TokensOfSignsBlanksAndShortWords) {
    struct Case {
        std::string secret, text, expected;
    };
    const Case cases[] = {
        {" ", "a b  c   d", "a b  c   d"},
        {" ", R"({"password":" "})", R"({"password":"***"})"},
        {"\n", "line one\nline two", "line one\nline two"},
        {"\n", R"({"password":"\n"})", R"({"password":"***"})"},
        {"::", "dial [fe80::1]:443", "dial [fe80::1]:443"},
        {"::", "password=:: refused", "password=*** refused"},
        {"/", "outbound/socks a / b", "outbound/socks a *** b"},
        {"a", "61 6 a1 a-b a", "61 6 a1 a-b ***"},
        {"pw", "pw. pw-x pw%20 [pw] x[pw] pw[0]", "***. pw-x ***%20 [***] x[pw] pw[0]"},
        {"Pw4x", "Pw4x pw4x PW4X", "*** pw4x PW4X"},
        {"mật", "mật mậtkhẩu MẬT", "*** mậtkhẩu MẬT"},
        {"ab", "6162 [97 98] 61:62 0x61,0x62 YWI= MFRA====", "*** *** *** *** *** ***"},
        {"ab", "YWI YWI=x xYWI= mfra MFRA", "YWI YWI=x xYWI= mfra MFRA"},
        {"a", "YQ== OmE= ME====== YQ ME me", "*** *** *** YQ ME me"},
        {"k9z", "azl6 NM4XU=== nm4xu k9zk", "*** *** *** k9zk"},
    };
    for (const auto& c : cases) EXPECT_EQ(SecretMatcher({c.secret}).mask(c.text), c.expected) << c.secret;
}

// A long secret not in ASCII, printed upper-case, is masked whole and never cut inside a character.
TEST(MaskWidth, LongSecretFoldedByWholeCharacters) {
    const SecretMatcher matcher({"pässwörd-ünï"});
    EXPECT_EQ(matcher.mask("auth PÄSSWÖRD-ÜNÏ refused"), "auth *** refused");
    EXPECT_EQ(matcher.mask("auth PäSSwÖRD-ü refused"), "auth *** refused");
    EXPECT_EQ(matcher.mask("x ÄSSWÖRD y"), "x *** y");
    // Four characters of it are no run of eight bytes.
    EXPECT_EQ(matcher.mask("x ÄSSW y"), "x ÄSSW y");
}

}  // namespace
}  // namespace kavrel::redact
