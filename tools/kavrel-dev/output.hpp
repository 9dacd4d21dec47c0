#pragma once

#include <string_view>

// How subcommands answer: the result on standard output, the error text on standard error.
namespace kavrel::dev {

// Writes out and a line break to standard output; returns 0.
int print(std::string_view out);

// Writes text and a line break to standard error; returns code.
int fail(std::string_view text, int code = 1);

}  // namespace kavrel::dev
