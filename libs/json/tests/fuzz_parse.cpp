#include <cstdint>
#include <string_view>

#include "kavrel/json/parse.hpp"
#include "kavrel/json/writer.hpp"

namespace {

// The bytes of the texts a parse built: strings, keys and numbers as written.
std::size_t text_bytes(const kavrel::json::Value& v) {
    std::size_t n = v.text.size();
    for (const auto& item : v.array) n += text_bytes(item);
    for (const auto& m : v.object) n += m.key.size() + text_bytes(m.value);
    return n;
}

}  // namespace

// Whatever parses must write back to a text that parses to the same text, and its outline must hold the same
// pieces: each member's or element's text parses to the value the whole parse gave. The bound on the bytes
// of texts takes exactly what was built, and an outline builds no text but its top members' keys.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view in(reinterpret_cast<const char*>(data), size);
    auto outline = kavrel::json::parse_outline(in);
    auto v = kavrel::json::parse(in);
    // With numbers checked too, an outline takes exactly what a parse takes and refuses the rest alike.
    kavrel::json::ParseOptions ranged;
    ranged.outline_numbers = true;
    auto checked = kavrel::json::parse_outline(in, ranged);
    if (checked.has_value() != v.has_value() || (!v && checked.error() != v.error())) __builtin_trap();
    if (!v) return 0;
    std::string once = kavrel::json::dump(*v);
    auto again = kavrel::json::parse(once);
    if (!again || kavrel::json::dump(*again) != once) __builtin_trap();
    bool container = v->type == kavrel::json::Type::Object || v->type == kavrel::json::Type::Array;
    if (!outline || (container && outline->type != v->type)) __builtin_trap();
    if (outline->members.size() != v->object.size() || outline->items.size() != v->array.size())
        __builtin_trap();
    for (std::size_t i = 0; i < v->object.size(); ++i) {
        auto piece = kavrel::json::parse(outline->members[i].text);
        if (outline->members[i].key != v->object[i].key || !piece ||
            kavrel::json::dump(*piece) != kavrel::json::dump(v->object[i].value))
            __builtin_trap();
    }
    for (std::size_t i = 0; i < v->array.size(); ++i) {
        auto piece = kavrel::json::parse(outline->items[i]);
        if (!piece || kavrel::json::dump(*piece) != kavrel::json::dump(v->array[i])) __builtin_trap();
    }
    const std::size_t built = text_bytes(*v);
    kavrel::json::ParseOptions bounded;
    bounded.max_text_bytes = built;
    if (built > 0 && !kavrel::json::parse(in, bounded)) __builtin_trap();
    bounded.max_text_bytes = built - 1;
    if (built > 1) {
        auto over = kavrel::json::parse(in, bounded);
        if (over || over.error().message != kavrel::json::kTextsTooLong) __builtin_trap();
    }
    std::size_t keys = 0;
    for (const auto& m : v->object) keys += m.key.size();
    bounded.max_text_bytes = keys;
    if (keys > 0 && !kavrel::json::parse_outline(in, bounded)) __builtin_trap();
    return 0;
}
