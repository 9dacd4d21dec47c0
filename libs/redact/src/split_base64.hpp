#pragma once

#include <string>

#include "kavrel/redact/redact.hpp"

// A secret's Base64 broken across two lines of one output: the Base64 characters on the two sides of the
// break are read as one run.
namespace kavrel::redact::detail {

// The text, masked already, with both parts of each secret's Base64 that a line break ("\n" or "\r\n") of
// it splits masked.
std::string mask_line_breaks(std::string text, const PreparedSecrets& secrets);

}  // namespace kavrel::redact::detail
