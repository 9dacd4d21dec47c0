#include <cstddef>
#include <cstdint>
#include <string_view>

#include "kavrel/update_sign/signature.hpp"
#include "kavrel/update_sign/version.hpp"

// The texts of an update order come from another process: decoding them must never crash.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)kavrel::update_sign::decode_signature(text);
    (void)kavrel::update_sign::version_parts(text);
    (void)kavrel::update_sign::is_newer(text, "1.10.0");
    kavrel::update_sign::Signature sig{};
    (void)kavrel::update_sign::verify(text, text, sig);
    return 0;
}
