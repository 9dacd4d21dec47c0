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

// Secrets of fewer characters than this are masked only where they stand alone as a word: one of a few
// letters is found inside many other words ("e" in "connection", "de" in "de1.example.com"), while a longer
// one is masked wherever it shows, inside other words too.
inline constexpr std::size_t kWordFloor = 4;

// Whether a secret has fewer characters than kWordFloor, counted only as far as that: a secret of megabytes
// costs a few bytes' reading each time its forms are sorted.
bool is_short(std::string_view secret);

// Whether the bytes text[at, at + length) stand alone: where their first or last byte belongs to a word
// (an ASCII letter or digit, any byte of a character beyond ASCII, or one of ".-_+~%", which join the parts
// of a host name, a user name or an escape), the byte next to it outside does not.
bool stands_alone(std::string_view text, std::size_t at, std::size_t length);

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
