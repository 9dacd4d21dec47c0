#pragma once

#include <cstddef>
#include <string>

// The shortest plain lines that are still distinct proxies: a million of them fit in one import call (8 MiB).
namespace kavrel::bench {

// Line i: four letters with a dot before the last, a colon and a port of one digit ("abc.d:1"); distinct
// for i below 1,370,928.
inline void append_short_line(std::string& out, std::size_t i) {
    std::size_t host = i / 3;
    char letters[4];
    for (char& c : letters) {
        c = static_cast<char>('a' + host % 26);
        host /= 26;
    }
    out.append(letters, 3);
    out += '.';
    out += letters[3];
    out += ':';
    out += static_cast<char>('1' + i % 3);
    out += '\n';
}

inline std::string short_lines(std::size_t count) {
    std::string text;
    text.reserve(count * 8);
    for (std::size_t i = 0; i < count; ++i) append_short_line(text, i);
    return text;
}

}  // namespace kavrel::bench
