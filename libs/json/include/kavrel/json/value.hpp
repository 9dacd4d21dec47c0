#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kavrel::json {

// 1-based line and column of a byte in the input; line 0 means "no position".
struct Pos {
    std::uint32_t line = 0;
    std::uint32_t column = 0;
    bool operator==(const Pos&) const = default;
};

enum class Type { Null, Bool, Int, Uint, Float, String, Array, Object };

struct Member;

// A parsed JSON value. Objects keep their members in input order, duplicates included, so that each record
// reader decides how a repeated key is reported. Integers that fit are kept apart from fractions: a
// non-negative integer is Uint, a negative one Int, anything with a fraction or exponent (or beyond 64 bits)
// Float.
struct Value {
    Type type = Type::Null;
    bool boolean = false;
    std::int64_t integer = 0;
    std::uint64_t uinteger = 0;
    double number = 0;
    std::string text;
    std::vector<Value> array;
    std::vector<Member> object;
    Pos end;  // the value's last byte

    bool is_null() const { return type == Type::Null; }
    bool is_string() const { return type == Type::String; }
    bool is_object() const { return type == Type::Object; }
    bool is_array() const { return type == Type::Array; }
    // The first member with this key, or nullptr.
    const Value* find(std::string_view key) const;
};

struct Member {
    std::string key;
    Pos key_end;  // the key's closing quotation mark
    Value value;
};

}  // namespace kavrel::json
