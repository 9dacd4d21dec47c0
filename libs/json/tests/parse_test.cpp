/*
 * Tests the parser, its outline mode and the error texts through their public calls, mostly by
 * comparing whole messages with line and column. Syntax faults, node limits and text limits are
 * tables, each run through one test body. The syntax table goes through parse and parse_outline
 * alike, which holds both to the same faults at the same places. The outline tests also parse the
 * pieces again and compare them with what the whole parse gave. Expected columns count bytes from
 * 1.
 */
#include <gtest/gtest.h>

#include "kavrel/json/error.hpp"
#include "kavrel/json/parse.hpp"
#include "kavrel/json/writer.hpp"

namespace kavrel::json {
namespace {

TEST(Parse, KeepsIntegersUnsignedAndFractionsApart) {
    auto v = parse(
        R"([0, -0, 5, -7, 18446744073709551615, 18446744073709551616, -9223372036854775809, 1.5, 1e2])");
    ASSERT_TRUE(v) << v.error().text();
    const auto& a = v->array;
    EXPECT_EQ(a[0].type, Type::Uint);
    // Minus zero without a dot is stored as unsigned zero.
    EXPECT_EQ(a[1].type, Type::Uint);
    EXPECT_EQ(a[2].uinteger, 5u);
    EXPECT_EQ(a[3].type, Type::Int);
    EXPECT_EQ(a[3].integer, -7);
    // 2^64 - 1, the largest number that still fits.
    EXPECT_EQ(a[4].type, Type::Uint);
    EXPECT_EQ(a[5].type, Type::Float);  // beyond 64 bits counts as a fraction
    // One below the smallest signed 64-bit number, so it falls back to a double.
    EXPECT_EQ(a[6].type, Type::Float);
    EXPECT_EQ(a[7].type, Type::Float);
    // The exponent alone makes it a Float, though the value is a whole hundred.
    EXPECT_EQ(a[8].type, Type::Float);
    EXPECT_EQ(describe(a[8]), "floating point `100.0`");
    EXPECT_EQ(describe(a[7]), "floating point `1.5`");
    EXPECT_EQ(describe(a[3]), "integer `-7`");
    // Shows the shortest digits that name the nearest double, filled up with zeros, and not the
    // digits of the input.
    EXPECT_EQ(describe(a[5]), "floating point `18446744073709552000.0`");
    EXPECT_EQ(describe(a[6]), "floating point `-9223372036854776000.0`");
}

TEST(Parse, FloatsDescribedShortestWithoutExponent) {
    auto v = parse("[0.1, 1e-7, 2.5e3, -0.0, 123456.789]");
    ASSERT_TRUE(v);
    EXPECT_EQ(describe(v->array[0]), "floating point `0.1`");
    EXPECT_EQ(describe(v->array[1]), "floating point `0.0000001`");
    EXPECT_EQ(describe(v->array[2]), "floating point `2500.0`");
    // The dot sends it down the double path, which keeps the sign that a bare -0 loses.
    EXPECT_EQ(describe(v->array[3]), "floating point `-0.0`");
    EXPECT_EQ(describe(v->array[4]), "floating point `123456.789`");
}

TEST(Parse, ObjectsKeepOrderAndDuplicates) {
    auto v = parse(R"({"b":1,"a":2,"b":3})");
    ASSERT_TRUE(v);
    ASSERT_EQ(v->object.size(), 3u);
    EXPECT_EQ(v->object[0].key, "b");
    EXPECT_EQ(v->object[2].value.uinteger, 3u);
    // Both members named b are kept, and find() gives the earlier one.
    EXPECT_EQ(v->find("b")->uinteger, 1u);

    ParseOptions strict;
    strict.reject_duplicate_keys = true;
    auto d = parse(R"({"b":1,"a":2,"b":3})", strict);
    ASSERT_FALSE(d);
    // Column 16 is the closing quote of the second "b", where the key is known in full.
    EXPECT_EQ(d.error().text(), "duplicate field `b` at line 1 column 16");
}

// Large objects: the first repeat in input order is reported, keys compare after unescaping, and nested
// objects keep their own keys.
TEST(Parse, DuplicateKeysInLargeObjects) {
    std::string many = "{";
    // Ends in a comma, so that each case below can add its own last members and the closing brace.
    for (int i = 0; i < 5000; ++i) many += "\"k" + std::to_string(i) + "\":0,";
    struct Case {
        std::string text;
        std::string error;  // empty: parses
    };
    const Case cases[] = {
        {many + "\"k0\":1}", "duplicate field `k0` at line 1 column " + std::to_string(many.size() + 4)},
        {many + "\"k4999\":1,\"k1\":2}",
         "duplicate field `k4999` at line 1 column " + std::to_string(many.size() + 7)},
        {many + "\"\\u006b17\":1}",
         "duplicate field `k17` at line 1 column " + std::to_string(many.size() + 10)},
        {many + "\"x\":{\"k0\":1,\"x\":2}}", ""},
        {many + "\"k\":1}", ""},
    };
    ParseOptions strict;
    strict.reject_duplicate_keys = true;
    for (const auto& c : cases) {
        auto v = parse(c.text, strict);
        if (c.error.empty()) {
            EXPECT_TRUE(v) << v.error().text();
        } else {
            ASSERT_FALSE(v);
            EXPECT_EQ(v.error().text(), c.error);
        }
    }
}

TEST(Parse, PositionsOfValues) {
    auto v = parse("{\n  \"port\": 80.0,\n  \"x\": \"ab\"\n}");
    ASSERT_TRUE(v);
    // An end is the last byte of the value itself: two blanks, six bytes of key, a colon and a
    // blank put 80.0 in columns 11 to 14.
    EXPECT_EQ(v->object[0].value.end, (Pos{2, 14}));
    EXPECT_EQ(v->object[0].key_end, (Pos{2, 8}));
    EXPECT_EQ(v->object[1].value.end, (Pos{3, 11}));
    // The object ends at its closing brace, alone on the fourth line.
    EXPECT_EQ(v->end, (Pos{4, 1}));
}

TEST(Parse, Strings) {
    auto v = parse(R"(["a\"\\\/\b\f\n\r\t", "\u00e9\ud83d\ude00", "héllo"])");
    ASSERT_TRUE(v) << v.error().text();
    EXPECT_EQ(v->array[0].text, "a\"\\/\b\f\n\r\t");
    // The first escape becomes two bytes, and the pair of halves joins into the one character
    // U+1F600, which takes four.
    EXPECT_EQ(v->array[1].text, "\xC3\xA9\xF0\x9F\x98\x80");
    EXPECT_EQ(v->array[2].text, "h\xC3\xA9llo");
}

struct SyntaxCase {
    // A C string, so a case cannot hold a zero byte.
    const char* input;
    // The whole message, position included.
    const char* text;
};

class SyntaxErrors : public ::testing::TestWithParam<SyntaxCase> {};

TEST_P(SyntaxErrors, GiveTextAndPosition) {
    auto v = parse(GetParam().input);
    ASSERT_FALSE(v);
    EXPECT_EQ(v.error().text(), GetParam().text);
    // An outline finds the same faults at the same places, a number's range apart.
    auto outline = parse_outline(GetParam().input);
    // An outline does not convert numbers unless asked, so it has to accept what parse refuses for
    // range.
    if (std::string_view(GetParam().text).starts_with("number out of range")) {
        EXPECT_TRUE(outline);
    } else {
        ASSERT_FALSE(outline);
        EXPECT_EQ(outline.error().text(), GetParam().text);
    }
}

// Where the text ends too soon, the column is that of the last byte, so an empty input gives 0 and
// "[1,2" gives 4. Most other faults name the offending byte, such as the bracket in "[1,]" at
// column 4. Range errors and lone halves name the last byte read, so 1e999 fails at column 5. The
// later cases put the fault inside nested containers, to show that the error comes out unchanged
// through the levels.
INSTANTIATE_TEST_SUITE_P(
    Table, SyntaxErrors,
    ::testing::Values(SyntaxCase{"", "EOF while parsing a value at line 1 column 0"},
                      SyntaxCase{"{\"a\":", "EOF while parsing a value at line 1 column 5"},
                      SyntaxCase{"[1,2", "EOF while parsing a list at line 1 column 4"},
                      SyntaxCase{"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
                      SyntaxCase{"\"abc", "EOF while parsing a string at line 1 column 4"},
                      SyntaxCase{"[1,]", "trailing comma at line 1 column 4"},
                      SyntaxCase{"{\"a\":1,}", "trailing comma at line 1 column 8"},
                      SyntaxCase{"{} x", "trailing characters at line 1 column 4"},
                      SyntaxCase{"{a:1}", "key must be a string at line 1 column 2"},
                      SyntaxCase{"{\"a\" 1}", "expected `:` at line 1 column 6"},
                      SyntaxCase{"[1 2]", "expected `,` or `]` at line 1 column 4"},
                      SyntaxCase{"{\"a\":1 \"b\"}", "expected `,` or `}` at line 1 column 8"},
                      SyntaxCase{"tru", "EOF while parsing a value at line 1 column 3"},
                      SyntaxCase{"trux", "expected ident at line 1 column 4"},
                      SyntaxCase{"01", "invalid number at line 1 column 2"},
                      SyntaxCase{"-", "EOF while parsing a value at line 1 column 1"},
                      SyntaxCase{"1e999", "number out of range at line 1 column 5"},
                      SyntaxCase{"\"a\nb\"",
                                 "control character (\\u0000-\\u001F) found while parsing a string at line 1 "
                                 "column 3"},
                      SyntaxCase{"\"\\x\"", "invalid escape at line 1 column 3"},
                      SyntaxCase{"\"\\udc00\"", "lone leading surrogate in hex escape at line 1 column 7"},
                      SyntaxCase{"\"\xff\"", "invalid unicode code point at line 1 column 2"},
                      SyntaxCase{"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
                      SyntaxCase{"\n\n  ?", "expected value at line 3 column 3"},
                      SyntaxCase{"{\"a\":[1,{\"b\":[01]}]}", "invalid number at line 1 column 16"},
                      SyntaxCase{"[[\"x\"],{\"k\":\"\\q\"}]", "invalid escape at line 1 column 15"},
                      SyntaxCase{"{\"a\":{\"b\":tru}}", "expected ident at line 1 column 14"},
                      SyntaxCase{"[1,[2,[1e999]]]", "number out of range at line 1 column 12"}));

TEST(Parse, DepthLimit) {
    // The brackets are never closed, yet the depth limit has to strike before the end of the text
    // is noticed.
    std::string deep(200, '[');
    auto v = parse(deep);
    ASSERT_FALSE(v);
    EXPECT_EQ(v.error().message, "recursion limit exceeded");
    // Properly closed, and within the default limit.
    std::string ok = std::string(127, '[') + std::string(127, ']');
    EXPECT_TRUE(parse(ok));
    ParseOptions small;
    small.max_depth = 3;
    // Three brackets reach a limit of 3 exactly, and the fourth crosses it.
    EXPECT_TRUE(parse("[[[]]]", small));
    EXPECT_FALSE(parse("[[[[]]]]", small));
}

struct NodeLimitCase {
    const char* input;
    // Zero switches the limit off, as the last case of the table shows.
    std::size_t max_nodes;
    const char* error;  // empty: accepted
};

class NodeLimit : public ::testing::TestWithParam<NodeLimitCase> {};

TEST_P(NodeLimit, CountsEveryValueAndStopsWhereTheLimitIsCrossed) {
    ParseOptions o;
    o.max_nodes = GetParam().max_nodes;
    auto v = parse(GetParam().input, o);
    if (std::string_view(GetParam().error).empty()) {
        EXPECT_TRUE(v) << v.error().text();
    } else {
        ASSERT_FALSE(v);
        EXPECT_EQ(v.error().text(), GetParam().error);
    }
}

// Containers count as values too: "[1,2,3]" holds four, so a limit of 3 is crossed at the last
// number, column 6. The nested object holds two objects, a list and `true`, and with a limit of 3
// it stops at the `t` in column 12.
INSTANTIATE_TEST_SUITE_P(
    Table, NodeLimit,
    ::testing::Values(NodeLimitCase{"[1,2,3]", 4, ""},
                      NodeLimitCase{"[1,2,3]", 3, "too many values at line 1 column 6"},
                      NodeLimitCase{"{\"a\":{\"b\":[true]}}", 4, ""},
                      NodeLimitCase{"{\"a\":{\"b\":[true]}}", 3, "too many values at line 1 column 12"},
                      // Keys are not values of their own.
                      NodeLimitCase{"{\"a\":1,\"b\":2}", 3, ""},
                      NodeLimitCase{"[\n  [],\n  {}\n]", 2, "too many values at line 3 column 3"},
                      NodeLimitCase{"\"x\"", 1, ""}, NodeLimitCase{"[[[[[]]]]]", 0, ""}));

TEST(Parse, NodeLimitBoundsAWideArray) {
    // One zero here and 100,000 from the loop, each but the first behind a comma, so the zero with
    // number n sits in column 2n.
    std::string wide = "[0";
    for (int i = 0; i < 100'000; ++i) wide += ",0";
    wide += "]";
    EXPECT_TRUE(parse(wide));
    ParseOptions o;
    o.max_nodes = 50'000;
    auto v = parse(wide, o);
    ASSERT_FALSE(v);
    EXPECT_EQ(v.error().message, "too many values");
    // The list is the first value, so the zero with number 50,000 is value 50,001 and the first
    // over the limit; its column is 2 * 50,000.
    EXPECT_EQ(v.error().pos, (Pos{1, 100'000}));
}

struct TextLimitCase {
    const char* name;
    std::string input;
    std::size_t max_text_bytes;
    // Chooses parse_outline in place of parse.
    bool outline;
    bool accepted;
};

class TextLimit : public ::testing::TestWithParam<TextLimitCase> {};

// The bytes of the texts built are counted as they are read: strings and keys as they read (an escape as the
// bytes it stands for), numbers as written. An outline builds only its top members' keys, so a long value
// costs it nothing.
TEST_P(TextLimit, CountsTheBytesOfTheTextsBuilt) {
    const auto& c = GetParam();
    ParseOptions o;
    o.max_text_bytes = c.max_text_bytes;
    // Takes the error of whichever parser ran, so that the checks below serve both.
    std::optional<Error> error;
    if (c.outline) {
        if (auto v = parse_outline(c.input, o); !v) error = v.error();
    } else {
        if (auto v = parse(c.input, o); !v) error = v.error();
    }
    EXPECT_EQ(!error, c.accepted);
    if (error) {
        // Makes sure that a refusal comes from the text limit and not from a slip in the input.
        EXPECT_EQ(error->message, kTextsTooLong);
    }
}

// Far above the limits of 1 and 4 it is used with, so those cases fail if an outline counts the
// value.
const std::string kLong(100'000, 'x');

// Most cases come in pairs, one with the exact sum and one with a byte less. The key ab and the
// text cde make 5; the escapes stand for 1, 2 and 4 bytes, together 7; "12" and "-3.5e1" make 8 as
// written. For the outlines, the keys ab and cd make 4, and the nested key "deep" is not counted
// beside the single byte of "k".
INSTANTIATE_TEST_SUITE_P(
    Table, TextLimit,
    ::testing::Values(TextLimitCase{"keys_and_strings", R"({"ab":"cde"})", 5, false, true},
                      TextLimitCase{"keys_and_strings_over", R"({"ab":"cde"})", 4, false, false},
                      TextLimitCase{"escapes_as_read", R"(["\n\u00e9\ud83d\ude00"])", 7, false, true},
                      TextLimitCase{"escapes_as_read_over", R"(["\n\u00e9\ud83d\ude00"])", 6, false, false},
                      TextLimitCase{"numbers_as_written", "[12,-3.5e1]", 8, false, true},
                      TextLimitCase{"numbers_as_written_over", "[12,-3.5e1]", 7, false, false},
                      TextLimitCase{"outline_long_value", R"({"k":[{"deep":")" + kLong + R"("}]})", 1, true,
                                    true},
                      TextLimitCase{"outline_top_keys", R"({"ab":1,"cd":")" + kLong + "\"}", 4, true, true},
                      TextLimitCase{"outline_top_keys_over", R"({"ab":1,"cd":2})", 3, true, false}),
    [](const auto& info) { return std::string(info.param.name); });

// The outline's pieces are the texts of the members and elements as written, white space around them left
// out; each reads back to the value the whole parse gives.
TEST(Outline, KeepsTheTopLevelPiecesAsTheirTexts) {
    // Kept in a named string because the outline's views point into it. It repeats a key, escapes
    // a letter in a key and in a value, and puts blanks around the pieces.
    const std::string object = R"( { "a" : [1, {"b":2}] ,"a":"x\u0041", "k\u0065y":{} ,"n": -1.5e3 } )";
    auto outline = parse_outline(object);
    ASSERT_TRUE(outline) << outline.error().text();
    EXPECT_EQ(outline->type, Type::Object);
    EXPECT_TRUE(outline->items.empty());
    ASSERT_EQ(outline->members.size(), 4u);
    const std::pair<std::string, std::string> want[] = {
        {"a", R"([1, {"b":2}])"}, {"a", R"("x\u0041")"}, {"key", "{}"}, {"n", "-1.5e3"}};
    auto whole = parse(object);
    ASSERT_TRUE(whole);
    for (std::size_t i = 0; i < 4; ++i) {
        const auto& m = outline->members[i];
        EXPECT_EQ(m.key, want[i].first);
        EXPECT_EQ(m.text, want[i].second);
        // Both parses count from the start of the same input, so the positions must agree.
        EXPECT_EQ(m.key_end, whole->object[i].key_end);
        auto piece = parse(m.text);
        ASSERT_TRUE(piece);
        EXPECT_EQ(dump(*piece), dump(whole->object[i].value));
    }

    // Blanks and a line break around an element are dropped, while those inside one stay, as in
    // "[2, [ ]]".
    auto array = parse_outline("[ 1 ,\"s\",\n[2, [ ]],{} ]");
    ASSERT_TRUE(array);
    EXPECT_EQ(array->type, Type::Array);
    EXPECT_EQ(array->items, (std::vector<std::string_view>{"1", "\"s\"", "[2, [ ]]", "{}"}));
    EXPECT_TRUE(array->members.empty());

    auto empty = parse_outline("{}");
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->type, Type::Object);
    EXPECT_TRUE(empty->members.empty());
    // A top value that is no container gives only its type.
    auto text = parse_outline(" \"s\" ");
    ASSERT_TRUE(text);
    EXPECT_EQ(text->type, Type::String);
    EXPECT_TRUE(text->members.empty() && text->items.empty());
}

// Numbers are checked for their form, not their range; every other limit holds as in a whole parse.
TEST(Outline, ChecksAsParseDoesButNumbersRange) {
    // 400 nines are well formed but far beyond the largest double, which is about 1.8e308.
    const std::string huge = std::string(400, '9');
    const std::string text = "{\"v\":" + huge + ",\"w\":[1e999,-" + huge + "]}";
    auto numbers = parse_outline(text);
    ASSERT_TRUE(numbers);
    EXPECT_EQ(numbers->members[0].text, huge);
    // The outline took this number unconverted, so its range shows only when the piece is parsed.
    EXPECT_FALSE(parse(numbers->members[0].text));

    // Each of these sets a single option, so a refused case points at one rule.
    ParseOptions depth3, unique, five, small, bom, ranged;
    depth3.max_depth = 3;
    unique.reject_duplicate_keys = true;
    five.max_nodes = 5;
    small.max_bytes = 4;
    bom.skip_bom = true;
    ranged.outline_numbers = true;
    struct Case {
        std::string text;
        ParseOptions options;
        bool accepted;
    };
    // Worked out by limit: {"a":[[[]]]} is four levels deep against 3. "[1,[2],3]" holds five
    // values, and one more number in the inner list makes six. "[1,2]" is five bytes against 4.
    // Repeats count within one object only, so b may occur in both a and c. With outline_numbers
    // set, 1e308 fits, 18446744073709551616 becomes a double and 1e-999 becomes zero, while -1e999
    // and the 401 digits are refused.
    const Case cases[] = {
        {"[[[]]]", depth3, true},
        {R"({"a":[[[]]]})", depth3, false},
        {R"({"a":1,"a":2})", unique, false},
        {R"({"a":{"b":1,"c":{},"b":2}})", unique, false},
        {R"([{"b":1,"b":2}])", unique, false},
        {R"({"a":{"b":1},"c":{"b":1}})", unique, true},
        {"[1,[2],3]", five, true},
        {"[1,[2,3],4]", five, false},
        {"[1,2]", small, false},
        {"\xEF\xBB\xBF{}", {}, false},
        {"\xEF\xBB\xBF{}", bom, true},
        {"[1,{\"a\":-1e999}]", ranged, false},
        {"[1e308,-5,18446744073709551616," + huge + "0]", ranged, false},
        {"[1e308,-5,18446744073709551616,1e-999]", ranged, true},
    };
    for (const auto& c : cases) {
        auto whole = parse(c.text, c.options);
        auto outline = parse_outline(c.text, c.options);
        EXPECT_EQ(whole.has_value(), c.accepted) << c.text;
        ASSERT_EQ(outline.has_value(), c.accepted) << c.text;
        if (!c.accepted) {
            // Same message and same position, not merely a refusal by both.
            EXPECT_EQ(outline.error().text(), whole.error().text()) << c.text;
        }
    }
}

TEST(Outline, KeepsTheElementsOfOneMembersList) {
    ParseOptions options;
    options.outline_items_of = "p";
    // In the first case only the p directly in the top object counts, not the one inside its list
    // nor the one inside b. In the second the later list replaces the earlier one, and in the
    // third the later p is a number, so nothing is left. The last has a list on top and thus no
    // members to name.
    const std::pair<std::string_view, std::vector<std::string_view>> cases[] = {
        {R"({"a":[1,2],"p":[{"p":[3]}, "s" ],"b":{"p":[4]}})", {R"({"p":[3]})", R"("s")"}},
        {R"({"p":[1],"p":[ 7 , [8] ]})", {"7", "[8]"}},
        {R"({"p":[1],"p":5})", {}},
        {R"({"p":[]})", {}},
        {R"([[1],{"p":[2]}])", {}},
    };
    for (const auto& [text, items] : cases) {
        auto outline = parse_outline(text, options);
        ASSERT_TRUE(outline) << text;
        EXPECT_EQ(outline->member_items, items) << text;
    }
    // Without a name in the options no member's list is gathered.
    EXPECT_TRUE(parse_outline(R"({"p":[1,2]})")->member_items.empty());
}

TEST(Outline, TellsHowFarALongTextIsRead) {
    // Three and a half MiB of entries, nested so that the count comes from deep inside too.
    std::string text = R"({"a":[)";
    while (text.size() < (7u << 19)) text += R"({"b":[1,"x\"]"],"c":null},)";
    // The 0 ends the list properly after the last comma of the loop.
    text += R"(0],"d":true})";
    for (bool outline : {true, false}) {
        SCOPED_TRACE(outline ? "outline" : "parse");
        std::vector<std::size_t> told;
        ParseOptions options;
        options.progress = [&](std::size_t read) { told.push_back(read); };
        ASSERT_TRUE(outline ? parse_outline(text, options).has_value() : parse(text, options).has_value());
        // Three and a half steps of 1 MiB give three calls; the rest at the end is not told.
        ASSERT_EQ(told.size(), 3u);
        for (std::size_t i = 0; i < told.size(); ++i) {
            // A call waits for the end of an element or member, and the next mark is counted from
            // there, so small delays add up. Entries are 26 bytes long and report from inside as
            // well, which keeps the sum below 64.
            EXPECT_GE(told[i], (i + 1) << 20);
            EXPECT_LT(told[i], ((i + 1) << 20) + 64);
        }
    }
    // A broken text is told up to where it breaks.
    std::vector<std::size_t> told;
    ParseOptions options;
    options.progress = [&](std::size_t read) { told.push_back(read); };
    // Spoils only the very last byte, so all three calls have been made by the time the fault is
    // found.
    text.back() = ']';
    EXPECT_FALSE(parse_outline(text, options));
    EXPECT_EQ(told.size(), 3u);
}

TEST(Parse, BomOnlyWhenAllowed) {
    ParseOptions o;
    // The refusal without this option is a case of the syntax table.
    o.skip_bom = true;
    EXPECT_TRUE(parse("\xEF\xBB\xBF{}", o));
}

TEST(Errors, RecordTexts) {
    Value s;
    s.type = Type::String;
    s.text = "x";
    // The string's own text is masked, so a message does not give away what the value held.
    EXPECT_EQ(invalid_type(s, "a boolean").message, "invalid type: string \"***\", expected a boolean");
    // Three names are listed after "one of", whereas two are joined by "or", as the next check
    // shows.
    std::string_view three[] = {"mode", "rules", "bypass"};
    EXPECT_EQ(unknown_field("extra", three).message,
              "unknown field `extra`, expected one of `mode`, `rules`, `bypass`");
    std::string_view two[] = {"a", "b"};
    EXPECT_EQ(unknown_variant("c", two).message, "unknown variant `c`, expected `a` or `b`");
    EXPECT_EQ((Error{"m", Pos{2, 3}}).text(), "m at line 2 column 3");
}

}  // namespace
}  // namespace kavrel::json
