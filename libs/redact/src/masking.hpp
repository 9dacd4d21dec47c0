#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "kavrel/redact/mask.hpp"

// The masking steps the library's cleaners are made of.
namespace kavrel::redact {

// Whether a byte belongs to a word, as stands_alone reads it.
bool word_char(char c);

// Every occurrence of each secret, in list order, found left to right without overlap, replaced by kMask.
// The text one secret leaves is searched for the next.
std::string mask_each(std::string_view text, const std::vector<std::string>& secrets);

// As mask_each, in the caller's text: a long text is not copied while nothing is found.
void mask_each_in(std::string& text, const std::vector<std::string>& secrets);

// Every occurrence of each lower-cased secret, in list order, found without ASCII letter case, replaced by
// kMask.
void mask_caseless_in(std::string& text, const std::vector<std::string>& lowered);

// Every occurrence of each secret, in list order, that stands alone, replaced by kMask. A secret that the
// mask itself spells ("*", "**") is left out: it would be found again in each mask put in its place.
void mask_alone_in(std::string& text, const std::vector<std::string>& secrets);

// The text up to its first '/', '?' or '#': all of it when none comes, nothing when it starts with one.
std::string_view link_authority(std::string_view text);

// For each "://" of a running text, its user information (up to the "@" url::link_authority finds)
// replaced by kMask (the "@" stays). In running text a link also ends at white space, a quotation mark or an
// apostrophe.
std::string mask_url_userinfo(std::string_view text);

}  // namespace kavrel::redact
