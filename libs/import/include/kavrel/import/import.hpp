#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "kavrel/import/outcome.hpp"

namespace kavrel::import {

// Values a JSON text may hold: 8 MB of real sing-box outbounds stay well below it, while "[0,0,..." cannot
// build millions of values.
inline constexpr std::size_t kMaxJsonNodes = 2'000'000;

// Any pasted or loaded text: a sing-box configuration, a `proxies:` YAML list, a whole-text Base64 blob, or
// lines of share links, plain lines and WireGuard blocks. Repeats inside the text are dropped and counted.
ImportOutcome import_text(std::string_view text, PlainKind kind);

// The form detection, recording into rec; depth counts Base64 layers.
void parse_text(std::string_view text, PlainKind kind, Recorder& rec, std::uint8_t depth);

}  // namespace kavrel::import
