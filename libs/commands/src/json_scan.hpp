#pragma once

#include <cstddef>
#include <string_view>

// Reading a JSON text's shape without building its values: a list of millions of ids, or of bypass lines,
// costs no value each that way.
namespace kavrel::commands {

// Calls at(depth) for each comma outside strings, depth counting the containers opened before it.
template <class F>
void each_comma(std::string_view text, F at) {
    std::size_t depth = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            ++depth;
        } else if (c == ']' || c == '}') {
            --depth;
        } else if (c == ',') {
            at(depth, i);
        }
    }
}

// The values a JSON text holds at the least: one more than its commas outside strings, as each parts two
// values or members.
inline std::size_t least_values(std::string_view text) {
    std::size_t commas = 0;
    each_comma(text, [&](std::size_t, std::size_t) { ++commas; });
    return commas + 1;
}

inline constexpr std::string_view kJsonBlank = " \t\n\r";

// The text inside the brackets of a JSON array written as text, or none when the text is no array.
inline bool array_inner(std::string_view text, std::string_view& inner) {
    const std::size_t open = text.find_first_not_of(kJsonBlank);
    const std::size_t close = text.find_last_not_of(kJsonBlank);
    if (open == std::string_view::npos || text[open] != '[' || text[close] != ']') return false;
    inner = text.substr(open + 1, close - open - 1);
    return true;
}

// Calls each(item) with the text of each item of the array inside the brackets (inner, checked as JSON
// already), trimmed, in order, until it returns false; whether every call returned true.
template <class F>
bool each_item(std::string_view inner, F each) {
    if (inner.find_first_not_of(kJsonBlank) == std::string_view::npos) return true;
    auto trimmed = [](std::string_view piece) {
        piece.remove_prefix(std::min(piece.find_first_not_of(kJsonBlank), piece.size()));
        return piece.substr(0, piece.find_last_not_of(kJsonBlank) + 1);
    };
    std::size_t start = 0;
    bool going = true;
    each_comma(inner, [&](std::size_t depth, std::size_t at) {
        if (depth != 0 || !going) return;
        going = each(trimmed(inner.substr(start, at - start)));
        start = at + 1;
    });
    return going && each(trimmed(inner.substr(start)));
}

}  // namespace kavrel::commands
