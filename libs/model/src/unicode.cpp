#include "unicode.hpp"

#include <unicode/ucasemap.h>
#include <unicode/uchar.h>
#include <unicode/uidna.h>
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

// Decodes the character that ends just before i, moving i to its start.
UChar32 prev_char(std::string_view s, std::size_t& i) {
    UChar32 c;
    auto at = static_cast<std::int32_t>(i);
    U8_PREV(reinterpret_cast<const std::uint8_t*>(s.data()), 0, at, c);
    i = static_cast<std::size_t>(at);
    return c;
}

struct IdnaClose {
    void operator()(UIDNA* p) const { uidna_close(p); }
};
struct CaseMapClose {
    void operator()(UCaseMap* p) const { ucasemap_close(p); }
};

// Opened once and only read afterwards; ICU's objects are safe to share for reading.
const UIDNA* uts46() {
    static const std::unique_ptr<UIDNA, IdnaClose> idna = [] {
        UErrorCode err = U_ZERO_ERROR;
        std::unique_ptr<UIDNA, IdnaClose> p(uidna_openUTS46(UIDNA_NONTRANSITIONAL_TO_ASCII |
                                                                UIDNA_NONTRANSITIONAL_TO_UNICODE |
                                                                UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ,
                                                            &err));
        if (U_FAILURE(err)) p.reset();
        return p;
    }();
    return idna.get();
}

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

bool is_white_space(char32_t c) {
    return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE);
}

bool is_alphanumeric(char32_t c) {
    auto u = static_cast<UChar32>(c);
    if (u_hasBinaryProperty(u, UCHAR_ALPHABETIC)) return true;
    auto type = u_charType(u);
    return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

std::string_view trim_white_space(std::string_view s) {
    std::size_t begin = 0;
    while (begin < s.size()) {
        std::size_t next = begin;
        UChar32 c = next_char(s, next);
        if (c < 0 || !is_white_space(static_cast<char32_t>(c))) break;
        begin = next;
    }
    std::size_t end = s.size();
    while (end > begin) {
        std::size_t prev = end;
        UChar32 c = prev_char(s, prev);
        if (c < 0 || !is_white_space(static_cast<char32_t>(c))) break;
        end = prev;
    }
    return s.substr(begin, end - begin);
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

std::optional<std::string> domain_to_ascii(std::string_view s) {
    const UIDNA* idna = uts46();
    if (!idna) return std::nullopt;
    // Errors that the browsers' settings leave out: hyphen placement and DNS lengths.
    constexpr std::uint32_t ignored = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                      UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                      UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
    std::string out(s.size() * 4 + 64, '\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        UErrorCode err = U_ZERO_ERROR;
        UIDNAInfo info = UIDNA_INFO_INITIALIZER;
        auto n = uidna_nameToASCII_UTF8(idna, s.data(), static_cast<std::int32_t>(s.size()), out.data(),
                                        static_cast<std::int32_t>(out.size()), &info, &err);
        if (err == U_BUFFER_OVERFLOW_ERROR) {
            out.resize(static_cast<std::size_t>(n) + 1);
            continue;
        }
        if (U_FAILURE(err) || (info.errors & ~ignored) != 0) return std::nullopt;
        out.resize(static_cast<std::size_t>(n));
        return out;
    }
    return std::nullopt;
}

}  // namespace kavrel::model::unicode
