// The remote DNS text is typed by users: the URL parser and the server builder must take any bytes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "kavrel/singbox/dns.hpp"
#include "kavrel/url/url.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto u = kavrel::url::parse(text)) {
        // A serialized URL parses again to itself.
        auto again = kavrel::url::parse(u->href());
        if (!again || again->href() != u->href()) __builtin_trap();
    }
    (void)kavrel::singbox::dns::remote_server(text, "dns-remote", "proxy");
    return 0;
}
