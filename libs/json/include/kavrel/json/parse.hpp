#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "kavrel/json/error.hpp"
#include "kavrel/json/value.hpp"

namespace kavrel::json {

// The message of a text that holds more values than ParseOptions::max_nodes allows: a reader tells a text too
// large from a broken one by it.
inline constexpr std::string_view kTooManyValues = "too many values";
// The message of a text whose strings, keys and numbers take more bytes than ParseOptions::max_text_bytes.
inline constexpr std::string_view kTextsTooLong = "texts too long";

struct ParseOptions {
    std::size_t max_depth = 128;  // nested arrays and objects
    std::size_t max_bytes = 0;    // 0: no limit
    std::size_t max_nodes = 0;    // values in all, containers and their items alike; 0: no limit
    // Bytes of the texts built (strings and keys as read, numbers as written), counted as they are read; 0:
    // no limit. An outline builds no text but its top members' keys.
    std::size_t max_text_bytes = 0;
    bool skip_bom = false;               // a leading UTF-8 byte order mark is skipped instead of refused
    bool reject_duplicate_keys = false;  // a key twice in one object fails with "duplicate field `{key}`"
    bool outline_numbers = false;        // parse_outline checks a number's range too, as parse does
    // parse_outline also keeps the elements of the array that is the value of the top object's member of
    // this name (the last such member): a list inside a document found in the same pass.
    std::string_view outline_items_of;
    // Told now and then, about once a MiB, how many bytes of the text are read: a text of hundreds of MiB
    // takes seconds, which a user waits through better with a count.
    std::function<void(std::size_t read)> progress;
};

// Strict JSON (RFC 8259): one value, optionally surrounded by white space, nothing after it. Strings must be
// valid UTF-8. Errors carry the position of the offending byte.
std::expected<Value, Error> parse(std::string_view text, const ParseOptions& options = {});

// A member of an outlined object: its key and the text of its value.
struct RawMember {
    std::string key;
    Pos key_end;  // the key's closing quotation mark
    std::string_view text;
};

// The top level of a document read without building any value: the members of an object or the elements of
// an array kept as their texts (views into the text read), each to be read with parse when it is needed. A
// large document is never held as values at once that way.
struct Outline {
    Type type = Type::Null;               // the top value's kind (a number, never converted, reads as Float)
    std::vector<RawMember> members;       // an object's members in order, repeated keys included
    std::vector<std::string_view> items;  // an array's elements in order
    std::vector<std::string_view> member_items;  // the elements of ParseOptions::outline_items_of, if any
};

// The whole text is checked as parse checks it (syntax, strings, depth, size, number of values, repeated
// keys), except that a number is checked for its form only unless outline_numbers is set: its range is left
// to the parse of its piece.
std::expected<Outline, Error> parse_outline(std::string_view text, const ParseOptions& options = {});

}  // namespace kavrel::json
