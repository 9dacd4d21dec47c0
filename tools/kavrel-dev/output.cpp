/*
 * Writes a subcommand's answer or error text as raw bytes plus a line break and hands back its
 * status.
 */
#include "output.hpp"

#include <cstdio>

namespace kavrel::dev {

int print(std::string_view out) {
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fputc('\n', stdout);
    return 0;
}

int fail(std::string_view text, int code) {
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fputc('\n', stderr);
    return code;
}

}  // namespace kavrel::dev
