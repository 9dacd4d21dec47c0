/*
 * Draws bytes from getrandom and aborts rather than hand back a partly filled buffer; the
 * hexadecimal form is built on the same routine.
 */
#include "kavrel/platform/random.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "kavrel/text/hex.hpp"

namespace kavrel::platform {

namespace {
constexpr const char* kRandomFailed = "bộ sinh số ngẫu nhiên của hệ điều hành";
}  // namespace

void random_bytes(std::span<unsigned char> out) {
    std::size_t done = 0;
    while (done < out.size()) {
        // One call may give less than asked: with 20 of 300 bytes done, the next asks for 280 at
        // offset 20.
        ssize_t n = ::getrandom(out.data() + done, out.size() - done, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            std::fprintf(stderr, "%s\n", kRandomFailed);
            std::abort();
        }
        done += static_cast<std::size_t>(n);
    }
}

std::string random_hex(std::size_t count) {
    std::vector<unsigned char> bytes(count);
    random_bytes(bytes);
    return text::to_hex(bytes);
}

}  // namespace kavrel::platform
