#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "kavrel/redact/mask.hpp"
#include "kavrel/text/base64.hpp"

// The masking steps the library's cleaners are made of.
namespace kavrel::redact {

// Every variant of Base64 a secret may be written in.
inline constexpr text::Base64Form kBase64Forms[] = {text::kBase64Standard, text::kBase64StandardUnpadded,
                                                    text::kBase64Url, text::kBase64UrlUnpadded};

// Whether a byte belongs to a word, as stands_alone reads it: a letter or a digit (letter_or_digit) or one of
// ".-_+~%", which join the parts of a host name, a user name or an escape.
bool word_char(char c);
bool letter_or_digit(char c);

// The text up to its first '/', '?' or '#': all of it when none comes, nothing when it starts with one.
std::string_view link_authority(std::string_view text);

// For each "://" of a running text, its user information (up to the "@" url::link_authority finds)
// replaced by kMask (the "@" stays). In running text a link also ends at white space, a quotation mark or an
// apostrophe.
std::string mask_url_userinfo(std::string_view text);

}  // namespace kavrel::redact
