/*
 * Builds the errors an import reports for a refused input and decides how much of that input they
 * may show. vouch() makes an InputValue that holds either readable text or a mask, and the
 * builders put a finished message into the payload of an Other error. text() later joins the kind
 * and the payload into one Vietnamese sentence, while text_with_value() does the same with the
 * quoted value swapped for another.
 */
#include "kavrel/import/error.hpp"

#include "kavrel/model/keys.hpp"
#include "kavrel/redact/mask.hpp"
#include "kavrel/text/ascii.hpp"
#include "kavrel/text/chars.hpp"

#include <functional>

namespace kavrel::import {

// Lower-casing first gives values that differ only in ASCII case one fingerprint. std::hash
// promises equal results only within one run of the program, so the number must not be stored or
// compared across runs.
std::size_t fingerprint(std::string_view text) {
    return std::hash<std::string>{}(text::ascii_lower(text));
}

// Only the masked outcome carries a fingerprint; the two readable ones carry 0. It is taken from
// the text as passed in, so where a caller has cut a long value, two values with the same cut text
// share a fingerprint.
InputValue vouch(redact::Vouch kind, std::string_view text) {
    // An empty value says nothing of a secret.
    if (text.empty() || redact::vouches(kind, text)) return InputValue(std::string(text), true, 0);
    // Where one part of it is what the kind says, that part is shown and the rest is masked already.
    if (auto part = redact::shown_in_part(kind, text)) return InputValue(std::move(*part), true, 0);
    // A value cut to its length keeps the cut's "…" after the mask.
    return InputValue(
        std::string(redact::kMask) + std::string(text.ends_with(text::kEllipsis) ? text::kEllipsis : ""),
        false, fingerprint(text));
}

ImportLineError other(const model::KeyFault& fault) {
    auto e = error(ImportLineError::Kind::Other);
    e.payload_ = fault.text();
    return e;
}

ImportLineError too_large(Words form, std::size_t limit) {
    auto e = error(ImportLineError::Kind::Other);
    e.payload_ = std::string(form.view()) + " quá lớn (tối đa " + std::to_string(limit) + " giá trị)";
    return e;
}

ImportLineError aliases_too_large(std::size_t limit) {
    auto e = error(ImportLineError::Kind::Other);
    e.payload_ = "YAML có alias chép quá nhiều (tối đa " + std::to_string(limit) + " byte)";
    return e;
}

// value_at_ is the offset in the payload where the quoted value starts, and everything from there
// on is replaced. With payload "plugin abc", offset 7 and shown "x", the copy holds "plugin x". An
// offset past the end means there is nothing to replace. The work is done on a copy, so this error
// stays as it was.
std::string ImportLineError::text_with_value(std::string_view shown) const {
    if (value_at_ > payload_.size()) return text();
    auto e = *this;
    e.payload_.resize(value_at_);
    e.payload_.append(shown);
    return e.text();
}

std::string ImportLineError::text() const {
    using K = Kind;
    const auto& payload = payload_;
    switch (kind) {
        case K::EmptyOrComment:
            return "dòng trống hoặc chú thích";
        case K::TooLong:
            return "dòng quá dài";
        case K::UnknownFormat:
            return "không nhận ra định dạng";
        case K::Unsupported:
            return "chưa hỗ trợ: " + payload;
        case K::Missing:
            return "thiếu " + payload;
        case K::BadPort:
            return "cổng không hợp lệ: " + payload;
        case K::BadServer:
            return "máy chủ không hợp lệ: " + payload;
        case K::BadUuid:
            return "UUID không hợp lệ";
        case K::BadSsMethod:
            return "phương thức Shadowsocks không hỗ trợ: " + payload;
        case K::BadWireGuardKey:
            return model::wireguard_key_text(payload);
        case K::BadBase64:
            return "base64 không hợp lệ";
        case K::Other:
            return payload;
    }
    // Reached only for a kind outside the enumerators above. Leaving out a default case lets the
    // compiler warn when a new kind has no sentence.
    return payload;
}

}  // namespace kavrel::import
