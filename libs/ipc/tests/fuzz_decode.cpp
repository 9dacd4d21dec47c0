#include <cstddef>
#include <cstdint>
#include <string_view>

#include "kavrel/ipc/protocol.hpp"

// Whatever arrives on the socket must decode or fail cleanly, and what decodes must encode again and read
// back the same.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view line(reinterpret_cast<const char*>(data), size);
    if (auto request = kavrel::ipc::decode_request(line)) {
        auto again = kavrel::ipc::encode(*request);
        if (again && kavrel::ipc::decode_request(*again) != request) __builtin_trap();
    }
    if (auto response = kavrel::ipc::decode_response(line)) {
        auto again = kavrel::ipc::encode(*response);
        if (again && kavrel::ipc::decode_response(*again) != response) __builtin_trap();
    }
    return 0;
}
