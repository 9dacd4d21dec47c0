/*
 * Trims tags, drops empty and repeated ones, and writes a list as a compact JSON array.
 */
#include "kavrel/store/tags.hpp"

#include <algorithm>

#include "kavrel/json/writer.hpp"
#include "kavrel/text/trim.hpp"

namespace kavrel::store {

std::vector<std::string> normalize_tags(const std::vector<std::string>& tags) {
    std::vector<std::string> out;
    for (const auto& tag : tags) {
        std::string_view t = text::trim(tag);
        // Compares trimmed text, so " a" and "a" count as one; the first occurrence fixes the
        // order, and case matters.
        if (t.empty() || std::find(out.begin(), out.end(), t) != out.end()) continue;
        out.emplace_back(t);
    }
    return out;
}

std::string tags_to_json(const std::vector<std::string>& tags) {
    std::string out = "[";
    for (std::size_t i = 0; i < tags.size(); ++i) {
        if (i > 0) out.push_back(',');
        json::append_string(out, tags[i]);
    }
    out.push_back(']');
    return out;
}

}  // namespace kavrel::store
