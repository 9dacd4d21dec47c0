// The backup reader on any bytes: the container's header checks (without a password, so no key is derived)
// and the document check, which must agree with a strict parse of the whole text.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "kavrel/core/backup/container.hpp"
#include "kavrel/core/backup/document.hpp"
#include "kavrel/json/parse.hpp"
#include "kavrel/json/writer.hpp"

namespace {

const kavrel::json::Value* last_proxies(const kavrel::json::Value& doc) {
    const kavrel::json::Value* found = nullptr;
    for (const auto& m : doc.object)
        if (m.key == "proxies") found = &m.value;
    return found;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kavrel;
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto opened = core::decode_backup_bytes(text, std::nullopt);
    if (core::is_backup_container(text) && opened) __builtin_trap();

    auto read = core::check_backup_json(text);
    std::string_view body = text;
    if (body.starts_with("\xEF\xBB\xBF")) body.remove_prefix(3);
    auto first = body.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos || body[first] != '{') return 0;
    json::ParseOptions options;
    options.max_depth = 128;
    auto whole = json::parse(body, options);
    if (!whole) {
        // A text that does not parse is damaged, but for a format number too long for the reader: that one is
        // read as a number above any format, so the other checks decide.
        bool long_number = whole.error().message == "number out of range";
        if (read || (!long_number && !std::holds_alternative<core::backup_error::Corrupt>(read.error())))
            __builtin_trap();
        return 0;
    }
    if (!read) return 0;
    const json::Value* list = last_proxies(*whole);
    std::size_t count = list ? list->array.size() : 0;
    if (read->proxies.size() != count) __builtin_trap();
    for (std::size_t i = 0; i < count; ++i) {
        auto entry = json::parse(read->proxies[i]);
        if (!entry || json::dump(*entry) != json::dump(list->array[i])) __builtin_trap();
        (void)core::read_backup_proxy(read->proxies[i]);
    }
    return 0;
}
