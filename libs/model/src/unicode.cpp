#include "unicode.hpp"

#include <unicode/ucasemap.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <memory>

namespace kavrel::model::unicode {

namespace {

// Decodes the character at i, moving i past it; negative when the bytes are not valid UTF-8.
UChar32 next_char(std::string_view s, std::size_t& i) {
    UChar32 c;
    auto len = static_cast<std::int32_t>(s.size());
    auto at = static_cast<std::int32_t>(i);
    U8_NEXT(reinterpret_cast<const std::uint8_t*>(s.data()), at, len, c);
    i = static_cast<std::size_t>(at);
    return c;
}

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
        UChar32 c = next_char(s, i);
        if (c < 0) return std::nullopt;
        out.push_back(static_cast<char32_t>(c));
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
    std::string out(s.size() * 3 + 4, '\0');
    UErrorCode err = U_ZERO_ERROR;
    auto n = ucasemap_utf8ToLower(map, out.data(), static_cast<std::int32_t>(out.size()), s.data(),
                                  static_cast<std::int32_t>(s.size()), &err);
    if (U_FAILURE(err)) return std::nullopt;
    out.resize(static_cast<std::size_t>(n));
    return out;
}

}  // namespace kavrel::model::unicode
