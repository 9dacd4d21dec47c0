// Any bytes through the importer; every proxy it yields is exported and imported again. A link or WireGuard
// text must come back as exactly one entry (a proxy or a refusal), never vanish or crash.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "kavrel/import/export.hpp"
#include "kavrel/import/import.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kavrel::import;
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto first = import_text(text, PlainKind::Http);
    for (const auto& proxy : first.proxies) {
        auto link = share_link(proxy);
        if (!link) continue;
        auto again = import_text(*link, PlainKind::Http);
        if (again.proxies.size() + again.failures.size() != 1) std::abort();
    }
    return 0;
}
