// Rule values and bypass lines: canonical texts and refusal reasons, including the Linux application rule.
#include <gtest/gtest.h>

#include "kavrel/model/value.hpp"

namespace kavrel::model {
namespace {

// Turns a reason into a short name with a leading "!". That mark is how the tests tell a refusal
// from a canonical text, so no expected canonical text may begin with it.
std::string error_name(ValueError e) {
    // Indexed by the numeric value of the enumerator, so the order must match the declaration of
    // `ValueError`. An enumerator added or moved there needs the same change here.
    constexpr const char* names[] = {"Empty",      "TooLong",   "BadChar", "NotExe",
                                     "BadPackage", "BadDomain", "BadIp",   "DomainIsIp"};
    return std::string("!") + names[static_cast<int>(e)];
}

// Selects the parser under test. The first three go through `parse_rule_value` with the matching
// kind; bypass lines have a parser of their own, which works out the kind of target from the text.
enum class Fn { Domain, Ip, App, Bypass };

// The canonical text, or "!" and the reason.
std::string outcome(Fn fn, const std::string& text) {
    // Only a starting value, replaced in each case of the switch. An enumerator added without a
    // case would show up as "!Empty".
    std::expected<Target, ValueError> t = std::unexpected(ValueError::Empty);
    switch (fn) {
        case Fn::Domain:
            t = parse_rule_value(RuleKind::Domain, text);
            break;
        case Fn::Ip:
            t = parse_rule_value(RuleKind::Ip, text);
            break;
        case Fn::App:
            t = parse_rule_value(RuleKind::App, text);
            break;
        case Fn::Bypass:
            t = parse_bypass(text);
            break;
    }
    if (!t) return error_name(t.error());
    // Needs the original text as well as the target, because the target does not carry everything:
    // "*.example.com" and "example.com" give the same domain target, and only the text tells
    // whether to show the "*.".
    return display_value(text, *t);
}

// One value case. There is no name here, so GoogleTest numbers the cases by position, and
// inserting one shifts the numbers of those after it in the same instantiation.
struct Case {
    Fn fn;
    std::string input;
    std::string expected;
};

// With cases only numbered, this is what identifies one in a failure. The brackets make leading
// and trailing blanks visible; the number is the position in `Fn`, 0 for Domain up to 3 for
// Bypass.
void PrintTo(const Case& c, std::ostream* os) {
    *os << static_cast<int>(c.fn) << " [" << c.input << "]";
}

class Values : public testing::TestWithParam<Case> {};

// Shared by all the instantiations below, so each accepted input is also tested for stability
// without a case of its own.
TEST_P(Values, CanonicalTextOrReason) {
    const auto& c = GetParam();
    std::string got = outcome(c.fn, c.input);
    EXPECT_EQ(got, c.expected) << "input [" << c.input << "]";
    // A canonical text parses again to itself.
    if (!got.starts_with("!")) {
        EXPECT_EQ(outcome(c.fn, got), got);
    }
}

// One character over the 63 that a DNS label may have.
const std::string long_label(64, 'a');
// 125 letters and ".exe" make 129 characters, one more than an application name may have.
const std::string exe_129 = std::string(125, 'a') + ".exe";
// Four labels and "bü", which grows by six bytes when converted.
std::string long_idna_name(std::size_t last) {
    // The length in characters is 63 + 1 + 63 + 1 + 63 + 1 + `last` + 3, that is `last` + 195.
    // `last` must itself stay within 63 to be a valid label.
    return std::string(63, 'a') + "." + std::string(63, 'b') + "." + std::string(63, 'c') + "." +
           std::string(last, 'd') + ".bü";
}
std::string long_ascii_name(std::size_t last) {
    // The converted form of `long_idna_name` for the same `last`. The final label with its dot is
    // ten characters long, so the whole is `last` + 202. With 49 that is 251, and "*." brings it
    // to exactly 253, which fits. With 51 it is 253 already, and "*." would make 255, so the
    // stored text goes without it.
    return std::string(63, 'a') + "." + std::string(63, 'b') + "." + std::string(63, 'c') + "." +
           std::string(last, 'd') + ".xn--b-eha";
}
// 124 letters and ".exe" make exactly 128, the longest accepted name.
const std::string exe_128 = std::string(124, 'a') + ".exe";

// Checks common to all kinds, in the order trim, empty, length, characters. 253 letters between
// two blanks are 255 characters, yet the answer is BadDomain and not TooLong, since only 253
// remain after trimming. U+0085 counts as white space at the end but as a bad character inside.
// The literal "a\x01" is split from "b.com" because the hex escape would otherwise take in the b
// as another digit.
INSTANTIATE_TEST_SUITE_P(
    Opening, Values,
    testing::Values(Case{Fn::Domain, "", "!Empty"}, Case{Fn::Domain, " \t\u3000\u00a0", "!Empty"},
                    Case{Fn::Ip, "\u2003", "!Empty"}, Case{Fn::Domain, std::string(254, 'a'), "!TooLong"},
                    Case{Fn::Domain, " " + std::string(253, 'a') + " ", "!BadDomain"},  // trimmed first
                    Case{Fn::App, std::string(254, '\x01'), "!TooLong"},  // length before characters
                    Case{Fn::Domain,
                         "a\x01"
                         "b.com",
                         "!BadChar"},
                    Case{Fn::Domain, "a\x7f.com", "!BadChar"}, Case{Fn::Domain, "a\u0085b.com", "!BadChar"},
                    Case{Fn::Domain, "a\u0085", "a"}, Case{Fn::Bypass, "a\xff.com", "!BadChar"},
                    Case{Fn::App, "x.exe\t", "x.exe"}, Case{Fn::App, "x\t.exe", "!BadChar"}));

INSTANTIATE_TEST_SUITE_P(
    Domains, Values,
    testing::Values(
        Case{Fn::Domain, " *.Example.COM. ", "*.example.com"}, Case{Fn::Domain, "Example.com", "example.com"},
        Case{Fn::Domain, "bücher.de", "xn--bcher-kva.de"},
        Case{Fn::Domain, "*.BÜCHER.de", "*.xn--bcher-kva.de"},
        Case{Fn::Domain, "ＥＸＡＭＰＬＥ．com", "example.com"}, Case{Fn::Domain, "faß.de", "xn--fa-hia.de"},
        Case{Fn::Domain, "*.", "!BadDomain"}, Case{Fn::Domain, ".", "!BadDomain"},
        Case{Fn::Domain, "*", "!BadDomain"}, Case{Fn::Domain, "*.*.example.com", "!BadDomain"},
        Case{Fn::Domain, "..example.com..", "example.com"}, Case{Fn::Domain, "a..b.com", "!BadDomain"},
        Case{Fn::Domain, "-a.com", "!BadDomain"}, Case{Fn::Domain, "a-.com", "!BadDomain"},
        Case{Fn::Domain, "a--b.com", "a--b.com"}, Case{Fn::Domain, "xn--abc.com", "xn--abc.com"},
        Case{Fn::Domain, long_label + ".com", "!BadDomain"},
        Case{Fn::Domain, std::string(63, 'a') + ".com", std::string(63, 'a') + ".com"},
        Case{Fn::Domain, "_dmarc.example.com", "_dmarc.example.com"},
        Case{Fn::Domain, "a b.com", "!BadDomain"}, Case{Fn::Domain, "a+b.com", "!BadDomain"},
        Case{Fn::Domain, "1.2.3.4", "!DomainIsIp"}, Case{Fn::Domain, "[::1]", "!DomainIsIp"},
        Case{Fn::Domain, "::1", "!DomainIsIp"}, Case{Fn::Domain, "[[2001:db8::1]]", "!DomainIsIp"},
        Case{Fn::Domain, "10.0.0.256", "!DomainIsIp"}, Case{Fn::Domain, "1.2.3", "!DomainIsIp"},
        Case{Fn::Domain, "999", "!DomainIsIp"}, Case{Fn::Domain, "1.2.3.a", "1.2.3.a"},
        Case{Fn::Domain, "１２３", "!DomainIsIp"}, Case{Fn::Domain, "-bücher.de", "xn---bcher-4ya.de"},
        Case{Fn::Domain, "a\u200db.de", "!BadDomain"},
        Case{Fn::Domain, "\u05d0\u05d1.\u0627\u0628", "xn--4dbc.xn--mgbc"},
        Case{Fn::Domain, "a\u05d0.com", "!BadDomain"},
        Case{Fn::Domain, "ex\u00e4mple.c\u00f6m:80", "!BadDomain"}, Case{Fn::Domain, "\u2460.com", "1.com"}));

INSTANTIATE_TEST_SUITE_P(
    Addresses, Values,
    testing::Values(
        Case{Fn::Ip, "1.2.3.4", "1.2.3.4"}, Case{Fn::Ip, "10.1.2.3/8", "10.0.0.0/8"},
        Case{Fn::Ip, "192.168.1.1/32", "192.168.1.1"}, Case{Fn::Ip, "1.2.3.4/0", "0.0.0.0/0"},
        Case{Fn::Ip, "1.2.3.4/032", "1.2.3.4"}, Case{Fn::Ip, "1.2.3.4/33", "!BadIp"},
        Case{Fn::Ip, "1.2.3.4/256", "!BadIp"}, Case{Fn::Ip, "::/129", "!BadIp"}, Case{Fn::Ip, "::/0", "::/0"},
        Case{Fn::Ip, "1.2.3.4/", "!BadIp"}, Case{Fn::Ip, "1.2.3.4/+8", "!BadIp"},
        Case{Fn::Ip, "1.2.3.4/0008", "!BadIp"}, Case{Fn::Ip, "1.2.3.4/8/8", "!BadIp"},
        Case{Fn::Ip, "010.0.0.1", "!BadIp"}, Case{Fn::Ip, "0.0.0.0", "0.0.0.0"},
        Case{Fn::Ip, "1.2.3", "!BadIp"}, Case{Fn::Ip, "1.2.3.4.5", "!BadIp"},
        Case{Fn::Ip, "1.2.3.-4", "!BadIp"}, Case{Fn::Ip, "[2001:DB8::1]", "2001:db8::1"},
        Case{Fn::Ip, "[1.2.3.4]/24", "1.2.3.0/24"}, Case{Fn::Ip, "2001:db8::1/64", "2001:db8::/64"},
        Case{Fn::Ip, "2001:0db8:0:0:0:0:0:1", "2001:db8::1"}, Case{Fn::Ip, "1:0:0:2:0:0:0:3", "1:0:0:2::3"},
        Case{Fn::Ip, "1:0:0:2:3:0:0:4", "1::2:3:0:0:4"}, Case{Fn::Ip, "1:2:3:4:5:6:0:8", "1:2:3:4:5:6:0:8"},
        Case{Fn::Ip, "1:2:3:4:5:6:7::", "1:2:3:4:5:6:7:0"}, Case{Fn::Ip, "::ffff:1.2.3.4", "::ffff:1.2.3.4"},
        Case{Fn::Ip, "::FFFF:102:304", "::ffff:1.2.3.4"}, Case{Fn::Ip, "::1:0", "::1:0"},
        Case{Fn::Ip, "::1.2.3.4", "::102:304"}, Case{Fn::Ip, "::", "::"},
        Case{Fn::Ip, "fe80::1%eth0", "!BadIp"}, Case{Fn::Ip, "1::2::3", "!BadIp"},
        Case{Fn::Ip, "1:2:3:4:5:6:7:8:9", "!BadIp"}, Case{Fn::Ip, "1:2:3:4:5:6:7", "!BadIp"},
        Case{Fn::Ip, "12345::", "!BadIp"}, Case{Fn::Ip, ":1::", "!BadIp"}, Case{Fn::Ip, "1::2:", "!BadIp"},
        Case{Fn::Ip, "::1.2.3.04", "!BadIp"}, Case{Fn::Ip, "1.2.3.4::", "!BadIp"},
        Case{Fn::Ip, "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff/1", "8000::/1"},
        Case{Fn::Ip, "example.com", "!BadIp"}));

// Only names ending in .exe, in whatever case, are lower-cased; others keep theirs. The characters
// \, / and : give NotExe, as does a name with nothing but dots and blanks before .exe.
// Lower-casing "İ" yields two characters, i and a combining dot, so the checks have to hold for
// the lowered name too; without .exe the same letter is left alone and passes.
INSTANTIATE_TEST_SUITE_P(
    Applications, Values,
    testing::Values(
        Case{Fn::App, "Chrome.EXE", "chrome.exe"}, Case{Fn::App, "my app.exe", "my app.exe"},
        Case{Fn::App, "ÄPP (X86).EXE", "äpp (x86).exe"}, Case{Fn::App, "C:\\Apps\\x.exe", "!NotExe"},
        Case{Fn::App, "/usr/bin/firefox", "!NotExe"}, Case{Fn::App, "a:b", "!NotExe"},
        Case{Fn::App, ".EXE", "!NotExe"}, Case{Fn::App, "..exe", "!NotExe"},
        Case{Fn::App, ". .exe", "!NotExe"}, Case{Fn::App, "a .exe", "a .exe"},
        Case{Fn::App, exe_129, "!TooLong"}, Case{Fn::App, exe_128, exe_128},
        Case{Fn::App, "x*.exe", "!BadChar"}, Case{Fn::App, "x\u00a0y", "!BadChar"},
        Case{Fn::App, "a+b_c-d(1)[2]&'!#@,~=.exe", "a+b_c-d(1)[2]&'!#@,~=.exe"},
        Case{Fn::App, "x²½Ⅷ٣.exe", "x²½ⅷ٣.exe"}, Case{Fn::App, "com.android.chrome", "com.android.chrome"},
        Case{Fn::App, "Com.Example.App", "Com.Example.App"},
        // Linux program file names: no ".exe" needed, case kept.
        Case{Fn::App, "chrome", "chrome"}, Case{Fn::App, "Telegram", "Telegram"},
        Case{Fn::App, "python3.11", "python3.11"}, Case{Fn::App, "com.1app", "com.1app"},
        Case{Fn::App, "com..app", "com..app"}, Case{Fn::App, "firefox-esr", "firefox-esr"},
        Case{Fn::App, ".", "!NotExe"}, Case{Fn::App, "..", "!NotExe"}, Case{Fn::App, ". .", "!NotExe"},
        // Lower-casing that would store a name that cannot be read again is refused.
        Case{Fn::App, "İ.EXE", "!BadChar"}, Case{Fn::App, std::string(123, 'a') + "İ.exe", "!TooLong"},
        Case{Fn::App, "İ", "İ"}));

// The same conversions as the URL standard's domain-to-ASCII in browsers.
INSTANTIATE_TEST_SUITE_P(
    BrowserDomains, Values,
    testing::Values(Case{Fn::Domain, "straße.de", "xn--strae-oqa.de"}, Case{Fn::Domain, "ß.de", "xn--zca.de"},
                    Case{Fn::Domain, "ab--cd.ü", "ab--cd.xn--tda"},
                    Case{Fn::Domain, "İ.com", "xn--i-9bb.com"}, Case{Fn::Domain, "ﬁ.com", "fi.com"},
                    Case{Fn::Domain, "Ⅷ.com", "viii.com"}, Case{Fn::Domain, "a_b.ü", "a_b.xn--tda"},
                    Case{Fn::Domain, "☃.net", "xn--n3h.net"}, Case{Fn::Domain, "ÄÖÜ.DE", "xn--4ca0bs.de"},
                    Case{Fn::Domain, "à.b", "xn--0ca.b"},
                    Case{Fn::Domain, "\u0628\u0661.com", "xn--ngb8i.com"},
                    Case{Fn::Domain, "abc\u00ad.com", "abc.com"}, Case{Fn::Domain, "a。b。ü", "a.b.xn--tda"},
                    Case{Fn::Domain, "🙂.com", "xn--938h.com"}, Case{Fn::Domain, "l·l.cat", "xn--ll-0ea.cat"},
                    Case{Fn::Domain, "ü.xn--zz", "!BadDomain"}, Case{Fn::Domain, "xn--ü.com", "!BadDomain"}));

// A "*." that would push the stored text beyond the length limit is dropped; matching is the same.
INSTANTIATE_TEST_SUITE_P(LongWildcards, Values,
                         testing::Values(Case{Fn::Domain, "*." + long_idna_name(49),
                                              "*." + long_ascii_name(49)},
                                         Case{Fn::Domain, "*." + long_idna_name(51), long_ascii_name(51)}));

// Anything shaped like an address is judged as one, so 999 and "example.com:443" give BadIp, while
// "a..b" and the unclosed "<local" are judged as domains. The "<local>" mark is recognised in any
// case and stored in lower case.
INSTANTIATE_TEST_SUITE_P(
    BypassLines, Values,
    testing::Values(Case{Fn::Bypass, "<local>", "<local>"}, Case{Fn::Bypass, " <LoCaL> ", "<local>"},
                    Case{Fn::Bypass, "localhost", "localhost"}, Case{Fn::Bypass, "1.2.3.4", "1.2.3.4"},
                    Case{Fn::Bypass, "::1", "::1"}, Case{Fn::Bypass, "[::1]", "::1"},
                    Case{Fn::Bypass, "10.0.0.256", "!BadIp"}, Case{Fn::Bypass, "999", "!BadIp"},
                    Case{Fn::Bypass, "example.com:443", "!BadIp"},
                    Case{Fn::Bypass, "10.1.2.3/8", "10.0.0.0/8"},
                    Case{Fn::Bypass, "*.Example.com", "*.example.com"},
                    Case{Fn::Bypass, "a..b", "!BadDomain"}, Case{Fn::Bypass, "", "!Empty"},
                    Case{Fn::Bypass, "<local", "!BadDomain"}));

// A package name has at least two segments separated by dots. Each starts with a letter and goes
// on with letters, digits or underscores, which rules out "com.1app", the hyphen in "com.my-app"
// and empty segments at either end.
TEST(PackageNames, RuleOfSegments) {
    EXPECT_TRUE(is_package_name("com.android.chrome"));
    EXPECT_TRUE(is_package_name("Com.Example.App"));
    EXPECT_TRUE(is_package_name("a.b_1"));
    // The shape alone does not tell a package from a Windows program; `app_is_package`, tested
    // below, makes that distinction.
    EXPECT_TRUE(is_package_name("chrome.exe"));
    EXPECT_FALSE(is_package_name("chrome"));
    EXPECT_FALSE(is_package_name("com.1app"));
    EXPECT_FALSE(is_package_name("com..app"));
    EXPECT_FALSE(is_package_name(".com.app"));
    EXPECT_FALSE(is_package_name("com.app."));
    EXPECT_FALSE(is_package_name("com.my-app"));
    // 2 + 126 = 128 characters, the longest accepted; the next line is one over.
    EXPECT_TRUE(is_package_name("a." + std::string(126, 'b')));
    EXPECT_FALSE(is_package_name("a." + std::string(127, 'b')));
}

// Adds the .exe exclusion to the shape test: "chrome.exe" passes `is_package_name` but is not a
// package here. "python3.11" already fails on shape, because its second segment starts with a
// digit.
TEST(PackageNames, OnlyPackageShapedNamesWithoutExeArePackages) {
    EXPECT_TRUE(app_is_package("com.android.chrome"));
    EXPECT_FALSE(app_is_package("chrome.exe"));
    EXPECT_FALSE(app_is_package("chrome"));
    EXPECT_FALSE(app_is_package("python3.11"));
    EXPECT_FALSE(app_is_package("exe"));
}

TEST(IpNets, Within) {
    // Dereferences the result directly, so the rows must hold only texts that `parse_ip` accepts.
    auto net = [](const char* s) { return *parse_ip(s); };
    struct Row {
        const char* a;
        const char* b;
        bool within;
    };
    const Row rows[] = {
        {"10.1.0.0/16", "10.0.0.0/8", true},
        {"10.0.0.0/8", "10.1.0.0/16", false},
        {"10.0.0.0/8", "10.0.0.0/8", true},
        {"11.0.0.0/8", "10.0.0.0/8", false},
        {"1.2.3.4", "0.0.0.0/0", true},
        {"::1", "::/0", true},
        {"::1", "0.0.0.0/0", false},
        {"0.0.0.0/0", "::/0", false},
        {"2001:db8::1", "2001:db8::/32", true},
        {"2001:db9::1", "2001:db8::/32", false},
    };
    for (const auto& r : rows) EXPECT_EQ(within(net(r.a), net(r.b)), r.within) << r.a << " in " << r.b;
}

// A prefix that is no multiple of 8 checks the masking inside a byte: 0xFF with its top seven bits
// kept is 0xFE.
TEST(IpNets, HostBitsAreCleared) {
    auto n = *parse_ip("255.255.255.255/7");
    EXPECT_EQ(n.prefix, 7);
    EXPECT_EQ(n.address[0], 0xFE);
    // The address has 16 bytes for IPv4 too. Bytes 1 to 3 are cleared host bits, and bytes 4 to
    // 15, which IPv4 does not use, must be zero as well.
    for (int i = 1; i < 16; ++i) EXPECT_EQ(n.address[i], 0) << i;
}

// The routing errors build on these sentences, as in "quy tắc 1: đang trống", so a change of
// wording also breaks the normalising cases in the routing tests.
TEST(ValueTexts, AreTheFixedSentences) {
    EXPECT_EQ(to_text(ValueError::Empty), "đang trống");
    EXPECT_EQ(to_text(ValueError::DomainIsIp), "đây là IP, hãy chọn loại IP");
    EXPECT_EQ(to_text(ValueError::BadIp),
              "IP / dải CIDR không hợp lệ (vd. 1.2.3.4, 10.0.0.0/8, 2001:db8::/32)");
}

}  // namespace
}  // namespace kavrel::model
