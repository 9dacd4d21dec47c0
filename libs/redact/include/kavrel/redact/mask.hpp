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

// Where the authority of a URL ends: at Unicode white space, a quotation mark, an apostrophe or "/", and
// with SlashOrParen also at ")".
enum class AuthorityEnd { Slash, SlashOrParen };

// For each "://", the authority after it up to its last "@" (the "@" stays) replaced by kMask.
std::string mask_url_userinfo(std::string_view text, AuthorityEnd end);

// One address typed with or without a scheme ("user:pass@host", "https://user:pass@host/path"): what stands
// before the last "@" of its authority (up to "/", "?", "#" or "\") replaced by kMask.
std::string mask_address_userinfo(std::string_view address);

}  // namespace kavrel::redact
