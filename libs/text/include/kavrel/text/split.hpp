#pragma once

#include <string_view>
#include <vector>

// Cutting a text at each occurrence of one character.
namespace kavrel::text {

// Calls f with each piece of text between separators, in order, empty pieces included: "a,,b" gives "a", "",
// "b"; a text without the separator (the empty text too) is one piece.
template <class F>
void split_each(std::string_view text, char separator, F f) {
    while (true) {
        auto cut = text.find(separator);
        f(text.substr(0, cut));
        if (cut == std::string_view::npos) return;
        text.remove_prefix(cut + 1);
    }
}

// The same pieces as a list.
std::vector<std::string_view> split(std::string_view text, char separator);

}  // namespace kavrel::text
