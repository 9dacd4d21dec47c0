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

// Secrets of fewer characters than this are masked only where they stand alone as a word: one of a few
// letters is found inside many other words ("e" in "connection", "de" in "de1.example.com"), while a longer
// one is masked wherever it shows, inside other words too.
inline constexpr std::size_t kWordFloor = 4;

// Whether the bytes text[at, at + length) stand alone: where their first or last byte is a letter or a digit
// (ASCII, or any byte of a character beyond ASCII), the byte next to it outside is none.
bool stands_alone(std::string_view text, std::size_t at, std::size_t length);

// The one rule for texts shown to the user: each secret in list order, found left to right without overlap,
// replaced by kMask wherever it occurs when it has kWordFloor characters or more, and only where it stands
// alone when it is shorter.
std::string mask_secrets(std::string_view text, const std::vector<std::string>& secrets);

// Every occurrence of each secret, in list order, that stands alone, replaced by kMask. A secret that the
// mask itself spells ("*", "**") is left out: it would be found again in each mask put in its place.
std::string mask_alone(std::string_view text, const std::vector<std::string>& secrets);

// As mask_each and mask_alone, in the caller's text: a long text is not copied while nothing is found.
void mask_each_in(std::string& text, const std::vector<std::string>& secrets, std::size_t min_chars);
void mask_alone_in(std::string& text, const std::vector<std::string>& secrets);

// The secrets of at least kWordFloor characters (short == false) or of fewer (short == true), in list order.
std::vector<std::string> by_length(const std::vector<std::string>& secrets, bool short_ones);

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
