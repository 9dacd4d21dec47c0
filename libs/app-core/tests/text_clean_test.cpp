/*
 * Runs tables of inputs through the text field cleaner and compares the outcome: the cleaned text,
 * no value for a blank field, or a Vietnamese error that starts with the field's name. A FieldRule
 * gives the limit, the unit it counts in, whether blanks are trimmed, and whether tabs and line
 * breaks may stand inside. Trimming comes first, then the check for control characters, then the
 * length.
 */
#include <gtest/gtest.h>

#include "kavrel/core/text_clean.hpp"

namespace kavrel::core {
namespace {

TEST(CleanTextField, Cases) {
    using R = std::expected<std::optional<std::string>, std::string>;
    // 128 characters but 384 bytes, so it passes a limit of 128 only if characters are counted.
    // Its first 270 bytes are 90 whole characters.
    std::string c128;
    for (int i = 0; i < 128; ++i) c128 += "ệ";  // three bytes each
    const FieldRule line{128};
    const FieldRule note{128, LengthUnit::Characters, true, true};
    const FieldRule user{255, LengthUnit::Bytes, true, false};
    const FieldRule password{255, LengthUnit::Bytes, false, false};
    const std::string bad = "Tên nhóm có ký tự không hợp lệ";
    struct Case {
        std::string name;
        std::optional<std::string> in;
        FieldRule rule;
        R want;
    };
    // The control character added to c128 also makes it 129 characters long, and the row expects
    // the character error, which fixes the order of the two checks. NEL is refused even in
    // multi-line fields.
    const Case cases[] = {
        {"absent", std::nullopt, line, std::optional<std::string>{}},
        {"blanks", std::string(" \t\u3000 "), line, std::optional<std::string>{}},
        {"trimmed", std::string("  nhóm  "), line, std::optional<std::string>{"nhóm"}},
        {"inner tab single-line", std::string("a\tb"), line, std::unexpected(bad)},
        {"inner tab multi-line", std::string("a\tb\r\nc"), note, std::optional<std::string>{"a\tb\r\nc"}},
        {"bell multi-line", std::string("a\u0007b"), note, std::unexpected(bad)},
        {"NEL multi-line", std::string("a\u0085b"), note, std::unexpected(bad)},
        {"DEL", std::string("a\u007fb"), line, std::unexpected(bad)},
        {"128 characters", c128, line, std::optional<std::string>{c128}},
        {"129 characters", c128 + "a", line, std::unexpected("Tên nhóm dài quá 128 ký tự")},
        {"control before length", c128 + "\u0001", line, std::unexpected(bad)},
        // Credentials count bytes: 90 three-byte characters are 270 bytes.
        {"255 bytes", std::string(255, 'u'), user, std::optional<std::string>{std::string(255, 'u')}},
        {"256 bytes", std::string(256, 'u'), user, std::unexpected("Tên nhóm dài quá 255 byte")},
        {"90 characters of 270 bytes", c128.substr(0, 270), user,
         std::unexpected("Tên nhóm dài quá 255 byte")},
        {"tab in a credential", std::string("a\tb"), user, std::unexpected(bad)},
        {"bytes counted after the trim", " " + std::string(255, 'u') + " ", user,
         std::optional<std::string>{std::string(255, 'u')}},
        // Taken as typed: blanks are a password, and they count.
        {"untrimmed blanks", std::string("  "), password, std::optional<std::string>{"  "}},
        {"untrimmed length", " " + std::string(255, 'p'), password,
         std::unexpected("Tên nhóm dài quá 255 byte")},
    };
    for (const auto& c : cases) EXPECT_EQ(clean_text_field(c.in, "Tên nhóm", c.rule), c.want) << c.name;
    // The text has five characters and fits the limit of 3 only after its blanks are trimmed. The
    // last argument allows the line break.
    EXPECT_EQ(clean_optional_text(std::string(" a\nb "), 3, "Ghi chú", true),
              R(std::optional<std::string>{"a\nb"}));
    EXPECT_EQ(clean_optional_text(std::string("abcd"), 3, "Tên", false),
              R(std::unexpected("Tên dài quá 3 ký tự")));
}

}  // namespace
}  // namespace kavrel::core
