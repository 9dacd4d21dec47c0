/*
 * Gives store calls one error value to return in std::expected: a StoreError holds exactly one of
 * the small structs below, each with the data that describes its failure. Callers can branch on
 * the alternative held or pass the whole value to to_text for display.
 */
#pragma once

#include <cstdint>
#include <string>
#include <variant>

namespace kavrel::store {

// A failure reported by SQLite: its extended result code and its message.
struct SqliteError {
    // The low byte is SQLite's primary code: 2067 (unique constraint) & 0xff gives 19, the general
    // constraint error.
    int code = 0;
    std::string message;
    bool operator==(const SqliteError&) const = default;
};

namespace store_error {
struct Database {
    SqliteError error;
    bool operator==(const Database&) const = default;
};
struct Json {
    std::string message;
    bool operator==(const Json&) const = default;
};
struct Seal {
    std::string text;
    bool operator==(const Seal&) const = default;
};
struct Unseal {
    std::string text;
    bool operator==(const Unseal&) const = default;
};
struct NotFound {
    std::int64_t id = 0;
    bool operator==(const NotFound&) const = default;
};
struct NewerSchema {
    std::uint32_t found = 0;
    std::uint32_t supported = 0;
    bool operator==(const NewerSchema&) const = default;
};
struct Damaged {
    std::int64_t id = 0;
    std::string reason;
    bool operator==(const Damaged&) const = default;
};
// Batch inserts do not end with this for a dedupe hash already stored: their ON CONFLICT clause
// skips the row, and they count it.
struct Duplicate {
    std::int64_t id = 0;
    std::string name;
    bool operator==(const Duplicate&) const = default;
};
struct Other {
    std::string text;
    bool operator==(const Other&) const = default;
};
}  // namespace store_error

// The one error type of the proxy store.
using StoreError = std::variant<store_error::Database, store_error::Json, store_error::Seal,
                                store_error::Unseal, store_error::NotFound, store_error::NewerSchema,
                                store_error::Damaged, store_error::Duplicate, store_error::Other>;

// The Vietnamese text shown to the user.
std::string to_text(const StoreError& e);

// Reasons of a damaged row.
inline constexpr std::string_view kBadProtocol = "không đọc được thông số proxy";
inline constexpr std::string_view kKindMismatch = "loại proxy không khớp";
// RawRow carries the port as 64 bits but ShownProxy as 16, so a value such as 70000 cannot be
// narrowed unchecked.
inline constexpr std::string_view kBadPort = "cổng sai";
inline constexpr std::string_view kBadTags = "nhãn sai";
inline constexpr std::string_view kBadLink = "link đổi IP sai";

}  // namespace kavrel::store
