#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "kavrel/import/import.hpp"
#include "kavrel/import/yaml.hpp"

namespace kavrel::import {
namespace {

std::string repeat(std::string_view s, std::size_t n) {
    std::string out;
    out.reserve(s.size() * n);
    for (std::size_t i = 0; i < n; ++i) out.append(s);
    return out;
}

TEST(Limits, DeepJsonIsRefusedNotRecursedInto) {
    auto braces = import_text(repeat("{\"a\":", 100'000), PlainKind::Http);
    ASSERT_EQ(braces.failures.size(), 1u);
    EXPECT_EQ(braces.failures[0].reason, "JSON không hợp lệ");
    // A "[" text that is not JSON falls through to line mode, where the line is too long.
    auto brackets = import_text(repeat("[", 100'000), PlainKind::Http);
    ASSERT_EQ(brackets.failures.size(), 1u);
    EXPECT_EQ(brackets.failures[0].reason, "dòng quá dài");
}

TEST(Limits, DeepYamlIsRefused) {
    auto outcome = import_text("proxies:\n  - " + repeat("[", 10'000) + "\n", PlainKind::Http);
    ASSERT_EQ(outcome.failures.size(), 1u);
    EXPECT_EQ(outcome.failures[0].reason, "YAML không hợp lệ");
    EXPECT_EQ(outcome.failures[0].line, 2u);
    EXPECT_FALSE(read_yaml("a: " + repeat("[", 64) + repeat("]", 64)));
    EXPECT_TRUE(read_yaml("a: " + repeat("[", 62) + repeat("]", 62)));
}

// "b: &b [*a, *a, ...]": ten times the previous anchor.
std::string fmt_line(char name, char prev) {
    std::string alias = std::string("*") + prev;
    return std::string(1, name) + ": &" + name + " [" + repeat(alias + ", ", 9) + alias + "]\n";
}

TEST(Limits, YamlAliasesCannotBlowUpMemory) {
    std::string bomb = "a: &a [x, x, x, x, x, x, x, x, x, x]\n";
    char prev = 'a';
    for (char c = 'b'; c <= 'j'; ++c, ++prev) bomb += fmt_line(c, prev);
    bomb += "proxies: *j\n";
    auto outcome = import_text(bomb, PlainKind::Http);
    ASSERT_EQ(outcome.failures.size(), 1u);
    EXPECT_EQ(outcome.failures[0].reason, "YAML có alias chép quá nhiều (tối đa 2097152 byte)");
    EXPECT_EQ(outcome.failures[0].line, 1u);
    // Modest aliases stay fine.
    auto doc = read_yaml("base: &b {type: socks5, server: 1.2.3.4, port: 1080}\nproxies: [*b, *b]\n");
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->find("proxies")->array.size(), 2u);
}

TEST(Limits, NestedAnchorsCannotBlowUpMemory) {
    // Each anchor keeps a copy of its node: a deep chain of anchored lists would copy the text many times
    // over.
    std::string deep = "a: ";
    for (int i = 0; i < 60; ++i) deep += "&a" + std::to_string(i) + " [";
    deep += repeat("x, ", 20'000) + "x" + repeat("]", 60) + "\n";
    YamlLimits roomy;
    roomy.min_alias_bytes = std::size_t{1} << 32;
    EXPECT_TRUE(read_yaml(deep, roomy));  // the same text is valid YAML
    EXPECT_FALSE(read_yaml(deep));
    EXPECT_TRUE(read_yaml("a: &a0 [&a1 [" + repeat("x, ", 5'000) + "x]]\n"));
}

TEST(Limits, EightMegabytesOfLinesImportWhole) {
    std::string line = "socks5://u:p@1.2.3.4:1080#n\n";
    std::string text;
    for (std::size_t i = 0; text.size() + 40 < 8 * 1024 * 1024; ++i)
        text += "socks5://u:p@1.2.3." + std::to_string(i % 250) + ":" + std::to_string(1 + i % 60000) + "\n";
    auto outcome = import_text(text, PlainKind::Http);
    EXPECT_TRUE(outcome.failures.empty());
    EXPECT_EQ(outcome.proxies.size() + outcome.duplicates,
              static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')));
}

}  // namespace
}  // namespace kavrel::import
