#include <cstdint>
#include <string_view>

#include "kavrel/json/parse.hpp"
#include "kavrel/json/writer.hpp"

// Whatever parses must write back to a text that parses to the same text.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view in(reinterpret_cast<const char*>(data), size);
    auto v = kavrel::json::parse(in);
    if (!v) return 0;
    std::string once = kavrel::json::dump(*v);
    auto again = kavrel::json::parse(once);
    if (!again || kavrel::json::dump(*again) != once) __builtin_trap();
    return 0;
}
