// Any bytes as a pasted text through every form: JSON, YAML, Base64, links, plain lines and WireGuard.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "kavrel/import/import.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto outcome = kavrel::import::import_text(text, kavrel::import::PlainKind::Socks5);
    (void)outcome;
    return 0;
}
