/*
 * Gets the secret as text from platform::random_hex, called with 16.
 */
#include "kavrel/runner/random.hpp"

#include "kavrel/platform/random.hpp"

namespace kavrel::runner {

std::string random_secret() {
    return platform::random_hex(16);
}

}  // namespace kavrel::runner
