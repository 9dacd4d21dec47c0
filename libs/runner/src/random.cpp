#include "kavrel/runner/random.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace kavrel::runner {

namespace {
constexpr const char* kRandomFailed = "bộ sinh số ngẫu nhiên của hệ điều hành";

void fill_random(unsigned char* out, size_t len) {
    size_t done = 0;
    while (done < len) {
        ssize_t n = getrandom(out + done, len - done, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            std::fprintf(stderr, "%s\n", kRandomFailed);
            std::abort();
        }
        done += static_cast<size_t>(n);
    }
}
}  // namespace

std::string random_secret() {
    unsigned char bytes[16];
    fill_random(bytes, sizeof bytes);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(32);
    for (unsigned char b : bytes) {
        out.push_back(kHex[b >> 4]);
        out.push_back(kHex[b & 0xF]);
    }
    return out;
}

}  // namespace kavrel::runner
