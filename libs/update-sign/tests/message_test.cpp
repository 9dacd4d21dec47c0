/*
 * Fixes the byte layout of the signed messages and the rule for required file names. Expected
 * messages are written out in full rather than built from the settings, so a changed tag,
 * separator or order fails here. Signer and verifier must agree on every byte, so such a change
 * would make existing signatures fail.
 */
#include <gtest/gtest.h>

#include "kavrel/update_sign/message.hpp"
#include "kavrel/update_sign/settings.hpp"

namespace kavrel::update_sign {
namespace {

TEST(IsRequiredName, AllowsOnlyPlainFileNames) {
    struct Case {
        std::string text;
        bool expected;
    };
    // Covers both sides of the 64-byte limit, and dots that are fine alone but refused side by
    // side. "tệp" fails because its middle letter is encoded in bytes outside ASCII.
    const Case cases[] = {
        {"kavrel", true},
        {"sing-box", true},
        {"lib_x.so.1", true},
        {".hidden", true},
        {"a.b.c", true},
        {std::string(64, 'x'), true},
        {std::string(65, 'x'), false},
        {"", false},
        {".", false},
        {"..", false},
        {"...", false},
        {"a..b", false},
        {"a/b", false},
        {"a\\b", false},
        {"a b", false},
        {"tệp", false},
        {"a:b", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_required_name(c.text), c.expected) << c.text;
}

TEST(RequiresCanonical, JoinsEntriesInByteOrder) {
    const std::string a(64, 'a'), b(64, 'b'), c(64, 'c');
    // Inserted out of order on purpose: byte order puts upper case (A is 0x41) before "_" (0x5F)
    // and lower case (z is 0x7A) last.
    RequiredFiles files;
    files["zeta"] = a;
    files["Alpha"] = b;
    files["_mid"] = c;
    EXPECT_EQ(requires_canonical(files), "Alpha=" + b + ",_mid=" + c + ",zeta=" + a);

    RequiredFiles reversed;
    reversed["_mid"] = c;
    reversed["zeta"] = a;
    reversed["Alpha"] = b;
    EXPECT_EQ(requires_canonical(reversed), requires_canonical(files));
    EXPECT_EQ(requires_canonical({}), "");
    EXPECT_EQ(requires_canonical({{"one", a}}), "one=" + a);
}

TEST(Messages, AreLabelProductVersionHashAndList) {
    const std::string h(64, 'e');
    const std::string f(64, 'f');
    const RequiredFiles files{{"sing-box", f}, {"kavrel", h}};
    struct Case {
        std::string name;
        std::string got;
        std::string expected;
    };
    const Case cases[] = {
        {"full", signed_message("1.10.1", h), "kavrel-update-full-v1|kavrel|1.10.1|" + h},
        {"full for", signed_message_for("other", "2", h), "kavrel-update-full-v1|other|2|" + h},
        {"patch", patch_message("1.10.1", h, files),
         "kavrel-update-patch|kavrel|1.10.1|" + h + "|kavrel=" + h + ",sing-box=" + f},
        {"patch without files", patch_message_for("kavrel", "3", h, {}),
         "kavrel-update-patch|kavrel|3|" + h + "|"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.expected) << c.name;
}

TEST(Messages, LabelsHaveTheirFixedShape) {
    // The sizes include the closing "|": "kavrel-update-full-v1" has 21 characters, 22 with it.
    EXPECT_EQ(settings::full_tag.size(), 22u);
    EXPECT_EQ(settings::patch_tag.size(), 20u);
    EXPECT_NE(settings::full_tag, settings::patch_tag);
    EXPECT_EQ(settings::product, "kavrel");
}

}  // namespace
}  // namespace kavrel::update_sign
