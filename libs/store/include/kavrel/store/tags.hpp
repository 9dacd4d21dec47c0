#pragma once

#include <string>
#include <vector>

namespace kavrel::store {

// Every tag trimmed; empty tags and repeats (byte for byte) dropped; first occurrences kept in order.
std::vector<std::string> normalize_tags(const std::vector<std::string>& tags);

// The text of the `tags` column: a compact JSON array of strings, "[]" when empty.
std::string tags_to_json(const std::vector<std::string>& tags);

}  // namespace kavrel::store
