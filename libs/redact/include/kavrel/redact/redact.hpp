#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kavrel/model/proxy.hpp"

// Masking of a proxy's credentials in texts that leave the service (replies, lastError, the log).
namespace kavrel::redact {

// The secret texts of a protocol, longest first, empty ones left out and neighbouring repeats dropped. A key
// (WireGuard's private and pre-shared keys, each key of a Shadowsocks 2022 password) comes with its bytes in
// hex and in every Base64 variant, the forms the engine's own texts show it in.
std::vector<std::string> secrets(const model::Protocol& protocol);
std::vector<std::string> secrets(const model::Proxy& proxy);

// Several proxies' secrets in the order redact needs: longest first (equal lengths keep their order), empty
// ones left out and neighbouring repeats dropped, so that a secret holding another is masked whole.
std::vector<std::string> longest_first(std::vector<std::string> secrets);

// Replaces every occurrence of each secret with "***": as written plainly, percent-encoded and JSON-escaped
// (in that order, one secret after the other), then in any other spelling of escapes: percent-encoding in
// either letter case, "+" for a space, any set of characters left unescaped, and JSON's or Go's backslash
// escapes ("\u003c", "\u00e9", "\/", "\x41"), each with the escapes that spell it. A secret of fewer than
// kWordFloor characters is masked only where it stands alone (stands_alone), in every spelling. A longer one
// is masked in Base64 too, in either alphabet, padded or not: as a whole text, after a lone ":", and inside
// a longer Base64 text at any offset, less the characters that also carry bits of the bytes beside it; and
// where a line break splits that Base64, on both sides of it. Every secret is masked as the hex of its text
// too, in either letter case, and a secret made of hex digits (a UUID) in any letter case.
std::string redact(std::string_view text, const std::vector<std::string>& secrets);

// Texts to look for: the long ones wherever they stand, those of fewer than kWordFloor characters only where
// they stand alone.
struct Forms {
    std::vector<std::string> longer, shorter;
    bool blank = false;  // one of them holds a space, which a "+" may spell
};

// A list of secrets made ready to mask many texts (an engine's output lines, one by one): every form redact
// and redact_head look for is built once, not once per text. Masks as the list itself does. Made only from
// a list, so that a braced list passed to redact is never taken for one.
struct PreparedSecrets {
    explicit PreparedSecrets(const std::vector<std::string>& secrets);

    bool none = true;  // the list was empty: texts stay as they are
    // The secrets with the Base64 of each, as written plainly, percent-encoded and JSON-escaped.
    Forms written;
    // The same before writing: looked for in a text read with its escapes undone.
    Forms spelled;
    // The listed secrets of kWordFloor characters or more, whose start a cut text may end in, and their
    // written forms.
    Forms cut;
    std::vector<std::string> cut_written;
    // The listed secrets of kWordFloor characters or more made of hexadecimal digits and "-" (a UUID, a key
    // in hex), lower-cased: the same value in either letter case, matched without it.
    std::vector<std::string> caseless;
    // The Base64 forms of the long secrets, sorted, which an output may break across two lines, and the
    // longest one's length.
    std::vector<std::string> base64;
    std::size_t base64_reach = 0;
};

// As redact with the list the secrets were prepared from.
std::string redact(std::string_view text, const PreparedSecrets& secrets);

// For an output masked one line at a time, where a secret's Base64 may be broken across two lines: the
// Base64 characters a line ends with as read (before masking), as many as such a form may take, to be kept
// in view for the next line.
std::string base64_end(std::string_view line, const PreparedSecrets& secrets);

// A line already masked, with the end of the line before it as base64_end gave it: the part of a secret's
// Base64 that goes on from there at the start of this line is masked. goes_on: a line break ends this line,
// so its end, where it spells the start of such a form in kWordFloor characters or more, is masked too.
std::string mask_broken_base64(std::string masked, std::string_view before, bool goes_on,
                               const PreparedSecrets& secrets);

// What a masking takes besides the listed secrets: nothing more, or the user information of every URL
// authority too, as redact_with_urls does.
enum class Urls { Kept, Masked };

// As redact, for a text that may begin with the product's own words: `formats` are texts the product
// formats, each of which begins with its words up to its first "{}". A text that begins with one of those
// beginnings keeps it readable whatever the secrets, and the rest is masked; any other text is masked whole.
std::string redact_after(std::string_view text, std::span<const std::string_view> formats,
                         const std::vector<std::string>& secrets, Urls urls = Urls::Kept);

// As redact, for the start of a longer text whose rest was dropped before it could be masked: the first part
// of a secret that the cut left at its end, in any spelling, is masked too, with an escape the cut split.
std::string redact_head(std::string_view text, const std::vector<std::string>& secrets);
std::string redact_head(std::string_view text, const PreparedSecrets& secrets);

// As redact, and then the user information of every URL authority ("scheme://***@host"): for texts the GUI
// program and the checker show, which may quote a URL whose credentials are not in the list.
std::string redact_with_urls(std::string_view text, const std::vector<std::string>& secrets);

}  // namespace kavrel::redact
