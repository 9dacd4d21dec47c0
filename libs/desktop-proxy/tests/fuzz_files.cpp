// The readers of the desktop proxy's files: kavrel's system-proxy.json and KDE's kioslaverc.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "kavrel/desktop_proxy/kioslaverc.hpp"
#include "kavrel/desktop_proxy/marker.hpp"
#include "kavrel/json/writer.hpp"

namespace dp = kavrel::desktop_proxy;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto m = dp::parse_marker(text)) {
        auto again = dp::parse_marker(kavrel::json::dump(dp::to_doc(*m)));
        if (!again || !(*again == *m)) __builtin_trap();
    }
    // Writing back what was read changes nothing; what is written is read back.
    auto entries = dp::read_proxy_entries(text);
    if (dp::write_proxy_entries(text, entries) != text) __builtin_trap();
    (void)dp::from_kde(entries);
    const auto ours = dp::to_kde({true, "127.0.0.1:20000", "<local>;localhost"});
    if (!(dp::read_proxy_entries(dp::write_proxy_entries(text, ours)) == ours)) __builtin_trap();
    // KDE's reading of any file, locks and all, never fails.
    dp::KdeCascade cascade;
    (void)dp::read_cascade(cascade, text);
    (void)dp::read_cascade(cascade, text);
    return 0;
}
