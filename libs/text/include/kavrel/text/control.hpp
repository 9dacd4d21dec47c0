#pragma once

namespace kavrel::text {

// The control characters: C0 (U+0000 to U+001F), DEL and C1 (U+007F to U+009F).
constexpr bool is_control(char32_t c) {
    return c <= 0x1F || (c >= 0x7F && c <= 0x9F);
}

}  // namespace kavrel::text
