/*
 * Helpers that settle where a secret begins and ends in a text, and that mask the user information
 * of URLs. A short secret counts only where both its ends pass token_edge, which stands_alone
 * applies to a plain text and the matcher to the bytes of its own readings. cut_secret_length
 * serves texts that were cut, where a secret's start may be left at the end. The functions share
 * no state, so they can be called in any order.
 */
#include "kavrel/redact/mask.hpp"

#include <algorithm>

#include "masking.hpp"

#include "kavrel/text/ascii.hpp"
#include "kavrel/text/chars.hpp"
#include "kavrel/text/trim.hpp"
#include "kavrel/text/utf8.hpp"
#include "kavrel/url/link_authority.hpp"

namespace kavrel::redact {

namespace {

using text::ascii_lower;

// Where a link quoted in running text ends: at Unicode white space, a quotation mark or an apostrophe.
std::size_t link_end(std::string_view text, std::size_t from) {
    std::size_t i = from;
    while (i < text.size()) {
        if (text[i] == '"' || text[i] == '\'') return i;
        std::size_t at = i;
        // The index from before the step is returned, so the white space itself stays outside the
        // link.
        if (text::is_white_space(text::next_char(text, i))) return at;
    }
    return i;
}

// The longest end of the text that is a start of the secret (or the whole of it), found in one pass with the
// prefix function of the secret.
std::size_t longest_start_at_end(std::string_view text, std::string_view secret) {
    // fail[i] is the length of the longest proper start of the secret that also ends at its byte
    // i: "abab" gives 0, 0, 1, 2. After a mismatch the scan falls back to that length instead of
    // rereading the text.
    const std::size_t m = secret.size();
    std::vector<std::size_t> fail(m, 0);
    for (std::size_t i = 1, k = 0; i < m; ++i) {
        while (k > 0 && ascii_lower(secret[i]) != ascii_lower(secret[k])) k = fail[k - 1];
        if (ascii_lower(secret[i]) == ascii_lower(secret[k])) ++k;
        fail[i] = k;
    }
    // Only the last m bytes can hold it.
    if (text.size() > m) text.remove_prefix(text.size() - m);
    std::size_t k = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (k == m) k = fail[m - 1];
        while (k > 0 && ascii_lower(text[i]) != ascii_lower(secret[k])) k = fail[k - 1];
        if (ascii_lower(text[i]) == ascii_lower(secret[k])) ++k;
    }
    // For the text "my pas" and the secret "password" this is 3.
    return k;
}

}  // namespace

std::size_t cut_secret_length(std::string_view text, const std::vector<std::string>& secrets) {
    std::size_t longest = 0;
    for (const auto& secret : secrets)
        if (!secret.empty()) longest = std::max(longest, longest_start_at_end(text, secret));
    return longest;
}

bool word_char(char c) {
    return letter_or_digit(c) || std::string_view(".-_+~%").find(c) != std::string_view::npos;
}

bool letter_or_digit(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           static_cast<unsigned char>(c) >= 0x80;
}

// `outer` is the neighbour of the spelling's end byte `inner`, and `beyond` the byte after that,
// going outwards; a negative value means there is none.
bool token_edge(char inner, int outer, int beyond) {
    if (outer < 0) return true;
    const char o = static_cast<char>(outer);
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    auto framing = [](char c) {
        return std::string_view("\"'`=:,;()[]{}<>").find(c) != std::string_view::npos;
    };
    if (word_char(inner)) {
        if (letter_or_digit(o)) return false;
        // A joining character or "[" continues the word only if a letter or digit follows it:
        // "abc" is no token in "abc.de", but is one in "abc. ".
        if (o == '[' || word_char(o)) return beyond < 0 || !letter_or_digit(static_cast<char>(beyond));
        return true;
    }
    if (blank(inner)) return framing(o);
    return blank(o) || framing(o);
}

bool stands_alone(std::string_view text, std::size_t at, std::size_t length) {
    if (length == 0) return false;
    // Bytes come back as 0 to 255, so that 0xFF is not mistaken for the -1 of a missing neighbour.
    auto byte = [&](std::size_t i, std::ptrdiff_t step) -> int {
        auto k = static_cast<std::ptrdiff_t>(i) + step;
        if (k < 0 || k >= static_cast<std::ptrdiff_t>(text.size())) return -1;
        return static_cast<unsigned char>(text[static_cast<std::size_t>(k)]);
    };
    std::size_t last = at + length - 1;
    return token_edge(text[at], byte(at, -1), byte(at, -2)) &&
           token_edge(text[last], byte(last, 1), byte(last, 2));
}

bool is_short(std::string_view secret) {
    // Characters are counted, not bytes, so a secret in a non-ASCII script can have many bytes and
    // still be short.
    return text::take_chars(secret, kWordFloor - 1).size() == secret.size();
}

std::vector<std::string> by_length(const std::vector<std::string>& secrets, bool short_ones) {
    std::vector<std::string> out;
    for (const auto& s : secrets)
        if (!s.empty() && is_short(s) == short_ones) out.push_back(s);
    return out;
}

std::string_view link_authority(std::string_view text) {
    return text.substr(0, std::min(text.find_first_of("/?#"), text.size()));
}

std::string mask_url_userinfo(std::string_view text) {
    std::string out;
    std::size_t pos = 0;
    for (std::size_t sep; (sep = text.find("://", pos)) != std::string_view::npos;) {
        std::size_t start = sep + 3;
        auto link = text.substr(start, link_end(text, start) - start);
        auto user_end = url::link_authority(link).user_end;
        out.append(text, pos, start - pos);
        if (user_end == std::string_view::npos) {
            // The search resumes right after this "://", so a URL nested in the link's path or
            // query is examined too.
            pos = start;
            continue;
        }
        out.append(kMask);
        pos = start + user_end;  // the "@" stays
    }
    out.append(text, pos);
    return out;
}

// The scheme is optional: "u:p@h:1080" becomes "***@h:1080".
std::string mask_address_userinfo(std::string_view address) {
    std::size_t start = address.find("://");
    start = start == std::string_view::npos ? 0 : start + 3;
    auto user_end = url::link_authority(address.substr(start)).user_end;
    if (user_end == std::string_view::npos) return std::string(address);
    return std::string(address.substr(0, start)) + std::string(kMask) +
           std::string(address.substr(start + user_end));
}

}  // namespace kavrel::redact
