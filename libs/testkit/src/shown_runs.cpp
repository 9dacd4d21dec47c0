/*
 * Lists the ways a secret may come out in printed text and looks for them in a given text.
 * printed_forms takes encodings from spelled, with changed case, line breaks and cuts, and, where
 * the secret is valid UTF-8, the escapes from spellings(). Each entry pairs the printed text with
 * the part of it that stems from the secret, and shown_run searches for that part. Both sides go
 * through plain_form first, so letter case and blanks make no difference.
 */
#include "kavrel/testkit/shown_runs.hpp"

#include <algorithm>

#include "kavrel/testkit/spellings.hpp"
#include "kavrel/text/ascii.hpp"
#include "kavrel/text/base64.hpp"
#include "kavrel/text/hex.hpp"
#include "kavrel/text/utf8.hpp"

namespace kavrel::testkit {
namespace {

// The shortest run of a part that counts as shown; shown_run makes an exception for short parts
// that were printed whole.
constexpr std::size_t kRun = 8;

// Dropping line breaks is what lets a part match text that was wrapped at some width.
std::string plain_form(std::string_view s) {
    std::string out = text::ascii_lower(s);
    std::erase_if(out, [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; });
    return out;
}

// The range from begin to end, end excluded, marks the characters that stem from the secret; the
// rest of the text is surroundings that must not count as a match.
struct Spelled {
    std::string name, text;
    std::size_t begin, end;  // the part
};

std::vector<Spelled> spelled(std::string_view secret) {
    std::vector<Spelled> out;
    auto whole = [&](std::string name, std::string t) {
        auto n = t.size();
        out.push_back({std::move(name), std::move(t), 0, n});
    };
    whole("as written", std::string(secret));
    whole("hex", text::to_hex(secret));
    std::string spaced;
    for (unsigned char c : secret) {
        if (!spaced.empty()) spaced += ' ';
        text::append_hex(spaced, c);
    }
    whole("hex with blanks", spaced);
    // A Go program's %v of a []byte, with commas, and hex lists.
    whole("[]byte", "[" + byte_list(secret, "", " ", true) + "]");
    whole("[]byte with commas", "[" + byte_list(secret, "", ", ", true) + "]");
    whole("colon hex", byte_list(secret, "", ":", false));
    whole("comma hex", byte_list(secret, "", ",", false));
    whole("0x list", byte_list(secret, "0x", ", ", false));
    whole("Base32", base32(secret, true));
    const text::Base64Form forms[] = {text::kBase64Standard, text::kBase64StandardUnpadded, text::kBase64Url,
                                      text::kBase64UrlUnpadded};
    const char* form_names[] = {"standard", "standard unpadded", "url", "url unpadded"};
    for (std::size_t f = 0; f < 4; ++f) {
        // In Base64 the colon's 8 bits fill the first character and 2 bits of the second, so the
        // part starts at character 2, the first one free of the colon.
        auto colon = text::encode_base64(":" + std::string(secret), forms[f]);
        out.push_back({std::string("Base64 after a colon, ") + form_names[f], colon, 2, colon.size()});
        for (std::size_t offset = 0; offset < 3; ++offset) {
            // The characters that hold bits of the secret only.
            const std::size_t first = (8 * offset + 5) / 6, end = 8 * (offset + secret.size()) / 6;
            out.push_back({"Base64 in a blob at " + std::to_string(offset) + ", " + form_names[f],
                           text::encode_base64(std::string("xyz").substr(0, offset) + std::string(secret) +
                                                   "|tail of the blob",
                                               forms[f]),
                           first, end});
        }
    }
    // A secret of hex digits and dashes, such as a UUID, may also be printed as bare digits.
    if (std::ranges::all_of(secret, [](char c) { return c == '-' || text::hex_digit_value(c) >= 0; })) {
        std::string bare(secret);
        std::erase(bare, '-');
        whole("without dashes", bare);
    }
    return out;
}

}  // namespace

std::vector<Printed> printed_forms(std::string_view secret) {
    std::vector<Printed> out;
    for (const auto& s : spelled(secret)) {
        for (int letters = 0; letters < 3; ++letters) {
            auto cased = letters == 0   ? s.text
                         : letters == 1 ? text::ascii_upper(s.text)
                                        : text::ascii_lower(s.text);
            const std::string name = s.name + (letters == 0   ? ""
                                               : letters == 1 ? ", upper case"
                                                              : ", lower case");
            const std::string part = cased.substr(s.begin, s.end - s.begin);
            out.push_back({name, cased, part, true});
            // The part stays unsplit here, because plain_form takes the line breaks out of the
            // shown text before the search.
            for (auto [every, line_break] :
                 {std::pair<std::size_t, const char*>{3, "\n"}, {13, "\r\n"}, {64, "\n"}}) {
                std::string lines;
                for (std::size_t i = 0; i < cased.size(); i += every) {
                    if (i > 0) lines += line_break;
                    lines += cased.substr(i, every);
                }
                out.push_back({name + ", split every " + std::to_string(every), lines, part, false});
            }
            // A cut may fall before, inside or after the part, so the part is clipped to what is
            // left. An 8-byte secret after a colon gives 12 padded characters; cut to 6, its part
            // is characters 2 to 5.
            for (std::size_t cut : {cased.size() / 2, cased.size() - 1}) {
                auto end = std::min(cut, s.end);
                out.push_back({name + ", cut to " + std::to_string(cut), cased.substr(0, cut),
                               end > s.begin ? cased.substr(s.begin, end - s.begin) : std::string(), false});
            }
        }
    }
    // Escaping text that is no UTF-8 replaces its bytes: what is printed is no spelling of them.
    if (!text::valid_utf8(secret)) return out;
    for (const auto& spelling : spellings()) {
        auto t = spelling.spell(secret);
        out.push_back({spelling.name, t, t, true});
        // The engine cut the secret, then escaped it: a run of it is a run of the secret where the half holds
        // eight characters.
        auto half = secret.substr(0, secret.size() / 2);
        // A shorter half could match on escape characters alone. Without blanks, a 16-byte secret
        // has a half of 8 and is kept, while one of 15 bytes has a half of 7 and is skipped.
        if (plain_form(half).size() < kRun) continue;
        auto spelled_half = spelling.spell(half);
        out.push_back({spelling.name + ", half", spelled_half, spelled_half, false});
    }
    return out;
}

// Returns the matching run in its plain form, lower-case and without blanks, not as it stood in
// the shown text. A part of 4 to 7 characters must be found in full and counts only for a whole
// form; a shorter one is never reported.
std::optional<std::string> shown_run(std::string_view shown, const Printed& printed) {
    const auto text = plain_form(shown), part = plain_form(printed.part);
    if (part.size() < kRun) {
        if (printed.whole && part.size() >= 4 && text.find(part) != std::string::npos) return part;
        return std::nullopt;
    }
    // The window moves one character at a time: a part of 10 characters is tried at 0, 1 and 2,
    // and the first hit is returned.
    for (std::size_t i = 0; i + kRun <= part.size(); ++i)
        if (text.find(part.substr(i, kRun)) != std::string::npos) return part.substr(i, kRun);
    return std::nullopt;
}

}  // namespace kavrel::testkit
