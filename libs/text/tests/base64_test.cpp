#include "kavrel/text/base64.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include <optional>
#include <string>

namespace kavrel::text {
namespace {

struct Named {
    const char* name;
    Base64Form form;
    int sodium_variant;
};
constexpr Named kForms[] = {
    {"standard", kBase64Standard, sodium_base64_VARIANT_ORIGINAL},
    {"standard unpadded", kBase64StandardUnpadded, sodium_base64_VARIANT_ORIGINAL_NO_PADDING},
    {"url", kBase64Url, sodium_base64_VARIANT_URLSAFE},
    {"url unpadded", kBase64UrlUnpadded, sodium_base64_VARIANT_URLSAFE_NO_PADDING},
};

// What libsodium reads in a variant when the whole text must be Base64: the reference for the exact forms.
std::optional<std::string> sodium_decode(std::string_view text, int variant) {
    std::string out(text.size(), '\0');
    std::size_t len = 0;
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(),
                          nullptr, &len, nullptr, variant) != 0)
        return std::nullopt;
    out.resize(len);
    return out;
}

TEST(Base64, EachFormWritesItsAlphabetAndPadding) {
    const std::string bytes("\xfb\xff\xbf", 3);
    struct Case {
        std::string bytes;
        std::string standard, standard_unpadded, url, url_unpadded;
    };
    const Case cases[] = {
        {"", "", "", "", ""},
        {"a", "YQ==", "YQ", "YQ==", "YQ"},
        {"ab", "YWI=", "YWI", "YWI=", "YWI"},
        {"abc", "YWJj", "YWJj", "YWJj", "YWJj"},
        {bytes, "+/+/", "+/+/", "-_-_", "-_-_"},
        {bytes + "\xfb", "+/+/+w==", "+/+/+w", "-_-_-w==", "-_-_-w"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(encode_base64(c.bytes), c.standard);
        EXPECT_EQ(encode_base64(c.bytes, kBase64StandardUnpadded), c.standard_unpadded);
        EXPECT_EQ(encode_base64(c.bytes, kBase64Url), c.url);
        EXPECT_EQ(encode_base64(c.bytes, kBase64UrlUnpadded), c.url_unpadded);
    }
    // Byte for byte what libsodium writes, for every length of a run of all byte values.
    std::string all;
    for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
    for (const auto& f : kForms) {
        for (std::size_t n = 0; n <= all.size(); n += 1 + n / 16) {
            std::string want(sodium_base64_ENCODED_LEN(n, f.sodium_variant), '\0');
            sodium_bin2base64(want.data(), want.size(), reinterpret_cast<const unsigned char*>(all.data()), n,
                              f.sodium_variant);
            want.resize(want.find('\0'));
            EXPECT_EQ(encode_base64(all.substr(0, n), f.form), want) << f.name << " " << n;
            EXPECT_EQ(decode_base64(want, f.form), all.substr(0, n)) << f.name << " " << n;
        }
    }
}

// The exact forms accept what libsodium accepts in the same variant, and nothing else.
TEST(Base64, ExactFormsReadOnlyTheirOwnText) {
    struct Case {
        std::string text;
        std::optional<std::string> standard, standard_unpadded, url, url_unpadded;
    };
    const std::nullopt_t no = std::nullopt;
    const std::string fb("\xfb", 1);
    const Case cases[] = {
        {"", "", "", "", ""},         {"YWJj", "abc", "abc", "abc", "abc"},
        {"YQ==", "a", no, "a", no},   {"YQ", no, "a", no, "a"},
        {"YWI=", "ab", no, "ab", no}, {"YWI", no, "ab", no, "ab"},
        {"+w==", fb, no, no, no},     {"-w==", no, no, fb, no},
        {"+w", no, fb, no, no},       {"-w", no, no, no, fb},
        {"YR==", no, no, no, no},      // unused bits set
        {"YWJ=", no, no, no, no},      // unused bits set
        {"YQ=", no, no, no, no},       // padding cut short
        {"YQ===", no, no, no, no},     // padding too long
        {"YWI==", no, no, no, no},     // padding too long
        {"YWJj=", no, no, no, no},     // padding after a whole group
        {"YWJj====", no, no, no, no},  // a group of padding alone
        {"Y===", no, no, no, no},      // one character and padding
        {"YWJjZ", no, no, no, no},     // one character left over
        {"YQ==YWJj", no, no, no, no},  // padding inside
        {"YW Jj", no, no, no, no},     // white space
        {"YWJj\n", no, no, no, no},   {" YWJj", no, no, no, no},
        {"YW*j", no, no, no, no},     {"+-8=", no, no, no, no},  // both alphabets mixed
    };
    for (const auto& c : cases) {
        const std::optional<std::string>* want[] = {&c.standard, &c.standard_unpadded, &c.url,
                                                    &c.url_unpadded};
        for (std::size_t i = 0; i < std::size(kForms); ++i) {
            SCOPED_TRACE(std::string(kForms[i].name) + ": " + c.text);
            EXPECT_EQ(decode_base64(c.text, kForms[i].form), *want[i]);
            EXPECT_EQ(sodium_decode(c.text, kForms[i].sodium_variant), *want[i]);
        }
    }
}

TEST(Base64, LenientReadingTakesAnyPastedForm) {
    const std::nullopt_t no = std::nullopt;
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"YWJj", "abc"},
        {"YWJj\n", "abc"},
        {"YW Jj==", "abc"},
        {"\u3000YW\u00a0Jj\u2028", "abc"},  // Unicode white space
        {"YWJj=====", "abc"},
        {"-_8", std::string("\xfb\xff", 2)},
        {"+_8=", std::string("\xfb\xff", 2)},  // both alphabets mixed
        {"YQ", "a"},
        {"YR", "a"},  // stray low bits ignored
        {"====", no},
        {"", no},
        {" \n", no},
        {"YW*j", no},
        {"YWJjZ", no},  // one character left over
        {"YQ==YWJj", no},
        {"YW\xff"
         "Jj",
         no},
    };
    for (const auto& [text, want] : cases) EXPECT_EQ(decode_base64_lenient(text), want) << text;
}

}  // namespace
}  // namespace kavrel::text
