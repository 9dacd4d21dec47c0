#include <gtest/gtest.h>

#include "kavrel/core/text_clean.hpp"

namespace kavrel::core {
namespace {

TEST(CleanOptionalText, Cases) {
    using R = std::expected<std::optional<std::string>, std::string>;
    std::string c128;
    for (int i = 0; i < 128; ++i) c128 += "ệ";  // three bytes each
    struct Case {
        std::string name;
        std::optional<std::string> in;
        bool multi;
        R want;
    };
    const Case cases[] = {
        {"absent", std::nullopt, false, std::optional<std::string>{}},
        {"blanks", std::string(" \t\u3000 "), false, std::optional<std::string>{}},
        {"trimmed", std::string("  nhóm  "), false, std::optional<std::string>{"nhóm"}},
        {"inner tab single-line", std::string("a\tb"), false,
         std::unexpected("Tên nhóm có ký tự không hợp lệ")},
        {"inner tab multi-line", std::string("a\tb\r\nc"), true, std::optional<std::string>{"a\tb\r\nc"}},
        {"bell multi-line", std::string("a\u0007b"), true, std::unexpected("Tên nhóm có ký tự không hợp lệ")},
        {"NEL multi-line", std::string("a\u0085b"), true, std::unexpected("Tên nhóm có ký tự không hợp lệ")},
        {"DEL", std::string("a\u007fb"), false, std::unexpected("Tên nhóm có ký tự không hợp lệ")},
        {"128 characters", c128, false, std::optional<std::string>{c128}},
        {"129 characters", c128 + "a", false, std::unexpected("Tên nhóm dài quá 128 ký tự")},
        {"control before length", c128 + "\u0001", false, std::unexpected("Tên nhóm có ký tự không hợp lệ")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(clean_optional_text(c.in, 128, "Tên nhóm", c.multi), c.want) << c.name;
}

}  // namespace
}  // namespace kavrel::core
