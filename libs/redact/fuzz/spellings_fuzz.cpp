// Any text and any secret: masking reads the text's escapes without crashing, and no secret it was given is
// left in it as written, whole or (for a cut text) as the start of one at its end.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "kavrel/redact/mask.hpp"
#include "kavrel/redact/redact.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    std::size_t split = data[0] % 32 < bytes.size() ? data[0] % 32 : bytes.size();
    const std::vector<std::string> secrets = {std::string(bytes.substr(0, split))};
    std::string_view text = bytes.substr(split);
    // A secret holding "*" may be made anew from the mask and what stands beside it.
    bool checkable = !secrets[0].empty() && secrets[0].find('*') == std::string::npos;

    auto whole = kavrel::redact::redact(text, secrets);
    if (checkable && whole.find(secrets[0]) != std::string::npos) std::abort();
    auto head = kavrel::redact::redact_head(text, secrets);
    if (checkable && head.find(secrets[0]) != std::string::npos) std::abort();
    if (checkable && kavrel::redact::cut_secret_length(head, secrets) != 0 && !head.ends_with("***"))
        std::abort();
    (void)kavrel::redact::redact_with_urls(text, secrets);
    return 0;
}
