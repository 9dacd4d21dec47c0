// The readers of the data folder's JSON files (settings.json and lock.json).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "kavrel/core/lock/lock_file.hpp"
#include "kavrel/core/settings.hpp"
#include "kavrel/json/writer.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto s = kavrel::core::parse_settings(text)) {
        // What is read is written back and read again to the same record.
        auto again = kavrel::core::parse_settings(kavrel::json::dump(s->to_json()));
        if (!again || !(*again == *s)) __builtin_trap();
    }
    (void)kavrel::core::parse_lock_file(text);
    return 0;
}
