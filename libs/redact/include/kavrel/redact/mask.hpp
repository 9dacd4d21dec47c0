#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// What every cleaner of secrets shares: the mask and the one notion of a word; and the address masking the
// engine's configuration texts use.
namespace kavrel::redact {

// What stands where a secret was.
inline constexpr std::string_view kMask = "***";

// Secrets of fewer characters than this are short: masked only where they stand as a token of their own, in
// their own letter case. One of a few letters is found inside many words and is many words ("user" in
// "username", "info" in the engine's "INFO"), while a run of eight characters of a longer one is the secret's
// wherever it shows, inside other words and in any case.
inline constexpr std::size_t kWordFloor = 8;

// Whether a secret has fewer characters than kWordFloor, counted only as far as that: a secret of megabytes
// costs a few bytes' reading each time its forms are sorted.
bool is_short(std::string_view secret);

// Whether the bytes text[at, at + length) stand as a token of their own: each end of them is the text's
// end, or (for an end that is a letter, a digit, a character beyond ASCII or one of ".-_+~%") the byte
// beside it is none of those, and no ".-_+~%[" that joins it to a letter or digit past it ("de1.example",
// "proxy-de", the engine's "socks[proxy]" and "INFO[0000]"); an end that is a sign or a blank stands beside
// a blank or a sign that frames a value (quotes, brackets, "=", ":", ",", ";") only, a blank beside no blank,
// so a secret of signs or blanks is never taken out of an address ("fe80::1") or the text's layout.
bool stands_alone(std::string_view text, std::size_t at, std::size_t length);

// The same for one end: inner is the end byte of the bytes, outer the byte beside it outside and beyond
// the one past that (-1 for the text's end or a line's break).
bool token_edge(char inner, int outer, int beyond);

// The secrets of at least kWordFloor characters (short == false) or of fewer (short == true), in list order.
std::vector<std::string> by_length(const std::vector<std::string>& secrets, bool short_ones);

// The length in bytes of the longest end of the text that is the start (or the whole) of one of the secrets;
// 0 when there is none. A text cut before it was masked may end in such a part of a secret. ASCII letters are
// compared without case, since a cut text may have been lower-cased as well.
std::size_t cut_secret_length(std::string_view text, const std::vector<std::string>& secrets);

// One address typed with or without a scheme ("user:pass@host", "https://user:pass@host/path"): what stands
// before the last "@" of its authority replaced by kMask.
std::string mask_address_userinfo(std::string_view address);

}  // namespace kavrel::redact
