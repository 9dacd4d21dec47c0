#include "kavrel/platform/wipe.hpp"

#include <sodium.h>

namespace kavrel::platform {

void wipe(std::string& secret) {
    // Grown to its capacity first (no reallocation), so the spare bytes are written through the string.
    secret.resize(secret.capacity());
    sodium_memzero(secret.data(), secret.size());
    secret.clear();
}

void wipe(std::vector<unsigned char>& secret) {
    secret.resize(secret.capacity());
    sodium_memzero(secret.data(), secret.size());
    secret.clear();
}

}  // namespace kavrel::platform
