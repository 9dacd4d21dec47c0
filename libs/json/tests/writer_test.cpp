/*
 * Checks the exact bytes the JSON writer produces, from single escaped strings through chained
 * Writer calls to whole values passed to dump. The chained calls give only keys, values and
 * brackets; the writer itself must place the commas and colons. The last test feeds parsed text
 * back through dump, directly and by way of a Doc.
 */
#include <gtest/gtest.h>

#include "kavrel/json/parse.hpp"
#include "kavrel/json/writer.hpp"
#include "kavrel/text/utf8.hpp"

namespace kavrel::json {
namespace {

TEST(Writer, EscapesExactly) {
    std::string out;
    append_string(out, std::string("q\"b\\s/\b\t\n\f\r\x01\x1f\x7f\xC3\xA9", 16));
    EXPECT_EQ(out, "\"q\\\"b\\\\s/\\b\\t\\n\\f\\r\\u0001\\u001f\x7f\xC3\xA9\"");
}

// One U+FFFD per ill-formed part: a stray byte, a cut-off character, a surrogate, an overlong form.
TEST(Writer, BytesThatAreNotUtf8BecomeReplacementCharacters) {
    std::string out;
    // The quote right after FF must still be escaped, not swallowed with the bad byte.
    append_string(out, "a\xFF\"\xE2\x82|\xED\xA0\x80|\xC0\xAF|\xF0\x9F\x98");
    EXPECT_EQ(out, "\"a\uFFFD\\\"\uFFFD|\uFFFD\uFFFD\uFFFD|\uFFFD\uFFFD|\uFFFD\"");
    EXPECT_TRUE(text::valid_utf8(out));
}

TEST(Writer, ContinuesAfterTheTextItIsGiven) {
    Writer w(std::string("key|"));
    w.begin_object().key("a").string("b").end_object();
    EXPECT_EQ(w.str(), R"(key|{"a":"b"})");
}

TEST(Writer, KeepsOrderCompact) {
    Writer w;
    w.begin_object().key("type").string("http").key("username").null().key("list").begin_array();
    w.uinteger(1).integer(-2).boolean(false).end_array().key("o").begin_object().end_object().end_object();
    EXPECT_EQ(w.str(), R"({"type":"http","username":null,"list":[1,-2,false],"o":{}})");
}

TEST(Writer, WritesAnOptionalOrNull) {
    Writer w;
    w.begin_array();
    // An empty string is present, so it gives "" and not null; 0 and false below follow the same
    // rule.
    w.string_or_null(std::string("a")).string_or_null(std::nullopt).string_or_null(std::string());
    w.uinteger_or_null(7).uinteger_or_null(std::optional<std::uint32_t>()).uinteger_or_null(0);
    w.integer_or_null(-7).integer_or_null(std::nullopt);
    w.boolean_or_null(false).boolean_or_null(std::nullopt);
    w.end_array();
    EXPECT_EQ(w.str(), R"(["a",null,"",7,null,0,-7,null,false,null])");
}

TEST(Writer, DocKeysInByteOrder) {
    // Upper case sorts first: B is 42, a is 61, b is 62, and the two-byte key starts with C3.
    Doc d = Doc::object();
    d["b"] = 1;
    d["B"] = 2;
    d["\xC3\xA9"] = 3;
    d["a"] = Doc::array({"x\x01"});
    EXPECT_EQ(dump(d), "{\"B\":2,\"a\":[\"x\\u0001\"],\"b\":1,\"\xC3\xA9\":3}");
}

TEST(Writer, ParsedValueRoundTrip) {
    std::string text = R"({"z":[1,-2,1.50,"s"],"a":{"k":null,"t":true}})";
    auto v = parse(text);
    ASSERT_TRUE(v);
    // The parsed value keeps the key order and the spelling 1.50; the Doc sorts the keys and
    // writes 1.5.
    EXPECT_EQ(dump(*v), text);
    EXPECT_EQ(dump(to_doc(*v)), R"({"a":{"k":null,"t":true},"z":[1,-2,1.5,"s"]})");
}

}  // namespace
}  // namespace kavrel::json
