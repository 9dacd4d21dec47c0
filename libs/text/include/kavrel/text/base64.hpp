#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

// Base64 in the forms the programs read and write.
namespace kavrel::text {

// The standard alphabet ("+" and "/") or the URL-safe one ("-" and "_"), with "=" padding up to a multiple of
// four characters or without.
struct Base64Form {
    bool url_safe = false;
    bool padded = true;
};

inline constexpr Base64Form kBase64Standard{false, true};
inline constexpr Base64Form kBase64StandardUnpadded{false, false};
inline constexpr Base64Form kBase64Url{true, true};
inline constexpr Base64Form kBase64UrlUnpadded{true, false};

std::string encode_base64(std::string_view bytes, Base64Form form = kBase64Standard);
std::string encode_base64(std::span<const unsigned char> bytes, Base64Form form = kBase64Standard);

// Exactly what encode_base64 writes in that form: its alphabet only, padding present or absent as the form
// says, the unused bits of the last character zero; no white space. Nothing otherwise.
std::optional<std::string> decode_base64(std::string_view text, Base64Form form = kBase64Standard);

// The lenient reading every pasted text may use: white space dropped anywhere, "-" and "_" read as "+" and
// "/" (both alphabets, even mixed), trailing "=" dropped; the bits of the last character that do not fill a
// byte are ignored. Nothing left, another character or a length Base64 cannot have give nothing.
std::optional<std::string> decode_base64_lenient(std::string_view text);

}  // namespace kavrel::text
