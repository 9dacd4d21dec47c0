// Every secret of a proxy, printed every way an engine prints it, leaves no run of eight of its characters
// in what the program shows, in any letter case, split over lines or cut; the words around it stay.
#include "kavrel/redact/matcher.hpp"

#include <gtest/gtest.h>

#include "kavrel/redact/redact.hpp"
#include "kavrel/testkit/shown_runs.hpp"
#include "kavrel/text/base64.hpp"

namespace kavrel::redact {
namespace {

namespace p = model::protocol;

struct SecretCase {
    const char* name;
    model::Protocol protocol;
    std::string secret;  // the one printed
};

std::vector<SecretCase> secret_cases() {
    const std::string uuid = "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0";
    const std::string ss_key = "MQvkJTDmWMVA+363rNWYUw==", ss_key2 = "AAECAwQFBgcICQoLDA0ODw==";
    const std::string wg_private = "yAnz5TF+lXXJte14tji3zlMNq+hd2rYUIgJBgB3fBmk=";
    const std::string wg_psk = "+/////////////////////////////////////////8=";
    const p::WireGuard wg{
        wg_private, "xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg=", wg_psk, {"10.0.0.2/32"}, {}, {}};
    return {
        {"trojan password", p::Trojan{"S3cretPassw0rd-xyz", {}, {}}, "S3cretPassw0rd-xyz"},
        {"password with blanks and signs", p::Hysteria2{"p w/<é>&1 Long+pass", {}, {}, {}, {}, {}},
         "p w/<é>&1 Long+pass"},
        {"socks user", p::Socks5{"alice.user-long", "hunter2-Secret"}, "alice.user-long"},
        {"socks password", p::Socks5{"alice.user-long", "hunter2-Secret"}, "hunter2-Secret"},
        {"password of eight", p::Trojan{"Hunt3r!x", {}, {}}, "Hunt3r!x"},
        {"password beyond ASCII", p::Trojan{"pässwörd-ünï", {}, {}}, "pässwörd-ünï"},
        {"vless uuid", p::Vless{uuid, std::nullopt, {}, {}}, uuid},
        {"tuic uuid", p::Tuic{uuid, "tuic-Pass", {}, {}, {}}, uuid},
        {"shadowsocks 2022 key", p::Shadowsocks{"2022-blake3-aes-128-gcm", ss_key + ":" + ss_key2, {}, {}},
         ss_key},
        {"shadowsocks 2022 user key",
         p::Shadowsocks{"2022-blake3-aes-128-gcm", ss_key + ":" + ss_key2, {}, {}}, ss_key2},
        {"wireguard private key", wg, wg_private},
        {"wireguard pre-shared key", wg, wg_psk},
        {"wireguard private key bytes", wg, *text::decode_base64(wg_private)},
    };
}

// secret × spelling × letter case × split or cut, through the matcher as prepared once for all.
TEST(SecretMatcher, NoRunOfASecretInAnySpelling) {
    for (const auto& c : secret_cases()) {
        const SecretMatcher matcher(secrets(c.protocol));
        for (const auto& printed : testkit::printed_forms(c.secret)) {
            SCOPED_TRACE(std::string(c.name) + ": " + printed.name + ": " + printed.text);
            const std::string text = "auth | " + printed.text + " | end";
            const auto shown = matcher.mask(text);
            EXPECT_EQ(testkit::shown_run(shown, printed), std::nullopt) << shown;
            EXPECT_TRUE(shown.starts_with("auth | ")) << shown;
            EXPECT_TRUE(shown.ends_with(" | end")) << shown;
            // Line by line, as the engine's output is read, each line after the end of the ones before.
            LineJoin join;
            std::string lines;
            for (std::size_t at = 0; at <= text.size();) {
                auto nl = std::min(text.find('\n', at), text.size());
                lines += matcher.mask_line(text.substr(at, nl - at), join) + "\n";
                at = nl + 1;
            }
            EXPECT_EQ(testkit::shown_run(lines, printed), std::nullopt) << lines;
        }
    }
}

// What the matcher masks beside a secret, and what it leaves.
TEST(SecretMatcher, MasksRunsAndLeavesTheRest) {
    struct Case {
        const char* name;
        std::vector<std::string> secrets;
        std::string text, expected;
    };
    const Case cases[] = {
        {"a run of eight of a longer secret",
         {"S3cretPassw0rd-xyz"},
         "got S3cretPa, then w0rd-xyz",
         "got ***, then ***"},
        {"seven characters of it stay", {"S3cretPassw0rd-xyz"}, "got S3cretP.", "got S3cretP."},
        {"upper case", {"S3cretPassw0rd-xyz"}, "auth S3CRETPASSW0RD-XYZ!", "auth ***!"},
        {"a long secret in any case", {"Hunt3r!x"}, "auth HUNT3R!X hunt3r!x", "auth *** ***"},
        {"a short secret in its own case only",
         {"Hunt3r"},
         "auth Hunt3r HUNT3R hunt3r",
         "auth *** HUNT3R hunt3r"},
        {"split over three lines",
         {"dHIwamFuL1Bhc3Mrd29yZD8="},
         "a dHIwam\nFuL1Bh\r\nc3Mrd29yZD8= b",
         "a ***\n***\r\n*** b"},
        {"hex with blanks between bytes",
         {"hunter2-Secret"},
         "key 68 75 6e 74 65 72 32 2d end",
         "key *** end"},
        {"uuid without dashes",
         {"0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0"},
         "id 0F1E2D3C4B5A69788796A5B4C3D2E1F0.",
         "id ***."},
        {"halves of a uuid on two lines",
         {"0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0"},
         "id 0f1e2d3c-4b5a-69\n78-8796-a5b4c3d2e1f0 end",
         "id ***\n*** end"},
        {"overlapping spellings are one mask", {"abcdefgh", "defghijk"}, "x abcdefghijk y", "x *** y"},
        {"touching spellings stay two", {"abcdefgh"}, "x abcdefghabcdefgh y", "x ****** y"},
        {"a short secret stands alone", {"pw"}, "pw pwd PW", "*** pwd PW"},
        {"no secrets", {}, "auth S3cretPassw0rd", "auth S3cretPassw0rd"},
    };
    for (const auto& c : cases) EXPECT_EQ(SecretMatcher(c.secrets).mask(c.text), c.expected) << c.name;
}

// Lines read one by one: a spelling split across them is masked on both sides, however short the part on
// one side, and a short secret at a line's start stands alone there.
TEST(SecretMatcher, LinesReadOneByOne) {
    const SecretMatcher matcher({"dHIwamFuL1Bhc3Mrd29yZD8=", "pw"});
    LineJoin join;
    EXPECT_EQ(matcher.mask_line("token dHIwamFuL1", join), "token ***");
    EXPECT_EQ(matcher.mask_line("Bh", join), "***");
    EXPECT_EQ(matcher.mask_line("c3Mrd29yZD8= sent", join), "*** sent");
    EXPECT_EQ(matcher.mask_line("pw given", join), "*** given");
    EXPECT_EQ(matcher.mask_line("nothing here", join), "nothing here");
}

// What preparing keeps grows with the secrets' bytes, not faster.
TEST(SecretMatcher, RunsKeptInProportionToTheSecrets) {
    std::string secret;
    for (int i = 0; secret.size() < 4096; ++i) secret += "Pw" + std::to_string(i * 7919) + "-x9Kq+z/r";
    const SecretMatcher small({secret.substr(0, 1024)}), large({secret});
    EXPECT_GT(small.window_count(), 0u);
    EXPECT_LE(large.window_count(), small.window_count() * 4 + 64);
    EXPECT_LE(large.window_count(), secret.size() * 16);
}

}  // namespace
}  // namespace kavrel::redact
