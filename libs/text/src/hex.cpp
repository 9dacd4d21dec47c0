#include "kavrel/text/hex.hpp"

namespace kavrel::text {

std::string to_hex(std::span<const unsigned char> bytes, HexCase letters) {
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char b : bytes) append_hex(out, b, letters);
    return out;
}

std::string to_hex(std::string_view bytes, HexCase letters) {
    return to_hex(std::span(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()), letters);
}

}  // namespace kavrel::text
