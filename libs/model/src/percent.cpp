/*
 * Percent-encodes each byte outside the unreserved URL characters, so multi-byte UTF-8 text comes
 * out as several escapes.
 */
#include "kavrel/model/percent.hpp"

#include "kavrel/text/hex.hpp"

namespace kavrel::model {

std::string percent_encode(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    // The unsigned type keeps bytes from 0x80 up positive; a space becomes "%20" and "é" becomes
    // "%C3%A9".
    for (unsigned char c : bytes) {
        bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '.' || c == '_' || c == '~';
        if (keep) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            text::append_hex(out, c, text::HexCase::upper);
        }
    }
    return out;
}

}  // namespace kavrel::model
