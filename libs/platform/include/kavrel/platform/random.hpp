#pragma once

#include <cstddef>
#include <span>
#include <string>

// The kernel's random source, the one source of fresh secrets and unique names in both programs.
namespace kavrel::platform {

// Fills out with fresh random bytes. A failing source is unrecoverable: the process aborts with
// "bộ sinh số ngẫu nhiên của hệ điều hành".
void random_bytes(std::span<unsigned char> out);

// count fresh random bytes as 2 * count lower-case hexadecimal digits.
std::string random_hex(std::size_t count);

}  // namespace kavrel::platform
