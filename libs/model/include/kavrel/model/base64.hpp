#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kavrel::model {

// The lenient Base64 that every pasted form may use: white space dropped anywhere, "-" and "_" read as "+"
// and "/" (both alphabets, even mixed), trailing "=" dropped; the bits of the last character that do not
// fill a byte are ignored. Nothing left, another character or a length Base64 cannot have give nullopt.
std::optional<std::string> decode_base64_lenient(std::string_view text);

}  // namespace kavrel::model
