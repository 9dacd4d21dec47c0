// Any bytes as one pasted line: the parser must refuse or accept without crashing, and a refusal's masked
// report must be buildable.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "kavrel/import/link.hpp"
#include "kavrel/import/outcome.hpp"
#include "kavrel/redact/line.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view line(reinterpret_cast<const char*>(data), size);
    auto r = kavrel::import::parse_line(line, kavrel::import::PlainKind::Http);
    if (!r) {
        (void)kavrel::redact::show_line(line);
        (void)kavrel::import::masked_reason(line, r.error());
    }
    return 0;
}
