#pragma once

#include <cstddef>
#include <expected>
#include <string_view>

#include "kavrel/json/error.hpp"
#include "kavrel/json/value.hpp"

namespace kavrel::json {

struct ParseOptions {
    std::size_t max_depth = 128;         // nested arrays and objects
    std::size_t max_bytes = 0;           // 0: no limit
    std::size_t max_nodes = 0;           // values in all, containers and their items alike; 0: no limit
    bool skip_bom = false;               // a leading UTF-8 byte order mark is skipped instead of refused
    bool reject_duplicate_keys = false;  // a key twice in one object fails with "duplicate field `{key}`"
};

// Strict JSON (RFC 8259): one value, optionally surrounded by white space, nothing after it. Strings must be
// valid UTF-8. Errors carry the position of the offending byte.
std::expected<Value, Error> parse(std::string_view text, const ParseOptions& options = {});

}  // namespace kavrel::json
