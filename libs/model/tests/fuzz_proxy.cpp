// Whatever reads as a proxy writes to a text that reads back to the same record and the same text.
#include <cstdint>
#include <string_view>

#include "kavrel/model/identity.hpp"
#include "kavrel/model/proxy_json.hpp"

using namespace kavrel::model;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view in(reinterpret_cast<const char*>(data), size);
    if (auto p = parse_proxy(in)) {
        std::string once = to_json(*p);
        auto again = parse_proxy(once);
        if (!again || !(*again == *p) || to_json(*again) != once) __builtin_trap();
        if (dedupe_key(*p) != dedupe_key(*again) || default_name(*p).empty()) __builtin_trap();
    } else if (p.error().message.empty()) {
        __builtin_trap();
    }
    if (auto proto = parse_protocol(in)) {
        std::string once = to_json(*proto);
        auto again = parse_protocol(once);
        if (!again || !(*again == *proto) || to_json(*again) != once) __builtin_trap();
    }
    return 0;
}
