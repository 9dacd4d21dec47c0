// Any text and any secret: masking reads the text's escapes without crashing, and no secret it was given is
// left in it as written: a long one nowhere, whole or (for a cut text) as the start of one at its end, nor a
// run of eight of its bytes in any letter case, across blanks and line breaks, read whole or line by line; a
// short one nowhere standing as a token of its own. A mask never cuts a character of a UTF-8 text in two. Nor
// is a long one left readable in Base64 when it stands at any offset inside a longer Base64 text, in either
// alphabet, padded or not.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "kavrel/redact/mask.hpp"
#include "kavrel/redact/redact.hpp"
#include "kavrel/text/ascii.hpp"
#include "kavrel/text/base64.hpp"
#include "kavrel/text/utf8.hpp"

namespace {

bool base64_char(char c, bool url_safe) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           c == (url_safe ? '-' : '+') || c == (url_safe ? '_' : '/');
}

// Whether a run of one alphabet's characters in the text, read from any of its first four characters (one of
// them starts a group of the text it was cut from), holds the secret's bytes.
bool readable_in_base64(std::string_view text, std::string_view secret, bool url_safe) {
    for (std::size_t i = 0; i < text.size();) {
        std::size_t end = i;
        while (end < text.size() && base64_char(text[end], url_safe)) ++end;
        for (std::size_t shift = 0; shift < 4 && i + shift < end; ++shift) {
            auto run = text.substr(i + shift, end - i - shift);
            if (run.size() % 4 == 1) run.remove_suffix(1);  // a last character that holds no whole byte
            auto bytes = kavrel::text::decode_base64_lenient(run);
            if (bytes && bytes->find(secret) != std::string::npos) return true;
        }
        i = end + 1;
    }
    return false;
}

std::string compact(std::string_view s) {
    std::string out;
    for (char c : s)
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n') out.push_back(kavrel::text::ascii_lower(c));
    return out;
}

// Whether the shown text holds a run of kWindow bytes of the secret.
bool holds_run(std::string_view shown, std::string_view secret) {
    auto text = compact(shown), part = compact(secret);
    for (std::size_t i = 0; i + kavrel::redact::kWindow <= part.size(); ++i)
        if (text.find(part.substr(i, kavrel::redact::kWindow)) != std::string::npos) return true;
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    std::size_t split = data[0] % 32 < bytes.size() ? data[0] % 32 : bytes.size();
    const std::vector<std::string> secrets = {std::string(bytes.substr(0, split))};
    std::string_view text = bytes.substr(split);
    // A secret holding "*" may be made anew from the mask and what stands beside it.
    bool checkable = !secrets[0].empty() && secrets[0].find('*') == std::string::npos;

    bool word = kavrel::redact::by_length(secrets, true).size() == 1;
    // For a short secret the masks are read as words below, which the text's own "*" are not.
    checkable = checkable && !(word && text.find('*') != std::string_view::npos);
    // A mask stands for a word: what stood beside a masked spelling (the "b" of an escape "\b") is no word
    // of its own for being next to one. The secret is looked for in the masked text itself: read as that
    // word, a mask would spell a secret such as "aaa".
    auto shown = [&](const std::string& out) {
        std::string words = out;
        if (word) std::ranges::replace(words, '*', 'a');
        for (auto at = out.find(secrets[0]); at != std::string::npos; at = out.find(secrets[0], at + 1))
            if (!word || kavrel::redact::stands_alone(words, at, secrets[0].size())) return true;
        return false;
    };

    auto whole = kavrel::redact::redact(text, secrets);
    if (checkable && shown(whole)) std::abort();
    const bool utf8 = kavrel::text::valid_utf8(text);
    if (utf8 && !kavrel::text::valid_utf8(whole)) std::abort();
    // No run of kWindow bytes of a secret, in any ASCII case, blanks and line breaks left out: whole, or read
    // line by line.
    const kavrel::redact::SecretMatcher matcher(secrets);
    // The ends of earlier lines a later one finds a short secret in are masked where they are kept: always
    // within a line already shown, and no character cut.
    std::vector<std::string> shown_lines;
    kavrel::redact::LineJoin join;
    for (std::size_t at = 0; at <= text.size();) {
        auto nl = std::min(text.find('\n', at), text.size());
        auto line = matcher.mask_line(text.substr(at, nl - at), join);
        for (auto [back, bytes] : join.previous_parts) {
            if (back == 0 || back > shown_lines.size()) std::abort();
            auto& before = shown_lines[shown_lines.size() - back];
            if (bytes > before.size()) std::abort();
            kavrel::redact::mask_end(before, bytes);
        }
        shown_lines.push_back(std::move(line));
        at = nl + 1;
    }
    std::string lines;
    for (const auto& line : shown_lines) lines += line + "\n";
    if (checkable && !word && (holds_run(whole, secrets[0]) || holds_run(lines, secrets[0]))) std::abort();
    if (utf8 && !kavrel::text::valid_utf8(lines)) std::abort();
    auto head = kavrel::redact::redact_head(text, secrets);
    if (checkable && shown(head)) std::abort();
    if (checkable && !word && kavrel::redact::cut_secret_length(head, secrets) != 0 && !head.ends_with("***"))
        std::abort();
    (void)kavrel::redact::redact_with_urls(text, secrets);

    // The secret in Base64 after 0 to 6 of the text's bytes and before the rest, as the first byte's high
    // bits pick the variant; the text beside it too.
    if (word || secrets[0].empty()) return 0;
    const kavrel::text::Base64Form form{(data[0] & 0x20) != 0, (data[0] & 0x40) != 0};
    std::size_t before = text.size() % 7;
    std::string line =
        "Basic " +
        kavrel::text::encode_base64(
            std::string(text.substr(0, before)) + secrets[0] + std::string(text.substr(before)), form) +
        " " + std::string(text);
    for (const auto& out :
         {kavrel::redact::redact(line, secrets), kavrel::redact::redact_head(line, secrets)})
        if (readable_in_base64(out, secrets[0], false) || readable_in_base64(out, secrets[0], true))
            std::abort();
    return 0;
}
