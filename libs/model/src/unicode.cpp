/*
 * Decodes UTF-8 text, and classifies and lower-cases characters with ICU. to_lower works on a case
 * map that root_case_map opens on first use and keeps until the process ends. If opening it fails,
 * the attempt is not repeated and to_lower gives nullopt from then on. decode yields the code
 * points that is_alphanumeric takes.
 */
#include "unicode.hpp"

#include <unicode/ucasemap.h>
#include <unicode/uchar.h>

#include <memory>

#include "kavrel/text/utf8.hpp"

namespace kavrel::model::unicode {

namespace {

struct CaseMapClose {
    void operator()(UCaseMap* p) const { ucasemap_close(p); }
};

const UCaseMap* root_case_map() {
    static const std::unique_ptr<UCaseMap, CaseMapClose> map = [] {
        UErrorCode err = U_ZERO_ERROR;
        std::unique_ptr<UCaseMap, CaseMapClose> p(ucasemap_open("", 0, &err));
        if (U_FAILURE(err)) p.reset();
        return p;
    }();
    return map.get();
}

}  // namespace

std::optional<std::u32string> decode(std::string_view s) {
    std::u32string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        auto c = text::decode_utf8(s, i);
        if (!c) return std::nullopt;
        out.push_back(c->cp);
        i += c->len;
    }
    return out;
}

bool is_alphanumeric(char32_t c) {
    auto u = static_cast<UChar32>(c);
    if (u_hasBinaryProperty(u, UCHAR_ALPHABETIC)) return true;
    auto type = u_charType(u);
    return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

std::optional<std::string> to_lower(std::string_view s) {
    const UCaseMap* map = root_case_map();
    if (!map) return std::nullopt;
    // Lower-casing can make text longer, so the buffer has three bytes per input byte and four
    // spare: 10 bytes get 34. A result that did not fit would be an ICU error and give nullopt.
    std::string out(s.size() * 3 + 4, '\0');
    UErrorCode err = U_ZERO_ERROR;
    auto n = ucasemap_utf8ToLower(map, out.data(), static_cast<std::int32_t>(out.size()), s.data(),
                                  static_cast<std::int32_t>(s.size()), &err);
    if (U_FAILURE(err)) return std::nullopt;
    out.resize(static_cast<std::size_t>(n));
    return out;
}

}  // namespace kavrel::model::unicode
