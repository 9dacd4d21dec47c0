// The readers of the data folder's JSON files (settings.json, lock.json and system-proxy.json) and of KDE's
// kioslaverc.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "../../desktop-proxy/src/kioslaverc.hpp"
#include "kavrel/core/connect/system_proxy.hpp"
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
    if (auto m = kavrel::desktop_proxy::parse_marker(text)) {
        auto again =
            kavrel::desktop_proxy::parse_marker(kavrel::json::dump(kavrel::desktop_proxy::to_doc(*m)));
        if (!again || !(*again == *m)) __builtin_trap();
    }
    // Writing back what was read changes nothing; what is written is read back.
    auto entries = kavrel::desktop_proxy::read_proxy_entries(text);
    if (kavrel::desktop_proxy::write_proxy_entries(text, entries) != text) __builtin_trap();
    (void)kavrel::desktop_proxy::from_kde(entries);
    const auto ours = kavrel::desktop_proxy::to_kde({true, "127.0.0.1:20000", "<local>;localhost"});
    if (!(kavrel::desktop_proxy::read_proxy_entries(kavrel::desktop_proxy::write_proxy_entries(text, ours)) ==
          ours))
        __builtin_trap();
    // KDE's reading of any file, locks and all, never fails.
    kavrel::desktop_proxy::KdeCascade cascade;
    (void)kavrel::desktop_proxy::read_cascade(cascade, text);
    (void)kavrel::desktop_proxy::read_cascade(cascade, text);
    return 0;
}
