// Any text and any secret: masking reads the text's escapes without crashing, and no secret it was given is
// left in it as written: a long one nowhere, whole or (for a cut text) as the start of one at its end, a
// short one nowhere standing alone.
#include <algorithm>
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

    bool word = kavrel::redact::by_length(secrets, true).size() == 1;
    // For a short secret the masks are read as words below, which the text's own "*" are not.
    checkable = checkable && !(word && text.find('*') != std::string_view::npos);
    // A mask stands for a word: what stood beside a masked spelling (the "b" of an escape "\b") is no word
    // of its own for being next to one. The secret is looked for in the masked text itself: read as that
    // word, a mask would spell a secret such as "aaa".
    auto shown = [&](const std::string& out) {
        std::string words = out;
        if (word) std::ranges::replace(words, '*', 'a');
        for (auto at = out.find(secrets[0]); at != std::string::npos; at = out.find(secrets[0], at + 1))
            if (!word || kavrel::redact::stands_alone(words, at, secrets[0].size())) return true;
        return false;
    };

    auto whole = kavrel::redact::redact(text, secrets);
    if (checkable && shown(whole)) std::abort();
    auto head = kavrel::redact::redact_head(text, secrets);
    if (checkable && shown(head)) std::abort();
    if (checkable && !word && kavrel::redact::cut_secret_length(head, secrets) != 0 && !head.ends_with("***"))
        std::abort();
    (void)kavrel::redact::redact_with_urls(text, secrets);
    return 0;
}
