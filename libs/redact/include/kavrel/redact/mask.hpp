#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// The masking steps every cleaner of secrets is made of.
namespace kavrel::redact {

// What stands where a secret was.
inline constexpr std::string_view kMask = "***";

// Every occurrence of each secret of at least min_chars characters, in list order, found left to right
// without overlap, replaced by kMask. The text one secret leaves is searched for the next.
std::string mask_each(std::string_view text, const std::vector<std::string>& secrets, std::size_t min_chars);

// The length in bytes of the longest end of the text that is the start (or the whole) of one of the secrets;
// 0 when there is none. A text cut before it was masked may end in such a part of a secret. ASCII letters are
// compared without case, since a cut text may have been lower-cased as well.
std::size_t cut_secret_length(std::string_view text, const std::vector<std::string>& secrets);

// Where the authority of a URL ends: at Unicode white space, a quotation mark, an apostrophe or "/", and
// with SlashOrParen also at ")".
enum class AuthorityEnd { Slash, SlashOrParen };

// For each "://", the authority after it up to its last "@" (the "@" stays) replaced by kMask.
std::string mask_url_userinfo(std::string_view text, AuthorityEnd end);

// One address typed with or without a scheme ("user:pass@host", "https://user:pass@host/path"): what stands
// before the last "@" of its authority (up to "/", "?", "#" or "\") replaced by kMask.
std::string mask_address_userinfo(std::string_view address);

}  // namespace kavrel::redact
